// Clock-crossing group delays: the worked examples of both methods (wraps, clamps, flags), the
// table method's reset of the phase-delay register, and the stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "sim/harness.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"

namespace {

struct GroupCase {
  uint8_t fsbFreq, memFreq, channel, method, singleDimm;
  uint32_t refPos;
  int group;
  GroupDelay expected;  // select, coarse, fine, inWindow, afterRef
  const char* name;
};

struct Computed {
  sim::RunResult run;
  GroupDelay groups[kDelayGroups];
};

Computed Compute(sim::Board& board, const DramConfig& config, uint8_t channel, uint8_t method,
                 uint32_t refPos) {
  Computed out{};
  const uint32_t clockPeriod = 5u * ClockPeriodTable[config.memFreq < 5 ? config.memFreq : 0];
  const DelayStep steps = DelayStepTable[ClockRatioClassTable[ClockIndex(&config) % 12]];
  out.run = sim::RunOnBoard(board, [&] {
    ComputeGroupDelays(&config, channel, method, refPos, clockPeriod, steps.coarseStep,
                       steps.fineStep, out.groups);
  });
  return out;
}

void ExpectGroup(const GroupDelay& g, const GroupDelay& expected) {
  EXPECT_EQ(g.select, expected.select);
  EXPECT_EQ(g.coarse, expected.coarse);
  EXPECT_EQ(g.fine, expected.fine);
  EXPECT_EQ(g.inWindow, expected.inWindow);
  EXPECT_EQ(g.afterRef, expected.afterRef);
}

constexpr uint8_t kTable = kGroupDelayTableMethod;
constexpr uint8_t kComputed = kGroupDelayComputedMethod;

TEST(GroupDelays, WorkedExamples) {
  // clang-format off
  const std::vector<GroupCase> cases = {
      // 800 MT/s on an 800 bus (class 1: 95, 12, period 1250), reference (3+2, 4) = 523.
      {.fsbFreq = 2, .memFreq = 3, .channel = 0, .method = kComputed, .singleDimm = 0, .refPos = 523,  .group = 0,  .expected = {0, 3, 5, 1, 0},  .name = "800/800 group 0: 1592 wraps to 342 = (3,5), d = -181"},
      {.fsbFreq = 2, .memFreq = 3, .channel = 0, .method = kComputed, .singleDimm = 0, .refPos = 523,  .group = 1,  .expected = {0, 8, 2, 1, 1},  .name = "800/800 group 1: 773 = (8,2), d = 250"},
      {.fsbFreq = 2, .memFreq = 3, .channel = 0, .method = kComputed, .singleDimm = 0, .refPos = 523,  .group = 3,  .expected = {0, 10, 7, 0, 0}, .name = "800/800 group 3: 1034 = (10,7) exactly, d = 511"},
      {.fsbFreq = 2, .memFreq = 3, .channel = 0, .method = kComputed, .singleDimm = 0, .refPos = 523,  .group = 8,  .expected = {1, 3, 7, 1, 0},  .name = "800/800 group 8: 1616 wraps to 366 = (3,7), select kept, d = -157"},
      // 667 MT/s on a 1066 bus (class 2: 93, 13, period 1500), group 0 offsets 1300.
      {.fsbFreq = 0, .memFreq = 2, .channel = 0, .method = kComputed, .singleDimm = 0, .refPos = 305,  .group = 0,  .expected = {0, 1, 1, 1, 0},  .name = "667/1066 ref 305: 1605 wraps to 105 = (1,1)"},
      {.fsbFreq = 0, .memFreq = 2, .channel = 0, .method = kComputed, .singleDimm = 0, .refPos = 119,  .group = 0,  .expected = {0, 14, 7, 1, 0}, .name = "667/1066 ref 119: 1419 rounds to (15,2), within 53 of the top: (14,7)"},
      {.fsbFreq = 0, .memFreq = 2, .channel = 0, .method = kComputed, .singleDimm = 0, .refPos = 171,  .group = 0,  .expected = {0, 0, 0, 1, 0},  .name = "667/1066 ref 171: 1471 rounds to (15,6), beyond the limit: (0,0)"},
      // 800 MT/s on a 1066 bus (class 2), reference (15,6) = 1473.
      {.fsbFreq = 0, .memFreq = 3, .channel = 0, .method = kComputed, .singleDimm = 0, .refPos = 1473, .group = 0,  .expected = {0, 13, 5, 1, 0}, .name = "800/1066 ref 1473: 2522 less one period is 1272, still above it: (13,5), d = -201"},
      // 800/800, reference 1093: group 1 (offset 250) wraps to 93; d = -1000 lies within 300 of
      // -1250, which gives no flag; 93 rounds to fine 8 and carries to (1,0).
      {.fsbFreq = 2, .memFreq = 3, .channel = 0, .method = kComputed, .singleDimm = 0, .refPos = 1093, .group = 1,  .expected = {0, 1, 0, 0, 0},  .name = "800/800 ref 1093: across the boundary the other way gets no flag"},
      // The flags come from the position before rounding: 286 rounds up to 297, which would be
      // d = -300 (in the window); unrounded d = -311 is outside it.
      {.fsbFreq = 2, .memFreq = 3, .channel = 0, .method = kComputed, .singleDimm = 0, .refPos = 597,  .group = 11, .expected = {1, 3, 1, 0, 0},  .name = "800/800 ref 597 group 11: flags from the unrounded position"},
      // 667 MT/s on an 800 bus (class 1: 95, 12): the limit is R <= 1457.
      {.fsbFreq = 2, .memFreq = 2, .channel = 0, .method = kComputed, .singleDimm = 0, .refPos = 119,  .group = 0,  .expected = {0, 14, 7, 1, 0}, .name = "667/800 ref 119: 1438 rounds to (15,2), R = 1449 within the limit: (14,7)"},
      // Table method: every field from the table.
      {.fsbFreq = 1, .memFreq = 1, .channel = 0, .method = kTable,    .singleDimm = 0, .refPos = 0,    .group = 4,  .expected = {1, 14, 7, 1, 0}, .name = "533 channel 0 group 4"},
      {.fsbFreq = 0, .memFreq = 1, .channel = 0, .method = kTable,    .singleDimm = 0, .refPos = 0,    .group = 1,  .expected = {0, 0, 0, 1, 1},  .name = "533 channel 0 group 1"},
      {.fsbFreq = 2, .memFreq = 1, .channel = 1, .method = kTable,    .singleDimm = 1, .refPos = 0,    .group = 3,  .expected = {0, 1, 7, 1, 1},  .name = "533 channel 1 single-DIMM group 3"},
      {.fsbFreq = 2, .memFreq = 1, .channel = 1, .method = kTable,    .singleDimm = 1, .refPos = 0,    .group = 4,  .expected = {2, 1, 7, 1, 1},  .name = "533 channel 1 single-DIMM group 4"},
      {.fsbFreq = 2, .memFreq = 3, .channel = 1, .method = kTable,    .singleDimm = 0, .refPos = 999,  .group = 7,  .expected = {2, 2, 0, 1, 1},  .name = "800 channel 1 after a failed detection, group 7"},
      {.fsbFreq = 0, .memFreq = 3, .channel = 0, .method = kTable,    .singleDimm = 0, .refPos = 0,    .group = 11, .expected = {1, 9, 7, 0, 0},  .name = "800 channel 0 table, group 11"},
  };
  // clang-format on
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::ControllerBoard b;
    sim::Board& board = b.board;
    DramConfig config = configs::AtRates(c.memFreq, c.fsbFreq);
    config.population[c.channel] = 1;
    config.singleDimmMode = c.singleDimm;
    const Computed out = Compute(board, config, c.channel, c.method, c.refPos);
    ASSERT_EQ(out.run.outcome, sim::Outcome::kReturned);
    ExpectGroup(out.groups[c.group], c.expected);
  }
}

// The computed method at the limits of its windows, with the period chosen to put a group exactly
// there (the steps are the real ones). A group's distance d from the reference is its offset, or
// its offset less one period when the position wrapped: within 300 at or after the reference
// gives both flags, within 300 before it or from one period less 300 up to one period gives the
// window flag alone. A position at or above the period after the one wrap stays there. A position
// rounding to coarse 15 takes the largest setting when at most half of what lies between the
// largest setting and the period above it, else (0, 0).
TEST(GroupDelays, ComputedSettingsAtTheEdgesOfTheirWindows) {
  struct EdgeCase {
    uint8_t mem;  // the set: 800 MT/s channel 0 (3) or 667 MT/s channel 0 (2)
    int group;
    uint8_t ratioClass;  // the steps
    uint32_t ref, period;
    GroupDelay expected;  // select, coarse, fine, inWindow, afterRef
    const char* name;
  };
  // Group 3 of the 800 MT/s set is (5,3), 511 in class 1 (95, 12); group 10 is (10,4), 998; group
  // 0 of the 667 MT/s set is (13,7), 1300 in class 2 (93, 13).
  // clang-format off
  const EdgeCase cases[] = {
      {.mem = 3, .group = 3,  .ratioClass = 1, .ref = 0,   .period = 211,  .expected = {0, 3, 2, 1, 1},  .name = "d = 300 after the wrap"},
      {.mem = 3, .group = 3,  .ratioClass = 1, .ref = 0,   .period = 210,  .expected = {0, 3, 2, 0, 0},  .name = "d = 301"},
      {.mem = 3, .group = 3,  .ratioClass = 1, .ref = 400, .period = 811,  .expected = {0, 1, 1, 1, 0},  .name = "d = -300"},
      {.mem = 3, .group = 3,  .ratioClass = 1, .ref = 400, .period = 812,  .expected = {0, 1, 1, 0, 0},  .name = "d = -301"},
      {.mem = 3, .group = 3,  .ratioClass = 1, .ref = 0,   .period = 811,  .expected = {0, 5, 3, 1, 0},  .name = "d = period - 300, no wrap"},
      {.mem = 3, .group = 3,  .ratioClass = 1, .ref = 0,   .period = 812,  .expected = {0, 5, 3, 0, 0},  .name = "d = period - 301"},
      {.mem = 3, .group = 10, .ratioClass = 1, .ref = 0,   .period = 499,  .expected = {1, 5, 2, 1, 0},  .name = "d = period, left at it"},
      {.mem = 3, .group = 10, .ratioClass = 1, .ref = 0,   .period = 498,  .expected = {1, 5, 3, 0, 0},  .name = "d = period + 1"},
      {.mem = 3, .group = 3,  .ratioClass = 1, .ref = 100, .period = 611,  .expected = {0, 0, 0, 1, 0},  .name = "position equal to the period"},
      // 1440 rounds to (15,4) = 1447, 54 above the largest setting (14,7) = 1393.
      {.mem = 2, .group = 0,  .ratioClass = 2, .ref = 140, .period = 1501, .expected = {0, 14, 7, 1, 0}, .name = "54 above the top, half 54"},
      {.mem = 2, .group = 0,  .ratioClass = 2, .ref = 140, .period = 1499, .expected = {0, 0, 0, 1, 0},  .name = "54 above the top, half 53"},
  };
  // clang-format on
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    DramConfig config = configs::AtRates(c.mem, configs::kBus800);
    config.population[0] = 1;
    GroupDelay groups[kDelayGroups] = {};
    test::ControllerBoard b;
    const sim::RunResult run = b.Run([&] {
      const DelayStep steps = DelayStepTable[c.ratioClass];
      ComputeGroupDelays(&config, 0, kComputed, c.ref, c.period, steps.coarseStep, steps.fineStep,
                         groups);
    });
    ASSERT_EQ(run.outcome, sim::Outcome::kReturned);
    ExpectGroup(groups[c.group], c.expected);
  }
}

// The table method returns the phase-delay register to (0, 0) keeping bit 7; the computed method
// leaves it alone.
TEST(GroupDelays, OnlyTheTableMethodResetsThePhaseDelay) {
  for (const uint8_t method : {kTable, kComputed}) {
    SCOPED_TRACE(method == kTable ? "table" : "computed");
    test::ControllerBoard b;
    sim::Board& board = b.board;
    board.PokeMc(0x190, 1, 0xB5);
    DramConfig config = configs::AtRates(configs::kDdr800, configs::kBus800);
    config.population[0] = 5;
    const Computed out = Compute(board, config, 0, method, 523);
    ASSERT_EQ(out.run.outcome, sim::Outcome::kReturned);
    const std::vector<std::string> expected =
        method == kTable ? std::vector<std::string>{test::McLine('r', 8, 0x190, 0xB5),
                                                    test::McLine('w', 8, 0x190, 0x80)}
                         : std::vector<std::string>{};
    EXPECT_EQ(b.AllLines(), expected);
  }
}

struct StopCase {
  uint8_t memFreq, channel, method, population, singleDimm;
  uint8_t fatalCode;
  size_t accesses;  // made before the stop (the fatal stop's own port write not counted)
  const char* name;
};

TEST(GroupDelays, StopsOnBadPopulationOrRate) {
  // clang-format off
  const std::vector<StopCase> cases = {
      {.memFreq = 3, .channel = 0, .method = kComputed, .population = 0,    .singleDimm = 0, .fatalCode = 0x70, .accesses = 0, .name = "population 0"},
      {.memFreq = 1, .channel = 1, .method = kTable,    .population = 16,   .singleDimm = 0, .fatalCode = 0x70, .accesses = 0, .name = "population 16 (second slot x16 dual-rank), before any register"},
      {.memFreq = 1, .channel = 0, .method = kTable,    .population = 0x10, .singleDimm = 1, .fatalCode = 0x70, .accesses = 0, .name = "533 single-DIMM sets still check the population"},
      {.memFreq = 4, .channel = 0, .method = kTable,    .population = 1,    .singleDimm = 0, .fatalCode = 0x75, .accesses = 2, .name = "table method at 1066 MT/s, channel 0: after the phase-delay reset"},
      {.memFreq = 0, .channel = 1, .method = kTable,    .population = 1,    .singleDimm = 0, .fatalCode = 0x76, .accesses = 2, .name = "table method at 400 MT/s, channel 1"},
      {.memFreq = 4, .channel = 1, .method = kComputed, .population = 1,    .singleDimm = 0, .fatalCode = 0x76, .accesses = 0, .name = "computed method is never asked for another rate, and stops too"},
  };
  // clang-format on
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::ControllerBoard b;
    sim::Board& board = b.board;
    DramConfig config = configs::AtRates(c.memFreq, configs::kBus800);
    config.population[c.channel] = c.population;
    config.singleDimmMode = c.singleDimm;
    const Computed out = Compute(board, config, c.channel, c.method, 500);
    EXPECT_EQ(out.run.outcome, sim::Outcome::kFatal);
    EXPECT_EQ(board.fatalCode, c.fatalCode);
    EXPECT_EQ(b.AllLines().size(), c.accesses + 1);
  }
}

}  // namespace
