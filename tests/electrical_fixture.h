// A board for the electrical-setup steps: the controller window open, the data rate and bus rate
// in MC+0xC00 as the frequency step leaves them, and a hand-filled DramConfig.
#ifndef MEMINIT_TESTS_ELECTRICAL_FIXTURE_H_
#define MEMINIT_TESTS_ELECTRICAL_FIXTURE_H_

#include <memory>

#include "core/meminit.h"
#include "dram/dram.h"
#include "sim/board.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "sim/spd_builder.h"
#include "tests/test_support.h"

namespace test {

// One single-rank x8 DIMM per listed slot, described consistently in config and SPD.
struct ElectricalBoard {
  sim::BoardSetup setup;
  DramConfig config{};
  std::unique_ptr<sim::Board> board;

  ElectricalBoard(uint8_t memFreq, uint8_t fsbFreq, uint8_t casLatency) {
    config.memFreq = memFreq;
    config.fsbFreq = fsbFreq;
    config.casLatency = casLatency;
    config.twr = memFreq == 3 ? 6 : 5;  // the SPD default tWR of 15 ns in clocks
  }
  // Puts a DIMM in `slot`; `dualRank` fills both of its ranks.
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
    const uint8_t v = dualRank ? 2 : 1;
    config.population[ch] |= static_cast<uint8_t>(v << (2 * (slot % 2)));
  }
  // Builds the board: devices installed, window open, rates in MC+0xC00, presets applied.
  sim::Board& Build() {
    board = std::make_unique<sim::Board>();
    sim::InstallDevices(*board, setup);
    board->Poke(sim::Space::kMem, HB(0x48), 4, kMcBase | 1);
    board->PokeMc(0xC00, 4, (static_cast<uint32_t>(config.memFreq) << 4) | config.fsbFreq);
    board->ApplyPresets(setup.presets);
    return *board;
  }
  uint32_t Mc(uint32_t offset, int width) const { return board->PeekMc(offset, width); }
  // Builds the board and runs what the sequence runs from the JEDEC initialisation to the
  // receive-enable calibration.
  sim::RunResult BuildAndCalibrate() {
    sim::Board& b = Build();
    return sim::RunOnBoard(b, [this] {
      RunJedecInit(&config);
      ProgramDqsSettings(&config);
      CalibrateReceiveEnable(&config);
    });
  }
};

}  // namespace test

#endif  // MEMINIT_TESTS_ELECTRICAL_FIXTURE_H_
