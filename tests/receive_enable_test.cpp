// Receive-enable calibration on the simulated board's data strobes (sim/models/data_strobes.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "dram/dram.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"

namespace {

using configs::ForBuiltDimms;
using test::ControllerBoard;
using test::DimmSet;

struct ChannelResult {
  sim::RunResult run;
  uint8_t fatal = 0;
  uint32_t coarse = 0, quarter = 0;
  std::array<uint32_t, 8> fine{};
  int64_t period = 0, step = 0;
  // The receive-enable time lane k ends with: common setting plus its own fine delay.
  int64_t Effective(int k) const { return coarse * period + quarter * period / 4 + fine[k] * step; }
};

int64_t StepFor(int memFreq, int fsbFreq) {
  static constexpr int64_t kStep[3] = {180, 183, 186};
  return memFreq == 1 ? 183 : kStep[fsbFreq];
}

// Runs the steps the sequence runs before and including the calibration on channel `ch`.
ChannelResult Calibrate(ControllerBoard& b, int ch = 0) {
  ChannelResult r;
  r.run = test::RunToReceiveEnable(b);
  r.fatal = b.board.fatalCode;
  const uint32_t base = 0x400u * static_cast<uint32_t>(ch);
  r.coarse = (b.Mc(base + 0x248, 4) >> 16) & 0x1F;
  r.quarter = (b.Mc(base + 0x53D, 1) >> 2) & 3;
  const uint32_t low = b.Mc(base + 0x52C, 2), high = b.Mc(base + 0x530, 2);
  for (int k = 0; k < 4; ++k) {
    r.fine[k] = (low >> (4 * k)) & 0xF;
    r.fine[k + 4] = (high >> (4 * k)) & 0xF;
  }
  r.period = ClockPeriodTable[b.config.memFreq] * 10;
  r.step = StepFor(b.config.memFreq, b.config.fsbFreq);
  return r;
}

// Arrival of lane k's first rising edge after the read command, as the board model places it.
int64_t Arrival(const ControllerBoard& b, int ch, int k) {
  const int64_t p = ClockPeriodTable[b.config.memFreq] * 10;
  return (b.config.casLatency + 3 + b.setup.strobes.pipelineClocks) * p +
         b.setup.strobes.arrivalPs[ch][k];
}

// A lane's calibrated receive enable sits in the middle of its read preamble, half a clock
// before the first rising edge: within a fine step either way, plus the fixed insertion delay.
void ExpectMidPreamble(const ControllerBoard& b, const ChannelResult& r, int ch, int k) {
  const int64_t target = Arrival(b, ch, k) - r.period / 2;
  EXPECT_GE(r.Effective(k), target - r.step) << "lane " << k;
  EXPECT_LE(r.Effective(k), target + 2 * r.step) << "lane " << k;
}

TEST(ReceiveEnable, EveryLaneEndsInTheMiddleOfItsPreamble) {
  struct Case {
    uint8_t memFreq, fsbFreq, casLatency;
  };
  for (const Case c :
       {Case{1, 0, 1}, Case{1, 2, 0}, Case{2, 2, 2}, Case{2, 0, 1}, Case{3, 0, 3}, Case{3, 2, 2}}) {
    SCOPED_TRACE(testing::Message() << "memFreq " << int(c.memFreq) << " fsbFreq " << int(c.fsbFreq)
                                    << " CL" << c.casLatency + 3);
    DimmSet e(ForBuiltDimms(c.memFreq, c.fsbFreq, c.casLatency));
    e.AddDimm(0, false);
    ControllerBoard b(e);
    const ChannelResult r = Calibrate(b);
    ASSERT_EQ(r.run.outcome, sim::Outcome::kReturned);
    for (int k = 0; k < 8; ++k) ExpectMidPreamble(b, r, 0, k);
  }
}

// How often the search walked back whole clocks, and how often the confirm step returned to where
// the search left the high region, as the trace shows them.
struct Phases {
  int walkBacks = 0;
  int confirmReturns = 0;
};
Phases CountPhases(const sim::Board& board) {
  Phases phases;
  const auto& en = board.trace.entries;
  auto is = [&](size_t j, bool write, int width, uint32_t off) {
    return j < en.size() && en[j].event == 0 && en[j].write == write && en[j].width == width &&
           en[j].address == MC(off);
  };
  for (size_t i = 0; i < en.size(); ++i) {
    // After the back-off's two read-backs, coarse writes read back before the final quarter are the
    // walk back (the final quarter's own coarse write has no read-back).
    if (is(i, false, 4, 0x248) && is(i + 1, false, 4, 0x53D)) {
      for (size_t j = i + 2; j < en.size() && !is(j, true, 1, 0x53D); ++j) {
        if (is(j, true, 4, 0x248) && is(j + 1, false, 4, 0x248)) ++phases.walkBacks;
      }
    }
    // Returning writes quarter then coarse, each read back, and samples again (the lane set-up
    // writes them in the same order but goes on to MC+0x534).
    if (is(i, true, 1, 0x53D) && is(i + 1, false, 4, 0x53D) && is(i + 3, true, 4, 0x248) &&
        is(i + 4, false, 4, 0x248) && is(i + 5, false, 1, 0x5F4)) {
      ++phases.confirmReturns;
    }
  }
  return phases;
}

TEST(ReceiveEnable, StrobesArrivingEarlyOrLateStillEndInThePreamble) {
  Phases total;
  // From two clocks early (the search starts inside the burst and must walk back) to a clock
  // late, and with an uneven duty cycle that makes the confirm step find the high phase again.
  for (int highPercent : {50, 65}) {
    for (int32_t shift = -6000; shift <= 3000; shift += 500) {
      SCOPED_TRACE(testing::Message() << "shift " << shift << " duty " << highPercent);
      DimmSet e(configs::kDdr667Cl5Bus800);
      e.AddDimm(0, false);
      e.setup.strobes.highPercent = static_cast<uint8_t>(highPercent);
      for (auto& a : e.setup.strobes.arrivalPs[0]) a = 1500 + shift;
      ControllerBoard b(e);
      const ChannelResult r = Calibrate(b);
      ASSERT_EQ(r.run.outcome, sim::Outcome::kReturned);
      ExpectMidPreamble(b, r, 0, 0);
      const Phases phases = CountPhases(b.board);
      total.walkBacks += phases.walkBacks;
      total.confirmReturns += phases.confirmReturns;
    }
  }
  // Both corrections of the search were needed somewhere in the sweep, and it still ended right.
  EXPECT_GT(total.walkBacks, 0);
  EXPECT_GT(total.confirmReturns, 0);
}

TEST(ReceiveEnable, MovingALaneByOneFineStepMovesItsResultByOneFineStep) {
  for (int32_t base : {1500, 1620, 1700, 2100}) {
    DimmSet before(configs::kDdr667Cl5Bus800), after(configs::kDdr667Cl5Bus800);
    before.AddDimm(0, false);
    after.AddDimm(0, false);
    for (auto& a : before.setup.strobes.arrivalPs[0]) a = 1000;  // lane 3 is never the earliest
    for (auto& a : after.setup.strobes.arrivalPs[0]) a = 1000;
    before.setup.strobes.arrivalPs[0][3] = base;
    after.setup.strobes.arrivalPs[0][3] = base + 186;
    ControllerBoard b0(before), b1(after);
    const ChannelResult r0 = Calibrate(b0), r1 = Calibrate(b1);
    ASSERT_EQ(r0.run.outcome, sim::Outcome::kReturned);
    ASSERT_EQ(r1.run.outcome, sim::Outcome::kReturned);
    EXPECT_EQ(r1.fine[3], r0.fine[3] + 1) << "base " << base;
    EXPECT_EQ(r1.coarse, r0.coarse);
    EXPECT_EQ(r1.quarter, r0.quarter);
  }
}

TEST(ReceiveEnable, TheChannelTakesTheEarliestLaneAndTheCheckByteCounts) {
  struct Case {
    const char* name;
    uint8_t eccMode;
    int earliest;  // lane given the earliest strobe
  };
  for (const Case c : {Case{"lane 6", 0, 6}, Case{"check byte", 1, 8}}) {
    SCOPED_TRACE(c.name);
    DimmSet e(configs::kDdr667Cl5Bus800);
    e.AddDimm(0, false);
    e.config.eccMode = c.eccMode;
    for (auto& a : e.setup.strobes.arrivalPs[0]) a = 2000;
    e.setup.strobes.arrivalPs[0][c.earliest] = 1000;
    ControllerBoard b(e);
    const ChannelResult r = Calibrate(b);
    ASSERT_EQ(r.run.outcome, sim::Outcome::kReturned);
    // The common setting is the earliest lane's position: within a fine step of it.
    const int64_t common = r.coarse * r.period + r.quarter * r.period / 4;
    const int64_t earliest = Arrival(b, 0, c.earliest) - r.period / 2;
    EXPECT_LE(common, earliest + 2 * r.step);
    EXPECT_GE(common, earliest - r.period / 4 - r.step);
    for (int k = 0; k < 8; ++k) {
      if (k != c.earliest) ExpectMidPreamble(b, r, 0, k);
    }
    if (c.earliest == 8) {
      // The check byte gets no fine field and its selector stays 0.
      EXPECT_EQ(b.Mc(0x544, 4) & 0x7000u, 0u);
    } else {
      EXPECT_EQ(*std::min_element(r.fine.begin(), r.fine.end()), r.fine[c.earliest]);
    }
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ((b.Mc(0x5C4 - 0x10 * k, 4) >> 12) & 7, k);
  }
}

TEST(ReceiveEnable, StrobesThatNeverBehaveStopTheSearch) {
  struct Case {
    const char* name;
    sim::StrobeFault fault;
    int32_t arrival;
    uint8_t code;
  };
  for (const Case c : {
           Case{"stuck high", sim::StrobeFault::kStuckHigh, 1500, 0x6F},
           Case{"arrives beyond coarse 15", sim::StrobeFault::kNone, 40000, 0x6F},
           Case{"stuck low", sim::StrobeFault::kStuckLow, 1500, 0x60},
           Case{"no preamble", sim::StrobeFault::kNoPreamble, 1500, 0x62},
       }) {
    SCOPED_TRACE(c.name);
    DimmSet e(configs::kDdr667Cl5Bus800);
    e.AddDimm(0, false);
    e.setup.strobes.fault[0][2] = c.fault;
    e.setup.strobes.arrivalPs[0][2] = c.arrival;
    ControllerBoard b(e);
    const ChannelResult r = Calibrate(b);
    EXPECT_EQ(r.run.outcome, sim::Outcome::kFatal);
    EXPECT_EQ(r.fatal, c.code);
  }
}

// The channel's common setting and the lanes' fine delays from the smallest lane delay.
TEST(ReceiveEnable, SplitOfTheChannelDelay) {
  struct Case {
    uint16_t delay, period;
    uint8_t coarse, quarter;
    uint16_t extra;
  };
  for (const Case c : {
           Case{23150, 3000, 7, 2, 650},  // the 667 MT/s example: lane 0 at (7, 2, 3)
           Case{23342, 3000, 7, 3, 92},   // lane 1 at (7, 3, 0)
           Case{29997, 3750, 7, 3, 936},  // 533 MT/s: 3747 ps into a clock is quarter 3 + 936,
           Case{29998, 3750, 8, 0, 0},    // 3748 and 3749 ps would be quarter 4, which is
           Case{29999, 3750, 8, 0, 0},    // taken as the next whole clock
           Case{30000, 3750, 8, 0, 0},
           Case{26249, 3750, 7, 0, 0},
       }) {
    const ReceiveEnableSplit s = SplitReceiveEnableDelay(c.delay, c.period);
    EXPECT_EQ(s.coarse, c.coarse) << c.delay;
    EXPECT_EQ(s.quarter, c.quarter) << c.delay;
    EXPECT_EQ(s.extra, c.extra) << c.delay;
  }
  // Worked example: with 23150 the smallest, lane 0 gets 650 / 186 = 3, lane 1 842 / 186 = 4.
  const ReceiveEnableSplit s = SplitReceiveEnableDelay(23150, 3000);
  EXPECT_EQ((23150 - 23150 + s.extra) / 186, 3);
  EXPECT_EQ((23342 - 23150 + s.extra) / 186, 4);
}

// Each channel's strobe register (MC+0x5F4, MC+0x9F4), from all ones: bits 3:2 cleared before
// the search, bit 1 pulsed low and high for every sample of either channel, bits 3:1 cleared
// after it and set again one at a time; every other bit kept throughout.
TEST(ReceiveEnable, EachChannelsStrobeRegisterKeepsItsOtherBits) {
  DimmSet e(configs::kDdr667Cl5Bus800);
  e.AddDimm(0, false);
  e.AddDimm(2, false);
  e.setup.presets.push_back({sim::Space::kMem, MC(0x5F4), 1, 0xFF});
  e.setup.presets.push_back({sim::Space::kMem, MC(0x9F4), 1, 0xFF});
  ControllerBoard b(e);
  ASSERT_EQ(test::RunToReceiveEnable(b).outcome, sim::Outcome::kReturned);
  for (uint32_t ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(testing::Message() << "channel " << ch);
    const std::vector<uint32_t> writes = b.WritesTo(MCch(ch, 0x5F4), 1);
    ASSERT_GE(writes.size(), 7u);
    EXPECT_EQ(writes.front(), 0xF3u);
    for (size_t i = 1; i + 4 < writes.size(); ++i) {
      EXPECT_EQ(writes[i], i % 2 ? 0xF1u : 0xF3u) << "write " << i;
    }
    const std::vector<uint32_t> closing(writes.end() - 4, writes.end());
    EXPECT_EQ(closing, (std::vector<uint32_t>{0xF1, 0xF3, 0xF7, 0xFF}));
  }
}

TEST(ReceiveEnable, SamplesTheFirstRankAndLeavesAnEmptyChannelAlone) {
  DimmSet e(configs::kDdr667Cl5Bus800);
  e.AddDimm(3, true);  // ranks 6 and 7: rankMask[1] = 0x0C
  ControllerBoard b(e);
  sim::Board& board = b.board;
  board.PokeMc(0x248, 4, 0x12345678);
  const sim::RunResult run = sim::RunOnBoard(board, [&] {
    RunJedecInit(&b.config);
    ProgramDqsSettings(&b.config);
    board.trace.Clear();
    CalibrateReceiveEnable(&b.config);
  });
  ASSERT_EQ(run.outcome, sim::Outcome::kReturned);
  size_t samples = 0, channel0Strobes = 0;
  for (const sim::TraceEntry& t : board.trace.entries) {
    if (t.event != 0 || t.space != sim::Space::kMem) continue;
    if (t.address < kPciConfigBase) {
      ++samples;
      EXPECT_EQ(t.address, 0x30000000u);
    }
    if (t.write && t.address == MC(0x5F4)) ++channel0Strobes;
    // Channel 0 has no ranks: none of its calibration registers is written.
    const uint32_t off = t.address - kMcBase;
    if (t.write && t.address >= kMcBase && off >= 0x200 && off < 0x5C8 && off != 0x5F4 &&
        off != 0x5FF) {
      ADD_FAILURE() << "channel 0 register written: " << sim::FormatAccess(t);
    }
  }
  EXPECT_GT(samples, 0u);
  // Both sample strobes toggle for every sample (clear, set), besides the opening clear and the
  // four closing writes.
  EXPECT_EQ(channel0Strobes, 2 * samples + 5);
  EXPECT_EQ(b.Mc(0x248, 4), 0x12345678u);
}

TEST(ReceiveEnable, ProgramsTheLaneFieldsInOrder) {
  DimmSet e(configs::kDdr667Cl5Bus800);
  e.AddDimm(0, false);
  ControllerBoard b(e);
  ASSERT_EQ(test::RunToReceiveEnable(b).outcome, sim::Outcome::kReturned);
  sim::Board& board = b.board;
  // The writes after the last sample read.
  size_t last = 0;
  const auto& entries = board.trace.entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].event == 0 && entries[i].space == sim::Space::kMem &&
        entries[i].address < kPciConfigBase) {
      last = i;
    }
  }
  std::vector<std::string> writes;
  for (size_t i = last; i < entries.size(); ++i) {
    const sim::TraceEntry& t = entries[i];
    if (t.event == 0 && t.write && t.address >= kMcBase) {
      writes.push_back(sim::RegisterName(t.space, t.address));
    }
  }
  const std::vector<std::string> expected = {
      "MC+0x53D",              // lane 7's final quarter
      "MC+0x53D", "MC+0x248",  // the common quarter and coarse
      "MC+0x5C4", "MC+0x5B4", "MC+0x5A4", "MC+0x52C", "MC+0x534", "MC+0x594",
      "MC+0x584", "MC+0x574", "MC+0x564", "MC+0x530", "MC+0x538", "MC+0x554",
      "MC+0x53C", "MC+0x53C", "MC+0x53C", "MC+0x53C", "MC+0x5F4", "MC+0x9F4",
      "MC+0x5F4", "MC+0x9F4", "MC+0x5F4", "MC+0x9F4", "MC+0x5F4", "MC+0x9F4"};
  EXPECT_EQ(writes, expected);
}

TEST(ReceiveEnable, RateTablesAreNeverReadPastTheirEnd) {
  // A 1333 MT/s bus has no fine-step row.
  DimmSet e(ForBuiltDimms(configs::kDdr667, configs::kBus1333, configs::kCl5));
  e.AddDimm(0, false);
  ControllerBoard b(e);
  sim::Board& board = b.board;
  EXPECT_EQ(sim::RunOnBoard(board, [&] { CalibrateReceiveEnable(&b.config); }).outcome,
            sim::Outcome::kFatal);
  EXPECT_EQ(board.fatalCode, 0xE9);
  EXPECT_EQ(board.accessCount, 1u);  // the fatal code only
}

}  // namespace

namespace {

TEST(ReceiveEnable, LimitsOfTheProgrammedFields) {
  {
    SCOPED_TRACE("a lane 15 or more fine steps beyond the earliest gets 14");
    DimmSet e(configs::kDdr667Cl5Bus800);
    e.AddDimm(0, false);
    for (auto& a : e.setup.strobes.arrivalPs[0]) a = 1000;
    e.setup.strobes.arrivalPs[0][5] = 1000 + 16 * 186;
    ControllerBoard b(e);
    const ChannelResult r = Calibrate(b);
    ASSERT_EQ(r.run.outcome, sim::Outcome::kReturned);
    EXPECT_EQ(r.fine[5], 14u);
    EXPECT_LT(r.fine[4], 3u);
  }
  {
    SCOPED_TRACE("a common coarse delay of 16 lands in bits 20..16");
    // At 800 MT/s and CL6 a late strobe ends past 16 clocks.
    DimmSet e(ForBuiltDimms(configs::kDdr800, configs::kBus800, configs::kCl6));
    e.AddDimm(0, false);
    for (auto& a : e.setup.strobes.arrivalPs[0]) a = 21250;
    e.setup.presets.push_back({sim::Space::kMem, MC(0x248), 4, 0xFFE0FFFF});
    ControllerBoard b(e);
    const ChannelResult r = Calibrate(b);
    ASSERT_EQ(r.run.outcome, sim::Outcome::kReturned);
    EXPECT_EQ(b.Mc(0x248, 4), 0xFFF0FFFFu);  // 16 in bits 20..16, every other bit kept
  }
}

}  // namespace
