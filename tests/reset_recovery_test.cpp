// A reset at any access of a boot: the boots after it must end as an uninterrupted boot does.
#include <gtest/gtest.h>

#include "sim/reset_recovery.h"

namespace {

std::string Describe(const sim::RecoveryReport& report) {
  std::string text;
  for (const auto& f : report.failures) text += std::to_string(f.point) + ": " + f.reason + "\n";
  return text;
}

TEST(ResetRecovery, DefaultBoardRecoversFromAResetAtSampledAccesses) {
  struct Case {
    const char* name;
    bool warm;
    uint8_t hostBridgeRevision;
  };
  const Case cases[] = {{"cold", false, 3}, {"warm", true, 3}, {"warm, revision 0", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSetup setup = sim::DefaultBoardSetup();
    setup.presets.push_back({sim::Space::kMem, 0xE0000008, 1, c.hostBridgeRevision});
    sim::RecoveryOptions options;
    if (c.warm) options.start = sim::WarmStartState(setup);
    options.first = 1;
    options.stride = 7;  // a sample; `meminit check-resets` tries every access
    const sim::RecoveryReport report = sim::CheckResetRecovery(setup, options);
    EXPECT_GT(report.pointsTried, 5u);
    EXPECT_TRUE(report.failures.empty()) << Describe(report);
  }
}

TEST(ResetRecovery, ABoardThatNeverFinishesIsReported) {
  sim::BoardSetup setup = sim::DefaultBoardSetup();
  setup.presets.push_back({sim::Space::kMem, 0xFED40000, 1, 0x00});  // status never ready
  const sim::RecoveryReport report = sim::CheckResetRecovery(setup, sim::RecoveryOptions{});
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_NE(report.failures[0].reason.find("hang"), std::string::npos);
}

}  // namespace
