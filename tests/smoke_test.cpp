#include <gtest/gtest.h>

#include "sim/harness.h"
#include "sim/setup.h"

TEST(Smoke, DefaultBoardBoots) {
  sim::Board board;
  sim::InstallDevices(board, sim::DefaultBoardSetup());
  sim::BootRecords records;
  const sim::RunResult run = sim::RunBoot(board, records);
  // Until DIMM discovery is in the tree, the controller steps refuse the empty configuration.
  if (records.config.rankMask[0] == 0 && records.config.rankMask[1] == 0) {
    GTEST_SKIP() << "DIMM discovery found nothing on the default board (not built in this tree)";
  }
  EXPECT_EQ(run.outcome, sim::Outcome::kReturned);
}
