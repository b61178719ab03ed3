// Rank geometry codes, rank attributes, masks and population codes, from validated DIMMs.
#include <gtest/gtest.h>

#include <vector>

#include "spd/spd.h"
#include "spd_test_support.h"
#include "test_support.h"
#include "tests/board_fixture.h"

namespace {

using sim::SpdFields;

// Build presets this one-byte register and later counts the reads of it in the trace, so both uses
// must name the same address.
constexpr uint32_t kHbRevision = HB(0x08);

// Sets just the organisation fields and leaves the rest at the SpdFields defaults. Those defaults
// have to pass ValidateDimms, because Build runs it before the geometry step.
SpdFields Dimm(uint8_t ranks, uint8_t width, uint8_t banks, uint8_t rows, uint8_t cols) {
  SpdFields f;
  f.ranks = ranks;
  f.deviceWidth = width;
  f.banks = banks;
  f.rows = rows;
  f.cols = cols;
  return f;
}

test::StepOutcome Build(const std::vector<std::pair<int, SpdFields>>& dimms, uint8_t hbRevision) {
  sim::BoardSetup setup;
  setup.presets.push_back({sim::Space::kMem, kHbRevision, 1, hbRevision});
  test::SlotSpd slots;
  for (const auto& [slot, fields] : dimms) slots[slot] = sim::BuildSpd(fields);
  const SpdImageBlock block = test::ImagesOf(slots);
  MemoryInitParams params{};
  DramConfig config{};
  config.rankAttr[0] = config.rankAttr[1] = 0xFFFFFFFF;  // shows that the words are rebuilt
  config.population[0] = config.population[1] = 0xFF;
  size_t validationCodes = 0;
  test::StepOutcome out = test::RunStep(setup, config, [&](sim::Board& board, DramConfig* c) {
    ValidateDimms(&params, &block, c);
    validationCodes = board.postCodes.size();
    BuildRankGeometry(c);
  });
  // Only the codes of the geometry step.
  out.postCodes.erase(out.postCodes.begin(),
                      out.postCodes.begin() + static_cast<long>(validationCodes));
  return out;
}

TEST(BuildRankGeometry, AttributesMasksAndPopulation) {
  struct Case {
    uint8_t hbRevision;
    uint32_t rankAttr[2];
    uint8_t rankMask[2];
    uint8_t population[2];
    const char* name;
    std::vector<std::pair<int, SpdFields>> dimms = {};
  };
  const SpdFields sr8 = Dimm(1, 8, 8, 13, 10);    // 512 Mbit x8 eight banks: code 4
  const SpdFields dr8 = Dimm(2, 8, 8, 14, 10);    // 1 Gbit x8: code 6
  const SpdFields dr16 = Dimm(2, 16, 8, 13, 10);  // 1 Gbit x16: code 7
  const SpdFields sr16 = Dimm(1, 16, 4, 13, 9);   // 256 Mbit x16 four banks: code 1
  // clang-format off
  const Case cases[] = {
      {.hbRevision = 3, .rankAttr = {0x84, 0},                .rankMask = {0x1, 0},   .population = {1, 0},  .name = "512 Mbit x8 in slot 0",
       .dimms = {{0, sr8}}},
      {.hbRevision = 0, .rankAttr = {0x04, 0},                .rankMask = {0x1, 0},   .population = {1, 0},  .name = "revision 0 drops the bank bit",
       .dimms = {{0, sr8}}},
      {.hbRevision = 3, .rankAttr = {0, 0x86860000},          .rankMask = {0, 0xC},   .population = {0, 8},  .name = "dual-rank 1 Gbit x8 in slot 3",
       .dimms = {{3, dr8}}},
      {.hbRevision = 3, .rankAttr = {0x00840084, 0},          .rankMask = {0x5, 0},   .population = {5, 0},  .name = "two single-rank x8",
       .dimms = {{0, sr8}, {1, sr8}}},
      {.hbRevision = 1, .rankAttr = {0, 0x86868686},          .rankMask = {0, 0xF},   .population = {0, 10}, .name = "two dual-rank x8",
       .dimms = {{2, dr8}, {3, dr8}}},
      {.hbRevision = 3, .rankAttr = {0x8787, 0},              .rankMask = {0x3, 0},   .population = {4, 0},  .name = "dual-rank x16 first slot",
       .dimms = {{0, dr16}}},
      // Slot values overlap: dual-rank x16 (4) first and single-rank x8 (1 x 4) second.
      {.hbRevision = 3, .rankAttr = {0x00848787, 0},          .rankMask = {0x7, 0},   .population = {4, 0},  .name = "dual-rank x16 beside single-rank x8",
       .dimms = {{0, dr16}, {1, sr8}}},
      {.hbRevision = 3, .rankAttr = {0x00890000, 0},          .rankMask = {0x4, 0},   .population = {12, 0}, .name = "single-rank x16 second slot",
       .dimms = {{1, Dimm(1, 16, 8, 14, 10)}}},
      {.hbRevision = 3, .rankAttr = {0x01, 0x0202},           .rankMask = {0x1, 0x3}, .population = {3, 2},  .name = "four-bank never sets bit 7",
       .dimms = {{0, sr16}, {2, Dimm(2, 8, 4, 14, 10)}}},
      // Codes 0 (dual-rank x8 four banks 13 rows), 3 (x16 four banks 13 rows 10 columns),
      // 5 (x16 eight banks 12 rows) and 8 (x8 15 rows) in all four slots; channel 1's 4 is
      // the overlap of 4 and 1 x 4.
      {.hbRevision = 2, .rankAttr = {0x00030000, 0x00888585}, .rankMask = {0x7, 0x7}, .population = {14, 4}, .name = "codes 0, 3, 5 and 8",
       .dimms = {{0, Dimm(2, 8, 4, 13, 10)}, {1, Dimm(1, 16, 4, 13, 10)},
                 {2, Dimm(2, 16, 8, 12, 10)}, {3, Dimm(1, 8, 8, 15, 10)}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::StepOutcome g = Build(c.dimms, c.hbRevision);
    ASSERT_EQ(g.run.outcome, sim::Outcome::kReturned);
    EXPECT_EQ(g.config.rankAttr[0], c.rankAttr[0]);
    EXPECT_EQ(g.config.rankAttr[1], c.rankAttr[1]);
    EXPECT_EQ(g.config.rankMask[0], c.rankMask[0]);
    EXPECT_EQ(g.config.rankMask[1], c.rankMask[1]);
    EXPECT_EQ(g.config.population[0], c.population[0]);
    EXPECT_EQ(g.config.population[1], c.population[1]);
    EXPECT_EQ(g.postCodes, std::vector<uint8_t>{0x21});
    int ranks = 0;
    for (uint8_t present : g.config.rankPresent) ranks += present;
    EXPECT_EQ(g.ReadsOf(kHbRevision), ranks);  // once per populated rank, whatever the bank count
  }
}

// Organisations without a code stop the module for good with no reason code, port 0x80 still
// showing 0x21; a population code beyond four bits is refused with 0x70.
TEST(BuildRankGeometry, Refusals) {
  struct Case {
    sim::Outcome outcome;
    uint8_t fatal;
    int revisionReads;
    const char* name;
    std::vector<std::pair<int, SpdFields>> dimms = {};
  };
  const SpdFields dr16 = Dimm(2, 16, 8, 13, 10);
  // clang-format off
  const Case cases[] = {
      {.outcome = sim::Outcome::kStopped, .fatal = 0,    .revisionReads = 0, .name = "x8 with 9 columns",
       .dimms = {{0, Dimm(1, 8, 8, 14, 9)}}},
      {.outcome = sim::Outcome::kStopped, .fatal = 0,    .revisionReads = 0, .name = "12 rows four banks",
       .dimms = {{0, Dimm(1, 8, 4, 12, 10)}}},
      {.outcome = sim::Outcome::kStopped, .fatal = 0,    .revisionReads = 0, .name = "15 rows x16",
       .dimms = {{0, Dimm(1, 16, 8, 15, 10)}}},
      {.outcome = sim::Outcome::kStopped, .fatal = 0,    .revisionReads = 0, .name = "11 columns",
       .dimms = {{0, Dimm(1, 8, 8, 14, 11)}}},
      // The split row byte of a dual-rank DIMM reads as 16 row bits.
      {.outcome = sim::Outcome::kStopped, .fatal = 0,    .revisionReads = 0, .name = "row byte 0x10",
       .dimms = {{0, Dimm(2, 8, 8, 0x10, 10)}}},
      {.outcome = sim::Outcome::kStopped, .fatal = 0,    .revisionReads = 2, .name = "unsupported rank after a good one",
       .dimms = {{0, dr16}, {2, Dimm(1, 16, 4, 14, 10)}}},
      {.outcome = sim::Outcome::kFatal,   .fatal = 0x70, .revisionReads = 2, .name = "dual-rank x16 in slot 1",
       .dimms = {{1, dr16}}},
      {.outcome = sim::Outcome::kFatal,   .fatal = 0x70, .revisionReads = 4, .name = "dual-rank x16 in slot 3 beside slot 2",
       .dimms = {{2, dr16}, {3, dr16}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::StepOutcome g = Build(c.dimms, 3);
    EXPECT_EQ(g.run.outcome, c.outcome);
    EXPECT_EQ(g.fatalCode, c.fatal);
    EXPECT_EQ(g.postCodes, std::vector<uint8_t>{0x21});
    EXPECT_EQ(g.ReadsOf(kHbRevision), c.revisionReads);
  }
}

}  // namespace
