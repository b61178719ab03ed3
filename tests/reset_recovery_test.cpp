// A reset at any access of a boot: the boots after it must end as an uninterrupted boot does.
#include <gtest/gtest.h>

#include "sim/reset_recovery.h"
#include "sim/spd_builder.h"

namespace {

std::string Describe(const sim::RecoveryReport& report) {
  std::string text;
  for (const auto& f : report.failures) text += std::to_string(f.point) + ": " + f.reason + "\n";
  return text;
}

// A board with one dual-rank DDR2-800 module in slot 1 on an 800 MT/s bus, and one with 533 MT/s
// modules in all four slots: other rates, ranks and slots than the built-in board's.
sim::BoardSetup OtherBoard(bool fourSlots) {
  sim::BoardSetup setup;
  sim::SpdFields f;
  if (fourSlots) {
    f.casLatencies = 0x18;
    f.tck[0] = 0x3D, f.tac[0] = 0x50, f.tck[1] = 0x50, f.tac[1] = 0x60, f.tck[2] = f.tac[2] = 0;
    for (auto& slot : setup.spd) slot = sim::BuildSpd(f);
  } else {
    f.ranks = 2;
    f.casLatencies = 0x70;
    f.tck[0] = f.tck[1] = 0x25, f.tac[0] = f.tac[1] = 0x40, f.tck[2] = 0x30, f.tac[2] = 0x45;
    setup.spd[1] = sim::BuildSpd(f);
    setup.clockSelect.busRateIndex = 2;
  }
  return setup;
}

TEST(ResetRecovery, BoardsRecoverFromAResetAtSampledAccesses) {
  struct Case {
    const char* name;
    sim::BoardSetup setup;
    bool warm;
    uint8_t hostBridgeRevision;
    uint64_t stride;
  };
  const Case cases[] = {
      {"default, cold", sim::DefaultBoardSetup(), false, 3, 7},
      {"default, warm", sim::DefaultBoardSetup(), true, 3, 7},
      {"default, warm, revision 0", sim::DefaultBoardSetup(), true, 0, 7},
      {"DDR2-800 dual rank in slot 1, cold", OtherBoard(false), false, 3, 29},
      {"DDR2-533 in four slots, warm, revision 0", OtherBoard(true), true, 0, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSetup setup = c.setup;
    setup.presets.push_back({sim::Space::kMem, HB(0x08), 1, c.hostBridgeRevision});
    sim::RecoveryOptions options;
    if (c.warm) options.start = sim::WarmStartState(setup);
    options.first = 1;
    options.stride = c.stride;  // a sample; `meminit check-resets` tries every access
    const sim::RecoveryReport report = sim::CheckResetRecovery(setup, options);
    EXPECT_GT(report.pointsTried, 5u);
    EXPECT_TRUE(report.failures.empty()) << Describe(report);
  }
}

TEST(ResetRecovery, ABoardThatNeverFinishesIsReported) {
  sim::BoardSetup setup = sim::DefaultBoardSetup();
  setup.presets.push_back({sim::Space::kMem, kStatusByteAddress, 1, 0x00});  // status never ready
  const sim::RecoveryReport report = sim::CheckResetRecovery(setup, sim::RecoveryOptions{});
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_NE(report.failures[0].reason.find("hang"), std::string::npos);
}

}  // namespace
