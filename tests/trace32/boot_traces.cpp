// Runs a fixed list of whole boots on the simulated board and writes, per boot, the outcome, the
// access trace and the records the module left. Built twice, as a 64-bit and as a 32-bit host
// program; the firmware tests compare the two sets of files, so that any dependence of the
// module on the width of long, size_t or pointers (the firmware runs with 32-bit ones) shows as
// a difference.
//
// Usage: boot_traces OUTPUT_DIRECTORY
#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "sim/setup.h"
#include "sim/spd_builder.h"

#ifndef BOOT_TRACES_POINTER_BYTES
#error "BOOT_TRACES_POINTER_BYTES (4 or 8) must name the build's pointer width"
#endif
static_assert(sizeof(void*) == BOOT_TRACES_POINTER_BYTES, "built for the wrong pointer width");

namespace {

struct Boot {
  const char* name;
  // Sets up the board and the records of the boot.
  std::function<void(sim::BoardSetup&, sim::BootRecords&)> prepare;
  // When set, a cold boot of the default board runs first and this boot starts from the state it
  // kept (CMOS image, controller scratch registers), as after a power cycle.
  bool afterColdBoot = false;
};

sim::SpdFields DualRankX16() {
  sim::SpdFields fields;
  fields.ranks = 2;
  fields.deviceWidth = 16;
  fields.banks = 4;
  fields.rows = 13;
  return fields;
}

sim::SpdFields Ddr2At800() {
  sim::SpdFields fields;
  fields.tck[0] = 0x25;        // 2.5 ns at the highest CAS latency
  fields.casLatencies = 0x70;  // CL 4, 5, 6
  return fields;
}

const std::vector<Boot>& Boots() {
  static const std::vector<Boot> boots = {
      {"default", [](sim::BoardSetup&, sim::BootRecords&) {}},
      {"one_dimm", [](sim::BoardSetup& setup, sim::BootRecords&) { setup.spd[2].reset(); }},
      {"four_dual_rank_x16",
       [](sim::BoardSetup& setup, sim::BootRecords&) {
         for (auto& slot : setup.spd) slot = sim::BuildSpd(DualRankX16());
       }},
      {"ddr2_800_fsb_800",
       [](sim::BoardSetup& setup, sim::BootRecords&) {
         setup.spd[0] = sim::BuildSpd(Ddr2At800());
         setup.spd[2] = sim::BuildSpd(Ddr2At800());
         setup.presets.push_back({sim::Space::kMem, MC(0xC00), 1, 0x2});  // MC+0xC00: 800 MT/s bus
       }},
      {"reserves_and_hole",
       [](sim::BoardSetup&, sim::BootRecords& records) {
         records.params.upperReserveMb = 8;
         records.params.lowerReserveMb = 1;
         records.params.pciHoleMb = 1024;
       }},
      {"interrupted_run_reset",
       [](sim::BoardSetup& setup, sim::BootRecords&) {
         setup.presets.push_back({sim::Space::kMem, D31F0(0xA2), 1, 0x80});  // D31F0+0xA2 bit 7
         setup.ignoreResets = true;
       }},
      {"ecc_dimm_fatal",
       [](sim::BoardSetup& setup, sim::BootRecords&) {
         sim::SpdFields ecc;
         ecc.configType = 0x02;
         setup.spd[0] = sim::BuildSpd(ecc);
       }},
      {"empty_board",
       [](sim::BoardSetup& setup, sim::BootRecords&) {
         for (auto& slot : setup.spd) slot.reset();
       }},
      {"resume", [](sim::BoardSetup&, sim::BootRecords& records) { records.params.bootMode = 1; },
       true},
  };
  return boots;
}

void WriteBytes(std::ostream& out, const char* name, const void* record, size_t bytes) {
  out << "# " << name << ':';
  const uint8_t* p = static_cast<const uint8_t*>(record);
  char hex[4];
  for (size_t i = 0; i < bytes; ++i) {
    snprintf(hex, sizeof hex, " %02x", p[i]);
    out << hex;
  }
  out << '\n';
}

// One boot, set up in the order `meminit run` uses: devices, then the kept state, then presets.
sim::RunResult RunOne(const Boot& boot, sim::Board& board, sim::BootRecords& records,
                      const sim::KeptState* kept) {
  sim::BoardSetup setup = sim::DefaultBoardSetup();
  boot.prepare(setup, records);
  sim::InstallDevices(board, setup);
  if (kept != nullptr) board.LoadKept(*kept);
  board.ApplyPresets(setup.presets);
  return sim::RunBoot(board, records);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 64;
  }
  const std::string dir = argv[1];
  for (const Boot& boot : Boots()) {
    std::unique_ptr<sim::KeptState> kept;
    if (boot.afterColdBoot) {
      auto first = std::make_unique<sim::Board>();
      sim::BootRecords firstRecords;
      RunOne(Boots().front(), *first, firstRecords, nullptr);
      kept = std::make_unique<sim::KeptState>(first->SaveKept());
    }
    auto board = std::make_unique<sim::Board>();
    sim::BootRecords records;
    const sim::RunResult run = RunOne(boot, *board, records, kept.get());

    const std::string path = dir + "/" + boot.name + ".trace";
    std::ofstream out(path, std::ios::trunc);
    out << "# boot " << boot.name << ": " << sim::OutcomeName(run.outcome);
    if (!run.detail.empty()) out << " (" << run.detail << ')';
    out << '\n';
    sim::WriteTrace(out, board->trace);
    WriteBytes(out, "params", &records.params, sizeof records.params);
    WriteBytes(out, "result", &records.result, sizeof records.result);
    WriteBytes(out, "spd block", &records.spdBlock, sizeof records.spdBlock);
    WriteBytes(out, "config", &records.config, sizeof records.config);
    if (!out) {
      fprintf(stderr, "boot_traces: %s cannot be written\n", path.c_str());
      return 73;
    }
  }
  return 0;
}
