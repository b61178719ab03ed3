// The dram_commands part of `meminit run`'s report.
#include <gtest/gtest.h>

#include "dram/dram.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"
#include "tools/decode/boot_report.h"
#include "tools/decode/dram_report.h"

namespace {

// Runs one bring-up in which rank 0 is backed by a DIMM and rank 4 is not, then checks that the
// JSON and the text summary of that same board both keep the bad rank apart from the good one.
TEST(DramReport, SequencesAndViolationsPerRank) {
  test::DimmSet e(configs::kDdr667Cl5Bus800);
  e.AddDimm(0, false);
  // Ranks are numbered two per slot and four per channel, so rank 4 is the first rank of slot 2
  // and bit 0 of channel 1's mask.
  e.config.rankPresent[4] = 1;  // channel 1 claims a rank in an empty slot
  e.config.rankMask[1] = 1;
  e.config.population[1] = 1;
  test::ControllerBoard b(e);
  ASSERT_EQ(test::RunToReceiveEnable(b).outcome, sim::Outcome::kReturned);
  sim::Board& board = b.board;

  sim::BootRecords records;
  records.config = b.config;
  const nlohmann::ordered_json j = tools::BootJson(board, records, sim::RunResult{});
  const nlohmann::ordered_json& ranks = j.at("dram_commands");
  // Entries are packed, not indexed by rank: ranks[1] below is rank 4. The size must hold first,
  // since indexing a const JSON array past its end is undefined.
  ASSERT_EQ(ranks.size(), 2u);
  EXPECT_EQ(ranks[0]["rank"], 0);
  EXPECT_EQ(ranks[0]["complete"], true);
  EXPECT_EQ(ranks[0]["commands"].size(), 12u);
  EXPECT_EQ(ranks[0]["commands"][5]["command"], "MRS");
  // 0x4AD8 >> 3 is 0x95B, the DDR2 mode register value: bits 2:0 = 3 (BL8), 6:4 = 5 (CL5), 8 = 1
  // (DLL reset), 11:9 = 4 (WR 5).
  EXPECT_EQ(ranks[0]["commands"][5]["address"], "0x00004ad8");
  EXPECT_EQ(ranks[0]["commands"][5]["fields"]["cl"], 5);
  EXPECT_EQ(ranks[0]["commands"][5]["fields"]["dll_reset"], 1);
  EXPECT_EQ(ranks[0]["commands"][4]["fields"]["rtt_ohm"], 75);
  EXPECT_GT(ranks[0]["data_reads"].get<int>(), 0);
  EXPECT_TRUE(ranks[0]["violations"].empty());
  EXPECT_EQ(ranks[1]["rank"], 4);
  ASSERT_FALSE(ranks[1]["violations"].empty());
  EXPECT_NE(ranks[1]["violations"][0].get<std::string>().find("slot 2 holds no DIMM"),
            std::string::npos);

  const std::string summary = tools::DramCommandsSummary(board);
  EXPECT_NE(summary.find("dram rank 0: NOP PREA EMRS2 EMRS3 EMRS1[Rtt75] MRS[BL8 CL5 WR5 DLLrst]"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("data reads; ok\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("dram rank 4:"), std::string::npos) << summary;
  EXPECT_NE(summary.find("  violation: command to rank 4"), std::string::npos) << summary;
}

}  // namespace
