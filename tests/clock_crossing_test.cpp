// Clock-crossing setup: the packing of the group delays into the channel registers (with the
// other channel's copies for groups 4 to 11), the field-by-field update of MC+0x19C, and the
// settings each rate, detection result and population ends with, including the stops.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "golden_support.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"
#include "tools/decode/calibration_view.h"

namespace {

using test::McLine;

DramConfig Config(uint8_t fsbFreq, uint8_t memFreq, uint8_t mask0, uint8_t mask1) {
  return configs::WithRankMasks(configs::AtRates(memFreq, fsbFreq), mask0, mask1);
}

bool IsPackingAccess(const sim::TraceEntry& e) {
  if (e.width < 2 || e.address < kMcBase) return false;
  uint32_t offset = e.address - kMcBase;
  if (offset >= 0x900 && offset < 0xA00) offset -= 0x400;  // channel 1's copy
  for (uint32_t reg :
       {0x5DCu, 0x5D8u, 0x5D0u, 0x5E0u, 0x510u, 0x50Cu, 0x508u, 0x51Cu, 0x518u, 0x514u}) {
    if (offset == reg) return true;
  }
  return false;
}

// 533 MT/s on a 533 bus, channel 0 only with both ranks of its first slot: the table set of
// channel 0 packed over registers that read all ones before.
TEST(ClockCrossing, PacksChannelZeroGroupsExactly) {
  test::ControllerBoard b(Config(1, 1, 0x3, 0), sim::BoardSetup{});
  sim::Board& board = b.board;
  const DramConfig& config = b.config;
  for (uint32_t offset = 0x500; offset < 0x600; offset += 4) {
    board.PokeMc(offset, 4, 0xFFFFFFFF);
    board.PokeMc(offset + 0x400, 4, 0xFFFFFFFF);
  }
  ASSERT_EQ(sim::RunOnBoard(board, [&] { SetupClockCrossing(&config); }).outcome,
            sim::Outcome::kReturned);
  const std::vector<std::string> expected = {
      // select: group 0 in 15:14, group 2 in 17:16; group 1 in 23:22; group 3 in 8:7
      McLine('r', 32, 0x5DC, 0xFFFFFFFF),
      McLine('w', 32, 0x5DC, 0xFFFC3FFF),
      McLine('r', 32, 0x5D8, 0xFFFFFFFF),
      McLine('w', 32, 0x5D8, 0xFF3FFFFF),
      McLine('r', 32, 0x5D0, 0xFFFFFFFF),
      McLine('w', 32, 0x5D0, 0xFFFFFE7F),
      // groups 7..4, 11..8 two bits each from bit 31: group 4 (1) in 25:24, group 8 (1) in 17:16
      McLine('r', 32, 0x5E0, 0xFFFFFFFF),
      McLine('w', 32, 0x5E0, 0x0101FFFF),
      // coarse: own 0x510; groups 4..11 in the other channel's 0x50C and 0x508
      McLine('w', 16, 0x510, 0x6007),
      McLine('w', 16, 0x90C, 0x000E),
      McLine('w', 16, 0x908, 0x0005),
      // fine, bits 15:12 kept
      McLine('r', 16, 0x51C, 0xFFFF),
      McLine('w', 16, 0x51C, 0xFC02),
      McLine('r', 16, 0x918, 0xFFFF),
      McLine('w', 16, 0x918, 0xF007),
      McLine('r', 16, 0x914, 0xFFFF),
      McLine('w', 16, 0x914, 0xF007),
      // inWindow: group 2 bit 11, group 0 bit 10; group 1 bit 21; group 3 bit 6; 7..4, 11..8
      McLine('r', 32, 0x5DC, 0xFFFC3FFF),
      McLine('w', 32, 0x5DC, 0xFFFC3BFF),
      McLine('r', 32, 0x5D8, 0xFF3FFFFF),
      McLine('w', 32, 0x5D8, 0xFF3FFFFF),
      McLine('r', 32, 0x5D0, 0xFFFFFE7F),
      McLine('w', 32, 0x5D0, 0xFFFFFE3F),
      McLine('r', 32, 0x5E0, 0x0101FFFF),
      McLine('w', 32, 0x5E0, 0x010110FF),
      // afterRef: group 2 bit 7, group 0 bit 6; group 1 bit 20; group 3 bit 5; 7..4, 11..8
      McLine('r', 32, 0x5DC, 0xFFFC3BFF),
      McLine('w', 32, 0x5DC, 0xFFFC3BBF),
      McLine('r', 32, 0x5D8, 0xFF3FFFFF),
      McLine('w', 32, 0x5D8, 0xFF3FFFFF),
      McLine('r', 32, 0x5D0, 0xFFFFFE3F),
      McLine('w', 32, 0x5D0, 0xFFFFFE1F),
      McLine('r', 32, 0x5E0, 0x010110FF),
      McLine('w', 32, 0x5E0, 0x01011000),
  };
  EXPECT_EQ(test::TraceLines(board, IsPackingAccess), expected);
}

struct PackingCase {
  const char* name;
  uint8_t mask0, mask1;
  std::vector<uint32_t> writes;  // offsets of the packing writes, in order
};

std::vector<uint32_t> PackingWrites(uint32_t own, uint32_t other) {
  std::vector<uint32_t> writes = {0x5DC + own,   0x5D8 + own,   0x5D0 + own,   0x5E0 + own,
                                  0x510 + own,   0x50C + other, 0x508 + other, 0x51C + own,
                                  0x518 + other, 0x514 + other};
  for (int i = 0; i < 2; ++i) {
    for (uint32_t reg : {0x5DCu, 0x5D8u, 0x5D0u, 0x5E0u}) writes.push_back(reg + own);
  }
  return writes;
}

TEST(ClockCrossing, GroupsFourToElevenGoToTheOtherChannelsRegisters) {
  std::vector<uint32_t> both = PackingWrites(0, 0x400);
  for (uint32_t offset : PackingWrites(0x400, 0)) both.push_back(offset);
  const std::vector<PackingCase> cases = {
      {"channel 0 only", 0x1, 0, PackingWrites(0, 0x400)},
      {"channel 1 only", 0, 0x1, PackingWrites(0x400, 0)},
      {"both, channel 0 first", 0x1, 0x1, both},
  };
  for (const PackingCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::ControllerBoard b(Config(0, 2, c.mask0, c.mask1), sim::BoardSetup{});
    sim::Board& board = b.board;
    const DramConfig& config = b.config;
    ASSERT_EQ(sim::RunOnBoard(board, [&] { SetupClockCrossing(&config); }).outcome,
              sim::Outcome::kReturned);
    std::vector<uint32_t> writes;
    for (const sim::TraceEntry& e : board.trace.entries) {
      if (e.event == 0 && e.write && IsPackingAccess(e)) writes.push_back(e.address - kMcBase);
    }
    EXPECT_EQ(writes, c.writes);
  }
}

// The report reads the group delays back out of the registers the setup packed them into: every
// field of every group of both channels, packed over registers that read all ones before, comes
// back as the table set gave it (533 MT/s: the table method).
TEST(ClockCrossing, ReportUnpacksEveryGroupThePackingWrote) {
  struct Case {
    const char* name;
    uint8_t mask0, mask1;
  };
  for (const Case& c : {Case{"channel 0 only", 0x3, 0}, Case{"channel 1 only", 0, 0x1},
                        Case{"both channels", 0x1, 0x3}}) {
    SCOPED_TRACE(c.name);
    test::ControllerBoard b(Config(1, 1, c.mask0, c.mask1), sim::BoardSetup{});
    for (uint32_t offset = 0x500; offset < 0x600; offset += 4) {
      b.SetMc(offset, 4, 0xFFFFFFFF);
      b.SetMc(offset + 0x400, 4, 0xFFFFFFFF);
    }
    ASSERT_EQ(b.Run([&] { SetupClockCrossing(&b.config); }).outcome, sim::Outcome::kReturned);
    for (uint8_t ch = 0; ch < 2; ++ch) {
      if (b.config.rankMask[ch] == 0) continue;
      GroupDelay expected[kDelayGroups];
      test::ControllerBoard scratch(b.config, sim::BoardSetup{});
      scratch.Run(
          [&] { ComputeGroupDelays(&b.config, ch, kGroupDelayTableMethod, 0, 0, 0, 0, expected); });
      const std::array<tools::GroupDelayView, 12> got = tools::DecodeGroupDelays(b.board, ch);
      for (int g = 0; g < kDelayGroups; ++g) {
        SCOPED_TRACE(testing::Message() << "channel " << int{ch} << " group " << g);
        EXPECT_EQ(got[g].select, expected[g].select);
        EXPECT_EQ(got[g].coarse, expected[g].coarse);
        EXPECT_EQ(got[g].fine, expected[g].fine);
        EXPECT_EQ(got[g].inWindow, expected[g].inWindow != 0);
        EXPECT_EQ(got[g].afterRef, expected[g].afterRef != 0);
      }
    }
  }
}

struct Reg19CCase {
  uint8_t memFreq;
  uint16_t first, second, third, final;
};

TEST(ClockCrossing, Reg19CChangesOneFieldPerWrite) {
  const std::vector<Reg19CCase> cases = {
      {1, 0xBFFE, 0xBF4E, 0xB74E, 0xA74E},
      {2, 0xBFFC, 0xBF4C, 0xB64C, 0xA64C},
      {3, 0xBFF0, 0xBF40, 0xB040, 0xA040},
  };
  for (const Reg19CCase& c : cases) {
    SCOPED_TRACE(c.memFreq);
    test::ControllerBoard b(Config(2, c.memFreq, 0x1, 0), sim::BoardSetup{});
    sim::Board& board = b.board;
    const DramConfig& config = b.config;
    ASSERT_EQ(sim::RunOnBoard(board, [&] { SetupClockCrossing(&config); }).outcome,
              sim::Outcome::kReturned);
    const std::vector<std::string> expected = {
        McLine('w', 16, 0x19C, 0xBFFF),   McLine('r', 16, 0x19C, 0xBFFF),
        McLine('w', 16, 0x19C, c.first),  McLine('r', 16, 0x19C, c.first),
        McLine('w', 16, 0x19C, c.second), McLine('r', 16, 0x19C, c.second),
        McLine('w', 16, 0x19C, c.third),  McLine('r', 16, 0x19C, c.third),
        McLine('w', 16, 0x19C, c.final),
    };
    EXPECT_EQ(test::TraceLines(board, test::McRange(0x19C, 0x19D)), expected);
  }
}

struct Check {
  uint32_t offset;
  int width;
  uint32_t mask;
  uint32_t value;
};

struct Scenario {
  const char* name;
  uint8_t fsbFreq = 0, memFreq = 0, mask0 = 0, mask1 = 0;
  uint32_t samplerEdge = 0;  // 0: the board's default band
  uint8_t fatalCode = 0;     // 0: returns
  std::vector<Check> checks = {};
  std::vector<std::string> phaseDelayTail = {};  // last accesses of MC+0x190, when given
};

// MC+0x18C starts all ones, so that the bits its update keeps (7, 6) show beside bits 5:1 and
// the bit 0 set after them; each channel's MC+0x248 and MC+0x5F4 start with the bits that step
// changes at the other value.
TEST(ClockCrossing, EndStatesByRateDetectionAndPopulation) {
  constexpr uint32_t kNever = 100000;  // an edge the phase-delay walk never reaches
  // clang-format off
  const std::vector<Scenario> cases = {
      {.name = "533: no search, table method, MC+0x190 at 0, MC+0x18C bits 5:1 = 8",
       .fsbFreq = 0, .memFreq = 1, .mask0 = 0x1, .mask1 = 0x1,
       .checks = {{0x190, 1, 0x7F, 0x00}, {0x18C, 1, 0xFF, 0xD1}, {0x1AC, 1, 0x1F, 0x0A},
                  {0x199, 1, 0xFF, 0x1A}, {0x1E4, 1, 0x2F, 0x0B}, {0x1A0, 2, 0xFFFF, 0x1111},
                  {0x1A4, 2, 0xFFFF, 0x13CF}, {0x1E0, 4, 0x1FFF, 0x1803}, {0x1F0, 2, 0xC000, 0x8000},
                  {0x5E8, 2, 0x4000, 0x4000}, {0x9E8, 2, 0x4000, 0}, {0x9FF, 1, 0x80, 0x80},
                  {0x1E8, 1, 0x01, 0x01}, {0x5F4, 1, 0x01, 0x01}, {0x9F4, 1, 0x01, 0x01}}},
      {.name = "533 on an 800 bus: MC+0x1AC bits 4:1 still 5",
       .fsbFreq = 2, .memFreq = 1, .mask0 = 0x1, .mask1 = 0,
       .checks = {{0x1AC, 1, 0x1E, 0x0A}, {0x1E4, 1, 0x0F, 0x0B}}},
      {.name = "667 detected: bits 5:1 = 5, groups around the parked edge",
       .fsbFreq = 0, .memFreq = 2, .mask0 = 0x1, .mask1 = 0x1,
       .checks = {{0x18C, 1, 0xFF, 0xCB}, {0x190, 1, 0x7F, 0x67}, {0x1A0, 2, 0xFFFF, 0x3333},
                  {0x1AC, 1, 0x1E, 0x00}, {0x199, 1, 0xFF, 0x0A}}},
      {.name = "667 failed: still computed from where the walk stopped, bits 5:1 = 13",
       .fsbFreq = 0, .memFreq = 2, .mask0 = 0x1, .mask1 = 0, .samplerEdge = kNever,
       .checks = {{0x18C, 1, 0xFF, 0xDB}, {0x190, 1, 0x7F, 0x6F}}},
      {.name = "800 detected: reference two coarse steps past the parked edge, bits 5:1 = 9",
       .fsbFreq = 2, .memFreq = 3, .mask0 = 0x1, .mask1 = 0,
       .checks = {{0x18C, 1, 0xFF, 0xD3}, {0x190, 1, 0x7F, 0x69}, {0x1A0, 2, 0xFFFF, 0xFF00},
                  {0x1A4, 2, 0xFFFF, 0x100F}, {0x5F4, 1, 0x01, 0x01}, {0x9F4, 1, 0x01, 0x00}},
       .phaseDelayTail = {McLine('r', 8, 0x190, 0x67), McLine('r', 8, 0x190, 0x67),
                          McLine('w', 8, 0x190, 0x69)}},
      {.name = "800 failed: coarse raised (15 + 2 wraps to 1), then cleared by the table method",
       .fsbFreq = 2, .memFreq = 3, .mask0 = 0x1, .mask1 = 0, .samplerEdge = kNever,
       .checks = {{0x18C, 1, 0xFF, 0xD1}, {0x190, 1, 0x7F, 0x00}},
       .phaseDelayTail = {McLine('r', 8, 0x190, 0x6F), McLine('r', 8, 0x190, 0x6F),
                          McLine('w', 8, 0x190, 0x61), McLine('r', 8, 0x190, 0x61),
                          McLine('w', 8, 0x190, 0x00)}},
      {.name = "only channel 1 at 667",
       .fsbFreq = 2, .memFreq = 2, .mask0 = 0, .mask1 = 0x1,
       .checks = {{0x1A0, 2, 0xFFFF, 0x0033}, {0x1A4, 2, 0xFFFF, 0x13C0}, {0x5F4, 1, 0x01, 0x00},
                  {0x9F4, 1, 0x01, 0x01}, {0x9D8, 1, 0xFF, 0xF8}}},
      {.name = "rank mask 0x3: MC+0x5D8 0xF0, only bit 0 of MC+0x5DC cleared",
       .fsbFreq = 1, .memFreq = 1, .mask0 = 0x3, .mask1 = 0,
       .checks = {{0x5D8, 1, 0xFF, 0xF0}, {0x5DC, 1, 0x0F, 0x0A}, {0x5D9, 1, 0x3F, 0x17},
                  {0x5D0, 1, 0x07, 0x04}}},
      {.name = "rank mask 0x4: only bit 1 of MC+0x5DC cleared",
       .fsbFreq = 1, .memFreq = 1, .mask0 = 0x4, .mask1 = 0,
       .checks = {{0x5D8, 1, 0xFF, 0xEC}, {0x5DC, 1, 0x0F, 0x09}}},
      {.name = "no channel: stops with 0x77 after the closing writes before the presence values",
       .fsbFreq = 1, .memFreq = 1, .mask0 = 0, .mask1 = 0, .fatalCode = 0x77,
       .checks = {{0x19C, 2, 0xFFFF, 0xA74E}, {0x1E4, 1, 0x20, 0x00}, {0x1A0, 2, 0xFFFF, 0xDEAD},
                  {0x18C, 1, 0xFF, 0xFF}}},
  };
  // clang-format on
  for (const Scenario& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSetup setup;
    if (c.samplerEdge) setup.phaseSampler.edge = c.samplerEdge;
    test::ControllerBoard b(Config(c.fsbFreq, c.memFreq, c.mask0, c.mask1), setup);
    sim::Board& board = b.board;
    const DramConfig& config = b.config;
    board.PokeMc(0x5DC, 1, 0x03);
    board.PokeMc(0x9DC, 1, 0x03);
    board.PokeMc(0x1E4, 1, 0x20);
    board.PokeMc(0x1A0, 2, 0xDEAD);
    board.PokeMc(0x18C, 1, 0xFF);
    for (uint32_t ch = 0; ch < 2; ++ch) {
      board.PokeMc(0x248 + 0x400 * ch, 4, 0xFFFFFFFF);
      board.PokeMc(0x5F4 + 0x400 * ch, 1, 0xFE);
    }
    const sim::RunResult run = sim::RunOnBoard(board, [&] { SetupClockCrossing(&config); });
    if (c.fatalCode) {
      EXPECT_EQ(run.outcome, sim::Outcome::kFatal);
      EXPECT_EQ(board.fatalCode, c.fatalCode);
    } else {
      EXPECT_EQ(run.outcome, sim::Outcome::kReturned);
    }
    EXPECT_TRUE(board.warnings.empty());
    for (const Check& check : c.checks) {
      SCOPED_TRACE(fmt::format("MC+0x{:03X}", check.offset));
      EXPECT_EQ(board.PeekMc(check.offset, check.width) & check.mask, check.value);
    }
    // A populated channel that gets through has bit 20 of its MC+0x248 cleared and bit 0 of its
    // MC+0x5F4 set, with every other bit kept; the other channel's are not touched.
    for (uint32_t ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(testing::Message() << "channel " << ch);
      const bool done = !c.fatalCode && (ch == 0 ? c.mask0 : c.mask1) != 0;
      EXPECT_EQ(board.PeekMc(0x248 + 0x400 * ch, 4), done ? 0xFFEFFFFFu : 0xFFFFFFFFu);
      EXPECT_EQ(board.PeekMc(0x5F4 + 0x400 * ch, 1), done ? 0xFFu : 0xFEu);
    }
    if (!c.phaseDelayTail.empty()) {
      const std::vector<std::string> lines = test::TraceLines(board, test::McRange(0x190, 0x190));
      ASSERT_GE(lines.size(), c.phaseDelayTail.size());
      const std::vector<std::string> tail(lines.end() - c.phaseDelayTail.size(), lines.end());
      EXPECT_EQ(tail, c.phaseDelayTail);
    }
  }
}

struct EarlyStopCase {
  const char* name;
  uint8_t fsbFreq, memFreq, mask0, mask1;
  uint8_t fatalCode;
};

// A pairing outside the tables stops before the first register access, with the code the
// group delays would have stopped with.
TEST(ClockCrossing, PairingOutsideTheTablesStopsBeforeTheGlobalSetUp) {
  const std::vector<EarlyStopCase> cases = {
      {"1066 MT/s, channel 0 populated", 0, 4, 0x1, 0x1, 0x75},
      {"400 MT/s, channel 1 only", 2, 0, 0, 0x1, 0x76},
      {"1333 MT/s bus", 3, 2, 0x1, 0, 0x75},
      {"1066 MT/s, no channel", 0, 4, 0, 0, 0x77},
  };
  for (const EarlyStopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DramConfig config = Config(c.fsbFreq, c.memFreq, c.mask0, c.mask1);
    test::ControllerBoard b;  // MC+0xC00 at its power-on value: nothing reads it
    sim::Board& board = b.board;
    const sim::RunResult run = sim::RunOnBoard(board, [&] { SetupClockCrossing(&config); });
    EXPECT_EQ(run.outcome, sim::Outcome::kFatal);
    EXPECT_EQ(board.fatalCode, c.fatalCode);
    EXPECT_TRUE(test::TraceLines(board, test::McRange(0, 0xFFF)).empty());
  }
}

// Whole runs of the setup, both channels populated, guarded against any change of access: at
// 800 MT/s with a successful detection (alignment, edge search, computed groups) and at 533 MT/s
// (table method).
TEST(ClockCrossing, GoldenTraces) {
  struct GoldenCase {
    const char* file;
    uint8_t fsbFreq, memFreq;
  };
  for (const GoldenCase& c : {GoldenCase{"clock_crossing_800_bus800.trace", 2, 3},
                              GoldenCase{"clock_crossing_533_bus1066.trace", 0, 1}}) {
    SCOPED_TRACE(c.file);
    test::ControllerBoard b(Config(c.fsbFreq, c.memFreq, 0x1, 0x3), sim::BoardSetup{});
    sim::Board& board = b.board;
    const DramConfig& config = b.config;
    ASSERT_EQ(sim::RunOnBoard(board, [&] { SetupClockCrossing(&config); }).outcome,
              sim::Outcome::kReturned);
    EXPECT_TRUE(test::MatchesGolden(c.file, test::TraceText(board)));
  }
}

}  // namespace
