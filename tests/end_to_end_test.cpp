// Whole boots on the simulated board: cold, resume, warm start and the warm-start reset, for
// DIMM sets at each data rate on each bus rate with one and two channels; and golden traces of
// a few whole boots.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "golden_support.h"
#include "platform/platform.h"
#include "sim/spd_builder.h"
#include "spd_test_support.h"
#include "test_support.h"

namespace {

struct BoardCase {
  int dataRate;  // speed grade of the modules
  uint8_t bus;   // MC+0xC00 bits 2:0: 0 = 1066, 1 = 533, 2 = 800 MT/s
  int channels;  // modules in slot 0, or in slots 0 and 2
  uint8_t hostBridgeRevision = 3;
};

sim::BoardSetup SetupFor(const BoardCase& c) {
  sim::BoardSetup setup;
  setup.spd[0] = test::ModuleOfGrade(c.dataRate);
  if (c.channels == 2) setup.spd[2] = test::ModuleOfGrade(c.dataRate);
  setup.clockSelect.busRateIndex = c.bus;
  setup.presets.push_back({sim::Space::kMem, HB(0x08), 1, c.hostBridgeRevision});
  return setup;
}

// One boot on a fresh board that starts from `kept`.
struct Boot {
  std::unique_ptr<sim::Board> board = std::make_unique<sim::Board>();
  sim::BootRecords records;
  sim::RunResult run;
};

Boot BootFrom(const sim::BoardSetup& setup, const sim::KeptState& kept, uint8_t bootMode) {
  Boot boot;
  sim::InstallDevices(*boot.board, setup);
  boot.board->LoadKept(kept);
  boot.board->ApplyPresets(setup.presets);
  boot.records.params.bootMode = bootMode;
  boot.run = sim::RunBoot(*boot.board, boot.records);
  return boot;
}

uint8_t ExpectedMemFreq(const BoardCase& c) {
  if (c.bus == 1) return 1;  // a 533 MT/s bus runs 533 MT/s memory
  return c.dataRate == 533 ? 1 : c.dataRate == 667 ? 2 : 3;
}

std::string Name(const BoardCase& c) {
  return "DDR2-" + std::to_string(c.dataRate) + " bus " + std::to_string(c.bus) + ", " +
         std::to_string(c.channels) + " channel(s)";
}

class EndToEnd : public ::testing::TestWithParam<BoardCase> {};

TEST_P(EndToEnd, ColdResumeWarmAndWarmReset) {
  const BoardCase c = GetParam();
  SCOPED_TRACE(Name(c));
  const sim::BoardSetup setup = SetupFor(c);

  // Cold boot: discovery, full programming, image saved.
  Boot cold = BootFrom(setup, sim::KeptState{}, 0);
  ASSERT_EQ(cold.run.outcome, sim::Outcome::kReturned)
      << "fatal 0x" << std::hex << int(cold.board->fatalCode);
  const DramConfig& config = cold.records.config;
  EXPECT_EQ(config.memFreq, ExpectedMemFreq(c));
  EXPECT_EQ(config.warmStart, 0);
  EXPECT_EQ(config.channelMb[0], 1024);
  EXPECT_EQ(config.channelMb[1], c.channels == 2 ? 1024 : 0);
  EXPECT_EQ(cold.records.result.memFreq, config.memFreq);
  EXPECT_EQ(cold.records.result.dimmMb[0], 1024u);
  EXPECT_EQ(cold.board->Peek(sim::Space::kMem, D31F0(0xA2), 1) & 0x80, 0u);

  // Resume: the image rebuilds the configuration; nothing is rediscovered, the result record is
  // untouched and the raw image lands in the parameter record.
  Boot resume = BootFrom(setup, cold.board->SaveKeptAfter(0x0E), 1);
  ASSERT_EQ(resume.run.outcome, sim::Outcome::kReturned);
  const DramConfig& restored = resume.records.config;
  EXPECT_EQ(restored.memFreq, config.memFreq);
  EXPECT_EQ(restored.casLatency, config.casLatency);
  EXPECT_EQ(std::memcmp(restored.rankAttr, config.rankAttr, sizeof(config.rankAttr)), 0);
  EXPECT_EQ(std::memcmp(restored.channelMb, config.channelMb, sizeof(config.channelMb)), 0);
  EXPECT_EQ(std::memcmp(resume.records.params.savedImage, cold.records.result.savedImage, 16), 0);
  EXPECT_EQ(resume.records.result.memFreq, 0);

  // Warm start after a warm reset of the finished boot: the kept settings are used, not redone.
  Boot warm = BootFrom(setup, cold.board->SaveKeptAfter(0x06), 0);
  if (c.hostBridgeRevision != 0) {
    ASSERT_EQ(warm.run.outcome, sim::Outcome::kReturned);
    EXPECT_EQ(warm.records.config.warmStart, 1);
    EXPECT_EQ(warm.board->PeekMc(0x248, 4) & 0x1F0000, cold.board->PeekMc(0x248, 4) & 0x1F0000);
    return;
  }
  // Revision 0: the warm start asks for one warm reset, and the boot after it completes.
  ASSERT_EQ(warm.run.outcome, sim::Outcome::kReset);
  EXPECT_EQ(warm.board->resetValue, 0x06);
  Boot after = BootFrom(setup, warm.board->SaveKept(), 0);
  ASSERT_EQ(after.run.outcome, sim::Outcome::kReturned);
  EXPECT_EQ(after.records.config.warmStart, 1);
  EXPECT_EQ(after.board->PeekMc(0xC20, 1) & 1, 0u);
}

std::vector<BoardCase> AllBoards() {
  std::vector<BoardCase> cases;
  for (int rate : {533, 667, 800}) {
    for (uint8_t bus : {0, 1, 2}) {
      for (int channels : {1, 2}) cases.push_back({rate, bus, channels});
    }
  }
  cases.push_back({800, 0, 2, 0});  // the warm-start reset of a revision-0 host bridge
  cases.push_back({533, 2, 1, 0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Boards, EndToEnd, ::testing::ValuesIn(AllBoards()),
                         [](const ::testing::TestParamInfo<BoardCase>& param) {
                           const BoardCase& c = param.param;
                           return "ddr2_" + std::to_string(c.dataRate) + "_bus" +
                                  std::to_string(c.bus) + "_ch" + std::to_string(c.channels) +
                                  "_rev" + std::to_string(c.hostBridgeRevision);
                         });

// Whole-boot traces, reviewed against the hardware description when they were made; a change
// to any access shows here as the first divergence.
TEST(GoldenBoots, WholeBootTraces) {
  struct Golden {
    const char* file;
    BoardCase board;
    bool resume;
  };
  const Golden goldens[] = {
      {"boot_default.trace", {667, 0, 2}, false},
      {"boot_800_bus800_one_channel.trace", {800, 2, 1}, false},
      {"boot_533_bus533_resume.trace", {533, 1, 2}, true},
  };
  for (const Golden& g : goldens) {
    SCOPED_TRACE(g.file);
    const sim::BoardSetup setup = SetupFor(g.board);
    Boot boot = BootFrom(setup, sim::KeptState{}, 0);
    ASSERT_EQ(boot.run.outcome, sim::Outcome::kReturned);
    if (g.resume) {
      boot = BootFrom(setup, boot.board->SaveKeptAfter(0x0E), 1);
      ASSERT_EQ(boot.run.outcome, sim::Outcome::kReturned);
    }
    EXPECT_TRUE(test::MatchesGolden(g.file, test::TraceText(*boot.board)));
  }
  // An earlier run left its in-progress mark: the boot ends in its full reset, whose write to
  // port 0xCF9 is the last access line, followed by the reset event.
  sim::KeptState interrupted;
  interrupted.Value(RegSpace::kD31F0, 0xA2) = kInProgressMark;
  const Boot reset = BootFrom(SetupFor({667, 0, 2}), interrupted, 0);
  ASSERT_EQ(reset.run.outcome, sim::Outcome::kReset);
  EXPECT_TRUE(test::MatchesGolden("boot_interrupted_reset.trace", test::TraceText(*reset.board)));
}

}  // namespace
