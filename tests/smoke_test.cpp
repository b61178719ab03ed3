#include <gtest/gtest.h>

#include "sim/harness.h"
#include "sim/setup.h"

TEST(Smoke, DefaultBoardBoots) {
  sim::Board board;
  sim::InstallDevices(board, sim::DefaultBoardSetup());
  sim::BootRecords records;
  const sim::RunResult run = sim::RunBoot(board, records);
  EXPECT_EQ(run.outcome, sim::Outcome::kReturned);
}
