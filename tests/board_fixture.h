// The simulated board the step tests run on: the devices of a setup installed, the controller
// window open as the entry point leaves it, optionally the rates of a configuration in MC+0xC00,
// then the setup's presets; with short ways to read the trace and the registers a step left.
#ifndef MEMINIT_TESTS_BOARD_FIXTURE_H_
#define MEMINIT_TESTS_BOARD_FIXTURE_H_

#include <fmt/format.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "core/meminit.h"
#include "dram/dram.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "sim/spd_builder.h"
#include "sim/trace.h"
#include "tests/test_support.h"

namespace test {

// HB+0x48 as the entry point writes it (sim::ControllerWindowPreset).
inline void OpenControllerWindow(sim::Board& board) {
  board.ApplyPresets({sim::ControllerWindowPreset()});
}
// The same as a preset, for boards built from a setup elsewhere (discovery reads MC+0xC00
// during rate selection).
inline void OpenControllerWindow(sim::BoardSetup& setup) {
  setup.presets.push_back(sim::ControllerWindowPreset());
}

// MC+0xC00 as the frequency step leaves it: the bus rate in bits 2:0, the data rate in 6:4.
inline void ReportRates(sim::Board& board, const DramConfig& config) {
  board.PokeMc(0xC00, 4, (static_cast<uint32_t>(config.memFreq) << 4) | config.fsbFreq);
}

// A description of the board before it is built: the setup (SPD per slot, models, presets) and
// the configuration discovery would leave for it, kept consistent by AddDimm.
struct DimmSet {
  explicit DimmSet(const DramConfig& base) : config(base) {}
  // Puts a DIMM built from `fields` in `slot`; `dualRank` fills both of its ranks.
  // `fields.deviceWidth` 16 makes it an x16 module.
  void AddDimm(int slot, bool dualRank, sim::SpdFields fields = {}) {
    fields.ranks = dualRank ? 2 : 1;
    setup.spd[slot] = sim::BuildSpd(fields);
    const int ch = slot / 2;
    const int first = 2 * (slot % 2);
    config.rankPresent[2 * slot] = 1;
    config.rankMask[ch] |= static_cast<uint8_t>(1u << first);
    if (dualRank) {
      config.rankPresent[2 * slot + 1] = 1;
      config.rankMask[ch] |= static_cast<uint8_t>(1u << (first + 1));
    }
    config.dimmDualRank[slot] = dualRank ? 1 : 0;
    const bool x16 = fields.deviceWidth == 16;
    config.dimmX16[slot] = x16 ? 1 : 0;
    // The slot's population value: 1 single-rank x8, 2 dual-rank x8, 3 single-rank x16, 4
    // dual-rank x16.
    const uint8_t v = static_cast<uint8_t>(1 + (dualRank ? 1 : 0) + (x16 ? 2 : 0));
    config.population[ch] |= static_cast<uint8_t>(v << (2 * (slot % 2)));
  }

  sim::BoardSetup setup;
  DramConfig config;
};

// What a step left when run on a board of its own: how the run ended, the fatal code and the
// progress codes it wrote, the record, and the trace to count accesses in.
struct StepOutcome {
  sim::RunResult run;
  uint8_t fatalCode = 0;
  std::vector<uint8_t> postCodes;
  DramConfig config{};
  std::vector<sim::TraceEntry> trace;

  // Register reads of `address`.
  int ReadsOf(uint32_t address) const {
    int reads = 0;
    for (const sim::TraceEntry& e : trace) reads += !e.event && !e.write && e.address == address;
    return reads;
  }
};

// Runs `step` on `config`, on a board with the devices and presets of `setup`.
inline StepOutcome RunStep(const sim::BoardSetup& setup, const DramConfig& config,
                           const std::function<void(sim::Board&, DramConfig*)>& step) {
  sim::Board board;
  Prepare(board, setup);
  StepOutcome out;
  out.config = config;
  out.run = sim::RunOnBoard(board, [&] { step(board, &out.config); });
  out.fatalCode = board.fatalCode;
  out.postCodes = board.postCodes;
  out.trace = board.trace.entries;
  return out;
}

class ControllerBoard {
 public:
  // Devices, window, presets; MC+0xC00 keeps its power-on value.
  explicit ControllerBoard(const sim::BoardSetup& boardSetup = {}) : setup(boardSetup) {
    Build(false);
  }
  // Devices, window, the rates of `config` in MC+0xC00, presets; `config` is the one the step
  // under test is given (this->config).
  explicit ControllerBoard(const DramConfig& stepConfig, const sim::BoardSetup& boardSetup = {})
      : setup(boardSetup), config(stepConfig) {
    Build(true);
  }
  explicit ControllerBoard(const DimmSet& dimms) : ControllerBoard(dimms.config, dimms.setup) {}

  // Runs `body` on the board with the trace cleared first.
  sim::RunResult Run(const std::function<void()>& body) {
    board.trace.Clear();
    return sim::RunOnBoard(board, body);
  }

  uint32_t Mc(uint32_t offset, int width) const { return board.PeekMc(offset, width); }
  void SetMc(uint32_t offset, int width, uint32_t value) { board.PokeMc(offset, width, value); }
  uint32_t Hb(uint32_t reg, int width) const {
    return board.Peek(sim::Space::kMem, HB(reg), width);
  }
  void SetHb(uint32_t reg, int width, uint32_t value) {
    board.Poke(sim::Space::kMem, HB(reg), width, value);
  }

  // Trace lines of the accesses inside MC+first..MC+last.
  std::vector<std::string> McLines(uint32_t first, uint32_t last) const {
    return TraceLines(board, McRange(first, last));
  }
  // Every access line of the trace, in order.
  std::vector<std::string> AllLines() const {
    return TraceLines(board, [](const sim::TraceEntry&) { return true; });
  }
  // Values written to one address at one width, in order.
  std::vector<uint32_t> WritesTo(uint32_t address, int width) const {
    std::vector<uint32_t> values;
    for (const sim::TraceEntry& e : board.trace.entries) {
      if (e.event == 0 && e.write && e.address == address && e.width == width) {
        values.push_back(e.value);
      }
    }
    return values;
  }
  size_t AccessesTo(uint32_t address) const {
    size_t n = 0;
    for (const sim::TraceEntry& e : board.trace.entries) n += e.event == 0 && e.address == address;
    return n;
  }

  const sim::BoardSetup setup;
  DramConfig config{};
  sim::Board board;

 private:
  void Build(bool withRates) {
    sim::InstallDevices(board, setup);
    OpenControllerWindow(board);
    if (withRates) ReportRates(board, config);
    board.ApplyPresets(setup.presets);
  }
};

// Runs what the sequence runs from the JEDEC initialisation to the receive-enable calibration,
// on the board's configuration.
inline sim::RunResult RunToReceiveEnable(ControllerBoard& b) {
  return sim::RunOnBoard(b.board, [&b] {
    RunJedecInit(&b.config);
    ProgramDqsSettings(&b.config);
    CalibrateReceiveEnable(&b.config);
  });
}

// One trace line of a controller access as the trace prints it, written out here rather than
// formatted by the trace code so that its form is checked too: McLine('w', 32, 0x690, v).
inline std::string McLine(char op, int bits, uint32_t offset, uint32_t value) {
  return fmt::format("mem {}{} 0x{:08x} 0x{:0{}x}  # MC+0x{:03X}", op, bits, MC(offset), value,
                     bits / 4, offset);
}
// The read of port 0x61 the module's short delay makes.
inline std::string IoDelayLine() {
  return sim::FormatAccess(sim::TraceEntry{sim::Space::kIo, false, 1, 0x61, 0, 0});
}

}  // namespace test

#endif  // MEMINIT_TESTS_BOARD_FIXTURE_H_
