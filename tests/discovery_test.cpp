// DIMM validation and the discovery sequence, on the simulated board: which DIMMs are refused
// with which code after which progress codes, what validation records, and real SPD dumps
// carried through the whole discovery.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "spd/spd.h"
#include "test_support.h"
#include "tests/board_fixture.h"
#include "tests/spd_test_support.h"

namespace {

using sim::SpdFields;

constexpr uint8_t kGarbage = 0x5A;  // prefilled into the per-slot flags to see what gets written

struct ValidationRun {
  sim::RunResult run;
  std::vector<uint8_t> postCodes;
  uint8_t fatalCode;
  DramConfig config;
};

ValidationRun Validate(const test::SlotSpd& slots) {
  sim::Board board;
  test::Prepare(board, sim::BoardSetup{});
  const SpdImageBlock block = test::ImagesOf(slots);
  MemoryInitParams params{};
  DramConfig config{};
  for (int d = 0; d < kSlots; ++d) {
    config.dimmDualRank[d] = config.dimmX16[d] = config.dimm8Bank[d] = kGarbage;
  }
  ValidationRun out{};
  out.run = sim::RunOnBoard(board, [&] { ValidateDimms(&params, &block, &config); });
  out.postCodes = board.postCodes;
  out.fatalCode = board.fatalCode;
  out.config = config;
  return out;
}

// One DIMM under test in slot 1, between accepted DIMMs in slots 0 and 3: the progress codes
// of slot 0, then those of slot 1 up to its failing check; slot 3 is only examined when slot 1
// passes. Before a stop the field the failed check would have set reads 0; fields of checks
// not reached keep the garbage.
TEST(ValidateDimms, OrderCodesAndClearedField) {
  const std::vector<uint8_t> good = {0x04, 0x05, 0x06, 0x07, 0x08};
  struct Case {
    std::vector<uint8_t> slot1Codes;
    uint8_t fatal;  // 0 = accepted
    // Slot 1's fields afterwards: rankPresent[2], rankPresent[3], dimmDualRank[1], dimmX16[1],
    // dimm8Bank[1].
    std::array<uint8_t, 5> fields;
    const char* name;
    std::function<void(SpdFields&)> mutate = {};
  };
  const uint8_t g = kGarbage;
  // clang-format off
  const Case cases[] = {
      {.slot1Codes = {0x04},                   .fatal = 0xE0, .fields = {0, 0, g, g, g}, .name = "DDR1",
       .mutate = [](SpdFields& f) { f.memoryType = 7; }},
      {.slot1Codes = {0x04},                   .fatal = 0xE0, .fields = {0, 0, g, g, g}, .name = "DDR3",
       .mutate = [](SpdFields& f) { f.memoryType = 0x0B; }},
      {.slot1Codes = {0x04, 0x05},             .fatal = 0xE0, .fields = {0, 0, g, g, g}, .name = "registered",
       .mutate = [](SpdFields& f) { f.moduleType = 1; }},
      {.slot1Codes = {0x04, 0x05},             .fatal = 0xE0, .fields = {0, 0, g, g, g}, .name = "unbuffered",
       .mutate = [](SpdFields& f) { f.moduleType = 2; }},
      {.slot1Codes = {0x04, 0x05, 0x06},       .fatal = 0xE1, .fields = {1, 0, g, g, g}, .name = "ECC",
       .mutate = [](SpdFields& f) { f.configType = 0x02; }},
      {.slot1Codes = {0x04, 0x05, 0x06, 0x07}, .fatal = 0xE2, .fields = {1, 0, 0, g, g}, .name = "four ranks",
       .mutate = [](SpdFields& f) { f.ranks = 4; }},
      {.slot1Codes = {0x04, 0x05, 0x06, 0x07}, .fatal = 0xE2, .fields = {1, 0, 0, g, g}, .name = "three ranks",
       .mutate = [](SpdFields& f) { f.ranks = 3; }},
      {.slot1Codes = good,                     .fatal = 0xE3, .fields = {1, 0, 0, 0, g}, .name = "x4",
       .mutate = [](SpdFields& f) { f.deviceWidth = 4; }},
      {.slot1Codes = good,                     .fatal = 0xE3, .fields = {1, 0, 0, 0, 0}, .name = "two banks",
       .mutate = [](SpdFields& f) { f.banks = 2; }},
      {.slot1Codes = good,                     .fatal = 0xE3, .fields = {1, 0, 0, 1, 0}, .name = "x16 sixteen banks",
       .mutate = [](SpdFields& f) {
                    f.deviceWidth = 16;
                    f.banks = 16;
                  }},
      {.slot1Codes = good,                     .fatal = 0,    .fields = {1, 0, 0, 0, 1}, .name = "parity bit only",
       .mutate = [](SpdFields& f) { f.configType = 0x01; }},
      {.slot1Codes = good,                     .fatal = 0,    .fields = {1, 0, 0, 0, 1}, .name = "address parity only",
       .mutate = [](SpdFields& f) { f.configType = 0x04; }},
      {.slot1Codes = good,                     .fatal = 0,    .fields = {1, 1, 1, 1, 0}, .name = "dual-rank x16 four banks",
       .mutate = [](SpdFields& f) {
                    f.ranks = 2;
                    f.deviceWidth = 16;
                    f.banks = 4;
                  }},
      // A second rank with a different row count (row byte 0x10) is driven as single-rank.
      {.slot1Codes = good,                     .fatal = 0,    .fields = {1, 0, g, 0, 1}, .name = "dual-rank, split row byte",
       .mutate = [](SpdFields& f) {
                    f.ranks = 2;
                    f.rows = 0x10;
                  }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpdFields bad;
    c.mutate(bad);
    test::SlotSpd slots;
    slots[0] = sim::BuildSpd(SpdFields{});
    slots[1] = sim::BuildSpd(bad);
    slots[3] = sim::BuildSpd(SpdFields{});
    const ValidationRun v = Validate(slots);

    std::vector<uint8_t> codes = good;
    codes.insert(codes.end(), c.slot1Codes.begin(), c.slot1Codes.end());
    if (c.fatal == 0) {
      codes.insert(codes.end(), good.begin(), good.end());
      EXPECT_EQ(v.run.outcome, sim::Outcome::kReturned);
    } else {
      EXPECT_EQ(v.run.outcome, sim::Outcome::kFatal);
      EXPECT_EQ(v.fatalCode, c.fatal);
      EXPECT_EQ(v.config.rankPresent[6], 0) << "slot 3 was examined";
    }
    EXPECT_EQ(v.postCodes, codes);
    const std::array<uint8_t, 5> fields = {v.config.rankPresent[2], v.config.rankPresent[3],
                                           v.config.dimmDualRank[1], v.config.dimmX16[1],
                                           v.config.dimm8Bank[1]};
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(v.config.rankPresent[0], 1);  // slot 0's DIMM is kept
  }
}

TEST(ValidateDimms, GeometryCopiedToBothRanksAndSlowClock) {
  struct Case {
    uint8_t tckMax0, tckMax2;
    uint8_t slowClockOk;
  };
  const Case cases[] = {{0x80, 0x3D, 1}, {0x80, 0x3C, 0}, {0x3C, 0x80, 0}, {0x00, 0xFF, 0}};
  for (const Case& c : cases) {
    SpdFields a, b;
    a.tckMax = c.tckMax0;
    b.tckMax = c.tckMax2;
    b.rows = 13;
    b.cols = 9;
    test::SlotSpd slots;
    slots[1] = sim::BuildSpd(a);
    slots[2] = sim::BuildSpd(b);
    const ValidationRun v = Validate(slots);
    ASSERT_EQ(v.run.outcome, sim::Outcome::kReturned);
    EXPECT_EQ(v.config.slowClockOk, c.slowClockOk) << int{c.tckMax0} << " " << int{c.tckMax2};
    // A single-rank DIMM: its second rank is absent but carries the same geometry.
    const std::array<uint8_t, 8> present = {0, 0, 1, 0, 1, 0, 0, 0};
    const std::array<uint8_t, 8> rows = {0, 0, 14, 14, 13, 13, 0, 0};
    const std::array<uint8_t, 8> cols = {0, 0, 10, 10, 9, 9, 0, 0};
    EXPECT_EQ(std::to_array(v.config.rankPresent), present);
    EXPECT_EQ(std::to_array(v.config.rankRows), rows);
    EXPECT_EQ(std::to_array(v.config.rankCols), cols);
    // Empty slots keep their fields as they were.
    EXPECT_EQ(v.config.dimmX16[0], kGarbage);
    EXPECT_EQ(v.config.dimm8Bank[3], kGarbage);
  }
}

TEST(DiscoverDimms, NoDimmHaltsBeforeAnySelection) {
  sim::Board board;
  sim::BoardSetup setup;  // every slot empty
  test::Prepare(board, setup);
  MemoryInitParams params{};
  SpdImageBlock block{};
  DramConfig config{};
  const sim::RunResult run = sim::RunOnBoard(board, [&] {
    ReadSpdImages(&block);
    DiscoverDimms(&params, &block, &config);
  });
  EXPECT_EQ(run.outcome, sim::Outcome::kNoMemory);
  EXPECT_EQ(board.postCodes, std::vector<uint8_t>{0xE8});
}

struct Discovery {
  sim::RunResult run;
  uint8_t fatalCode;
  std::vector<uint8_t> postCodes;
  DramConfig config;
};

// SPD read over the bus and the whole discovery, on a board with these EEPROMs.
Discovery Discover(sim::BoardSetup setup) {
  test::OpenControllerWindow(setup);
  sim::Board board;
  test::Prepare(board, setup);
  MemoryInitParams params{};
  SpdImageBlock block{};
  DramConfig config{};
  Discovery out{};
  out.run = sim::RunOnBoard(board, [&] {
    ReadSpdImages(&block);
    DiscoverDimms(&params, &block, &config);
  });
  out.fatalCode = board.fatalCode;
  out.postCodes = board.postCodes;
  out.config = config;
  return out;
}

TEST(DiscoverDimms, ProgressSequenceOfTwoDimms) {
  const Discovery d = Discover(sim::DefaultBoardSetup());  // slots 0 and 2
  ASSERT_EQ(d.run.outcome, sim::Outcome::kReturned);
  std::vector<uint8_t> expected = {0x04, 0x05, 0x06, 0x07, 0x08, 0x04, 0x05, 0x06,
                                   0x07, 0x08, 0x09, 0x09, 0x09, 0x10, 0x11};
  for (int dimm = 0; dimm < 2; ++dimm) {
    for (uint8_t code : {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x20}) {
      expected.push_back(code);
    }
  }
  expected.push_back(0x21);
  expected.push_back(0x21);
  EXPECT_EQ(d.postCodes, expected);
}

// Real modules' SPD dumps through the bus and the whole discovery.
TEST(DiscoverDimms, RealDumps) {
  const std::string sodimm = "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";
  struct Case {
    std::vector<std::string> slots;  // "" = empty
    uint8_t fatal;                   // 0 = accepted
    uint8_t lastPostCode;
  };
  const Case cases[] = {
      {{sodimm, "", "", ""}, 0, 0x21},
      {{sodimm, sodimm, sodimm, sodimm}, 0, 0x21},
      {{"ddr1-udimm-512mb-266-dualrank-x8-m2u51264ds8ha0g-75.hex", "", "", ""}, 0xE0, 0x04},
      {{"", "", "ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7.hex", ""}, 0xE0, 0x04},
      // Registered and unbuffered DIMMs are refused for their module type before the ECC and
      // x4 checks are reached.
      {{"ddr2-rdimm-1gb-400-singlerank-x4-ecc-micron-mt18htf12872y-40ea2.hex", "", "", ""},
       0xE0,
       0x05},
      {{sodimm, "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex", "", ""}, 0xE0, 0x05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slots[0] + " " + c.slots[1] + " " + c.slots[2]);
    sim::BoardSetup setup;
    for (int s = 0; s < kSlots; ++s) {
      if (!c.slots[s].empty()) setup.spd[s] = test::ReadSpdDump(c.slots[s]);
    }
    const Discovery d = Discover(setup);
    ASSERT_FALSE(d.postCodes.empty());
    EXPECT_EQ(d.postCodes.back(), c.lastPostCode);
    if (c.fatal) {
      EXPECT_EQ(d.run.outcome, sim::Outcome::kFatal);
      EXPECT_EQ(d.fatalCode, c.fatal);
      continue;
    }
    ASSERT_EQ(d.run.outcome, sim::Outcome::kReturned);
    // Samsung M470T5663QZ3-CE6: DDR2-667 CL5 (3.0 ns at CL5, 3.75 ns at CL4), dual rank of
    // 1 Gbit x8 eight-bank devices (14 rows, 10 columns).
    const DramConfig& k = d.config;
    EXPECT_EQ(k.memFreq, 2);
    EXPECT_EQ(k.casLatency, 2);
    EXPECT_EQ(k.tras, 6);  // 45 ns: 15 clocks of 3 ns
    EXPECT_EQ(k.trp, 2);   // 15 ns: 5 clocks
    EXPECT_EQ(k.trcd, 2);
    EXPECT_EQ(k.twr, 5);   // 15 ns
    EXPECT_EQ(k.twtr, 3);  // 7.5 ns
    EXPECT_EQ(k.trrd, 3);
    EXPECT_EQ(k.trtp, 3);
    EXPECT_EQ(k.trfc, 28);  // 127.5 ns rounded to 127 by the SPD: 43 clocks
    EXPECT_EQ(k.fastRefresh, 1);
    EXPECT_EQ(k.slowClockOk, 1);
    EXPECT_EQ(k.rankMask[0], c.slots[1].empty() ? 0x3 : 0xF);
    EXPECT_EQ(k.population[0], c.slots[1].empty() ? 2 : 10);
    EXPECT_EQ(k.rankAttr[0] & 0xFFFF, 0x8686u);
  }
}

// An EEPROM that stops answering in the middle of a read leaves its slot empty, so a board
// whose only DIMM cannot be read beeps.
TEST(DiscoverDimms, UnreadableOnlyDimmMeansNoMemory) {
  sim::BoardSetup setup = sim::DefaultBoardSetup();
  setup.smbus.failAtByte = {20, -1, 3, -1};
  const Discovery d = Discover(setup);
  EXPECT_EQ(d.run.outcome, sim::Outcome::kNoMemory);
  setup.smbus.failAtByte = {-1, -1, 47, -1};
  const Discovery one = Discover(setup);
  EXPECT_EQ(one.run.outcome, sim::Outcome::kReturned);
  EXPECT_EQ(one.config.rankMask[0], 1);
  EXPECT_EQ(one.config.rankMask[1], 0);
}

}  // namespace
