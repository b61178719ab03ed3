// The saved configuration image: its layout and CMOS placement, the result record, restoring
// it (including the bank count the timing registers need), and cold boots followed by resumes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "boot/config_image.h"
#include "sim/spd_builder.h"
#include "spd/spd.h"
#include "test_support.h"
#include "tests/configs.h"
#include "tests/spd_test_support.h"

namespace {

uint32_t Word(const uint8_t* bytes, int index) {
  const uint8_t* b = bytes + 4 * index;
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

struct Saved {
  MemoryInitResult result;
  std::vector<std::string> ports;  // the port accesses, as trace lines
  sim::KeptState kept;
};

Saved Save(const DramConfig& config) {
  sim::Board board;
  test::Prepare(board, sim::BoardSetup{});
  Saved out{};
  for (uint8_t& b : out.result.callerArea) b = 0xCC;
  out.result.callerByte51 = 0xCC;
  out.result.zero = 0xCC;
  EXPECT_EQ(sim::RunOnBoard(board, [&] { SaveConfigImage(&config, &out.result); }).outcome,
            sim::Outcome::kReturned);
  out.ports =
      test::TraceLines(board, [](const sim::TraceEntry& e) { return e.space == sim::Space::kIo; });
  out.kept = board.SaveKept();
  return out;
}

TEST(SaveConfigImage, LayoutCmosOrderAndResult) {
  DramConfig config = configs::AtRates(configs::kDdr667, configs::kBus800, configs::kCl5);
  config.rankMask[0] = 1;
  config.population[0] = 1;
  configs::SetTimings(config, 2, 2, 9, 6, 36, 3, 3, 3);
  config.rankAttr[0] = 0x00000084;
  config.rankAttr[1] = 0x86860000;
  config.dimmMb[0] = 512;
  config.dimmMb[3] = 2048;
  config.noInterleave = 1;  // also bit 8 of word 0
  const Saved s = Save(config);
  EXPECT_EQ(Word(s.result.savedImage, 0), 0x01012022u | 0x100u);
  EXPECT_EQ(Word(s.result.savedImage, 1), 0x33391A52u);
  EXPECT_EQ(Word(s.result.savedImage, 2), 0x00000084u);
  EXPECT_EQ(Word(s.result.savedImage, 3), 0x86860000u);

  std::vector<std::string> expected;
  const uint8_t index[16] = {0x85, 0x86, 0x87, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                             0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3};
  for (int i = 0; i < 16; ++i) {
    expected.push_back(fmt::format("io w8 0x0072 0x{:02x}  # CMOS index", index[i]));
    expected.push_back(fmt::format("io w8 0x0073 0x{:02x}  # CMOS data", s.result.savedImage[i]));
    EXPECT_EQ(s.kept.cmos[index[i]], s.result.savedImage[i]);
  }
  EXPECT_EQ(s.ports, expected);

  EXPECT_EQ(s.result.dimmMb[0], 512u);
  EXPECT_EQ(s.result.dimmMb[3], 2048u);
  EXPECT_EQ(s.result.noInterleave, 1);
  EXPECT_EQ(s.result.memFreq, 2);
  EXPECT_EQ(s.result.zero, 0);
  for (uint8_t b : s.result.callerArea) EXPECT_EQ(b, 0xCC);
  EXPECT_EQ(s.result.callerByte51, 0xCC);
}

TEST(SaveConfigImage, FieldsMaskedToTheirWidths) {
  DramConfig config;
  std::memset(&config, 0xFF, sizeof(config));
  const Saved s = Save(config);
  EXPECT_EQ(Word(s.result.savedImage, 0), 0xFFFF73FFu);  // bits 10, 11 and 15 stay 0
  EXPECT_EQ(Word(s.result.savedImage, 1), 0xFFFFFFFFu);
}

struct Restored {
  sim::RunResult run;
  uint8_t fatalCode;
  std::vector<std::string> ports;
  MemoryInitParams params;
  DramConfig config;
};

Restored Restore(const sim::KeptState& kept) {
  sim::Board board;
  test::Prepare(board, sim::BoardSetup{});
  board.LoadKept(kept);
  Restored out{};
  for (uint8_t& b : out.params.unused20) b = 0xCC;
  out.run = sim::RunOnBoard(board, [&] { RestoreConfigImage(&out.config, &out.params); });
  out.fatalCode = board.fatalCode;
  out.ports = test::TraceLines(board, [](const sim::TraceEntry& e) {
    return e.space == sim::Space::kIo && (e.address == 0x72 || e.address == 0x73);
  });
  return out;
}

// Many configurations through CMOS and back: every field the image carries, the per-rank
// geometry rebuilt from the attribute bytes, and each slot's bank count from its first rank.
TEST(RestoreConfigImage, RoundTripOfManyConfigurations) {
  std::mt19937 random(4);
  auto bits = [&](int width) { return static_cast<uint8_t>(random() & ((1u << width) - 1)); };
  for (int n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    DramConfig c{};
    c.memFreq = bits(3);
    c.slowClockOk = bits(1);
    c.fsbFreq = bits(3);
    c.eccMode = bits(1);
    c.noInterleave = bits(1);
    c.fastRefresh = bits(1);
    c.casLatency = bits(3);
    c.trcd = bits(3);
    c.trp = bits(3);
    c.tras = bits(4);
    c.twr = bits(4);
    c.trfc = bits(6);
    c.trrd = bits(4);
    c.trtp = bits(4);
    c.twtr = bits(4);
    for (int ch = 0; ch < 2; ++ch) {
      c.rankMask[ch] = bits(4);
      c.population[ch] = bits(4);
      for (int q = 0; q < 4; ++q) {
        // A populated rank holds a code of the table, bit 7 at random; the others anything.
        const uint8_t attr = (c.rankMask[ch] >> q & 1)
                                 ? static_cast<uint8_t>(random() % kGeometryCodes | bits(1) << 7)
                                 : bits(8);
        c.rankAttr[ch] |= static_cast<uint32_t>(attr) << (8 * q);
      }
    }
    const Saved s = Save(c);
    const Restored r = Restore(s.kept);
    ASSERT_EQ(r.run.outcome, sim::Outcome::kReturned);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(r.params.savedImage[i], s.result.savedImage[i]);
    for (uint8_t b : r.params.unused20) ASSERT_EQ(b, 0xCC);
    const DramConfig& k = r.config;
    const std::vector<int> carried = {
        k.memFreq,     k.slowClockOk, k.fsbFreq,       k.eccMode,      k.noInterleave,
        k.fastRefresh, k.casLatency,  k.trcd,          k.trp,          k.tras,
        k.twr,         k.trfc,        k.trrd,          k.trtp,         k.twtr,
        k.rankMask[0], k.rankMask[1], k.population[0], k.population[1]};
    const std::vector<int> original = {
        c.memFreq,     c.slowClockOk, c.fsbFreq,       c.eccMode,      c.noInterleave,
        c.fastRefresh, c.casLatency,  c.trcd,          c.trp,          c.tras,
        c.twr,         c.trfc,        c.trrd,          c.trtp,         c.twtr,
        c.rankMask[0], c.rankMask[1], c.population[0], c.population[1]};
    ASSERT_EQ(carried, original);
    ASSERT_EQ(k.rankAttr[0], c.rankAttr[0]);
    ASSERT_EQ(k.rankAttr[1], c.rankAttr[1]);
    for (int rank = 0; rank < kRanks; ++rank) {
      const bool present = (c.rankMask[rank / 4] >> (rank % 4)) & 1;
      const uint8_t code = (c.rankAttr[rank / 4] >> (8 * (rank % 4))) & 0x7F;
      ASSERT_EQ(k.rankPresent[rank], present ? 1 : 0) << rank;
      ASSERT_EQ(k.rankRows[rank], present ? RankGeometryTable[code].rowsMinus12 + 12 : 0);
      ASSERT_EQ(k.rankCols[rank], present ? RankGeometryTable[code].colsMinus9 + 9 : 0);
    }
    for (int d = 0; d < kSlots; ++d) {
      const bool first = (c.rankMask[d / 2] >> (2 * (d % 2))) & 1;
      const uint8_t code = (c.rankAttr[d / 2] >> (16 * (d % 2))) & 0x7F;
      ASSERT_EQ(k.dimm8Bank[d], first ? RankGeometryTable[code].eightBank : 0) << d;
      ASSERT_EQ(k.dimmDualRank[d], 0);
      ASSERT_EQ(k.dimmX16[d], 0);
    }
  }
}

// An image whose populated rank names a geometry code beyond the table is not one this board
// wrote: it is refused with 0xE6 once all of it has been read, and the table is not indexed.
TEST(RestoreConfigImage, GeometryCodeBeyondTheTable) {
  struct Case {
    uint8_t mask0;
    uint32_t attr0;
    bool accepted;
  };
  const Case cases[] = {
      {0x1, 0x0000000A, false}, {0x1, 0x0000008A, false},  // bit 7 is not part of the code
      {0x8, 0x7F000000, false}, {0x1, 0x00000089, true},   // code 9, the last row
      {0x1, 0x7F7F7F09, true},  // unpopulated ranks' bytes are not looked at
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("mask 0x{:x} attr 0x{:08x}", c.mask0, c.attr0));
    DramConfig config{};
    config.rankMask[0] = c.mask0;
    config.population[0] = 1;
    config.rankAttr[0] = c.attr0;
    const Restored r = Restore(Save(config).kept);
    // The whole image is read, in image order, before anything is decided.
    std::vector<std::string> expected;
    const uint8_t index[16] = {0x85, 0x86, 0x87, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                               0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3};
    for (int i = 0; i < 16; ++i) {
      expected.push_back(fmt::format("io w8 0x0072 0x{:02x}  # CMOS index", index[i]));
      expected.push_back(fmt::format("io r8 0x0073 0x{:02x}  # CMOS data", r.params.savedImage[i]));
    }
    EXPECT_EQ(r.ports, expected);
    EXPECT_EQ(Word(r.params.savedImage, 2), c.attr0);
    if (c.accepted) {
      EXPECT_EQ(r.run.outcome, sim::Outcome::kReturned);
    } else {
      EXPECT_EQ(r.run.outcome, sim::Outcome::kFatal);
      EXPECT_EQ(r.fatalCode, 0xE6);
    }
  }
}

// ---- Cold boot, then resume ----

struct Boot {
  sim::RunResult run;
  sim::BootRecords records;
  sim::KeptState kept;
  std::vector<std::string> timingAccesses;  // between progress 0x29 and 0x30
};

Boot RunBootOn(const sim::BoardSetup& setup, uint8_t bootMode, const sim::KeptState* kept) {
  sim::Board board;
  test::Prepare(board, setup);
  if (kept) board.LoadKept(*kept);
  Boot out;
  out.records.params.bootMode = bootMode;
  for (uint8_t& b : out.records.result.savedImage) b = 0xCC;
  out.run = sim::RunBoot(board, out.records);
  out.kept = board.SaveKept();
  bool inside = false;
  for (const sim::TraceEntry& e : board.trace.entries) {
    if (e.event) continue;
    const bool post = e.space == sim::Space::kIo && e.write && e.width == 1 && e.address == 0x80;
    if (post) inside = e.value == 0x29;
    if (inside && !post) out.timingAccesses.push_back(sim::FormatAccess(e));
  }
  return out;
}

// For boards with four-bank only, eight-bank only and mixed DIMMs, a resume after a cold boot
// rebuilds every field the controller steps read (the eight-bank flags among them), and the
// timing registers get the same accesses on both boots.
TEST(Resume, RebuildsTheColdBootsConfiguration) {
  using sim::SpdFields;
  auto dimm = [](uint8_t ranks, uint8_t width, uint8_t banks, uint8_t rows) {
    SpdFields f;
    f.ranks = ranks;
    f.deviceWidth = width;
    f.banks = banks;
    f.rows = rows;
    return sim::BuildSpd(f);
  };
  struct Case {
    const char* name;
    test::SlotSpd slots;
  };
  const Case cases[] = {
      {"four-bank only", {dimm(2, 8, 4, 13), std::nullopt, dimm(1, 8, 4, 14), std::nullopt}},
      {"eight-bank only", {dimm(1, 8, 8, 14), std::nullopt, dimm(2, 8, 8, 14), std::nullopt}},
      {"mixed", {dimm(1, 8, 4, 13), dimm(2, 8, 8, 14), std::nullopt, dimm(1, 16, 8, 13)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSetup setup;
    setup.spd = c.slots;
    const Boot cold = RunBootOn(setup, 0, nullptr);
    ASSERT_EQ(cold.run.outcome, sim::Outcome::kReturned) << cold.run.detail;
    const Boot resume = RunBootOn(setup, 1, &cold.kept);
    ASSERT_EQ(resume.run.outcome, sim::Outcome::kReturned) << resume.run.detail;

    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(resume.records.params.savedImage[i], cold.records.result.savedImage[i]);
      EXPECT_EQ(resume.records.result.savedImage[i], 0xCC);  // the result is not written
    }
    const DramConfig& a = cold.records.config;
    const DramConfig& b = resume.records.config;
    auto fields = [](const DramConfig& k) {
      return std::vector<int>{k.memFreq,      k.fsbFreq,     k.casLatency,  k.trcd,
                              k.trp,          k.tras,        k.twr,         k.trfc,
                              k.trrd,         k.trtp,        k.twtr,        k.fastRefresh,
                              k.slowClockOk,  k.rankMask[0], k.rankMask[1], k.population[0],
                              k.population[1]};
    };
    EXPECT_EQ(fields(b), fields(a));
    EXPECT_EQ(b.rankAttr[0], a.rankAttr[0]);
    EXPECT_EQ(b.rankAttr[1], a.rankAttr[1]);
    EXPECT_EQ(std::to_array(b.dimm8Bank), std::to_array(a.dimm8Bank));
    EXPECT_EQ(std::to_array(b.rankPresent), std::to_array(a.rankPresent));
    for (int r = 0; r < kRanks; ++r) {
      if (!a.rankPresent[r]) continue;
      EXPECT_EQ(b.rankRows[r], a.rankRows[r]) << r;
      EXPECT_EQ(b.rankCols[r], a.rankCols[r]) << r;
    }
    // The timing registers take the eight-bank setting from dimm8Bank: both boots must make
    // the same accesses there.
    EXPECT_FALSE(cold.timingAccesses.empty());
    EXPECT_EQ(resume.timingAccesses, cold.timingAccesses);
  }
}

}  // namespace
