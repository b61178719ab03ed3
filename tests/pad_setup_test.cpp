// Pad termination, compensation and slew-rate setup on the simulated board.
#include <gtest/gtest.h>

#include "dram/dram.h"
#include "platform/platform.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"

namespace {

using configs::ForBuiltDimms;
using test::ControllerBoard;
using test::DimmSet;
using test::McLine;

// An expected register after the run. The offset counts from the MC base, and channel 1's copy of
// a channel register lies 0x400 higher, so channel 0's 0x450 is 0x850 for channel 1.
struct Reg {
  uint32_t offset;
  int width;
  uint32_t value;
};

// Presets every pad and termination register to all ones, so that kept bits show.
void PresetAllOnes(DimmSet& e) {
  // The range runs from 0x336 to 0x457 and so takes in the termination bytes at 0x450 and 0x454.
  // With 0xFF underneath, 0xED at 0x450 means that bits 7..6 were kept and 0x2D was written below
  // them.
  for (uint32_t ch = 0; ch < 2; ++ch) {
    for (uint32_t off = 0x336; off < 0x458; ++off) {
      e.setup.presets.push_back({sim::Space::kMem, MCch(ch, off), 1, 0xFF});
    }
  }
  for (uint32_t off : {0x164u, 0x168u, 0x16Cu, 0x170u}) {
    e.setup.presets.push_back({sim::Space::kMem, MC(off), 1, 0xFF});
  }
}

// With ones preset, w lands in bits 9..2 of a 16-bit register like this: 0x66 << 2 is 0x0198, the
// kept bits are 0xFC03, and together they give 0xFD9B.
TEST(PadTermination, GroupAndTerminationValues) {
  struct Case {
    // Indexes, not frequencies: memFreq 1, 2 and 3 stand for 533, 667 and 800 MT/s, and fsbFreq 0,
    // 1 and 2 for a 1066, 533 and 800 bus.
    uint8_t memFreq, fsbFreq;
    // A rank mask has two bits for each slot of its channel. The population code combines the slot
    // codes, with the second slot's multiplied by four: 5 is 1 | 1 x 4, and 10 is 2 | 2 x 4.
    uint8_t rankMask0, population0, rankMask1, population1;
    const char* name;
    std::vector<Reg> expected;
  };
  // clang-format off
  const Case cases[] = {
      {.memFreq = 2, .fsbFreq = 0, .rankMask0 = 0x1, .population0 = 1,  .rankMask1 = 0x0, .population1 = 0,  .name = "class 2: fsb 1066 at 667",
       .expected = {{0x344, 2, 0x0242}, {0x343, 1, 0x40},                     // group 0: s = 0
                    {0x39C, 2, 0x9292}, {0x39B, 1, 0x80}, {0x39D, 1, 0x92},   // group 2: s = 1, flag set
                    {0x3C8, 2, 0x9292}, {0x3C9, 1, 0x92},                     // group 3
                    {0x345, 1, 0x02},                                         // group 0 flag cleared
                    {0x44D, 1, 0x82},                                         // group 6: 0x02 | flag
                    {0x33D, 1, 0x66}, {0x336, 2, 0xFD9B},                     // w = 0x66 into bits 9..2
                    {0x3ED, 1, 0x88}, {0x3E6, 2, 0xFE23},                     // group 4, w = 0x88
                    {0x341, 1, 0xFF}, {0x33B, 1, 0xFF},
                    {0x450, 1, 0xED}, {0x454, 1, 0xED},                       // 0xC0 | 0x2D
                    {0x164, 1, 0xD8}, {0x170, 1, 0xD8}}},                     // shared 0x18
      {.memFreq = 1, .fsbFreq = 2, .rankMask0 = 0x0, .population0 = 0,  .rankMask1 = 0x3, .population1 = 9,  .name = "channel 1 alone, population 9 at 533",
       .expected = {{0x450, 1, 0xFF}, {0x454, 1, 0xFF},                       // channel 0 untouched
                    {0x850, 1, 0xC9}, {0x854, 1, 0xC9},
                    {0x164, 1, 0xDB}, {0x168, 1, 0xDB}, {0x16C, 1, 0xDB}, {0x170, 1, 0xDB},
                    {0x744, 2, 0x0606}, {0x36D + 0x400, 1, 0xFF}, {0x770, 2, 0x0646},
                    {0x76F, 1, 0x40},                                         // group 1: s = 2 for 9
                    {0x769, 1, 0xCC}, {0x762, 2, 0xFF33}}},                   // w = 0xCC
      {.memFreq = 3, .fsbFreq = 2, .rankMask0 = 0x5, .population0 = 5,  .rankMask1 = 0x0, .population1 = 0,  .name = "population 5: group 1 selector 1 and w 0xAA",
       .expected = {{0x370, 2, 0x1A5A}, {0x36F, 1, 0x40}, {0x369, 1, 0xAA}, {0x362, 2, 0xFEAB},
                    {0x450, 1, 0xED}, {0x164, 1, 0xED}}},
      {.memFreq = 3, .fsbFreq = 2, .rankMask0 = 0x7, .population0 = 6,  .rankMask1 = 0x0, .population1 = 0,  .name = "population 6: group 1 selector 2 and w 0xCC",
       .expected = {{0x370, 2, 0x0686}, {0x36F, 1, 0x80}, {0x369, 1, 0xCC}}},
      {.memFreq = 1, .fsbFreq = 1, .rankMask0 = 0xF, .population0 = 10, .rankMask1 = 0xF, .population1 = 10, .name = "population 10 below 667: shared 0x2D, channel 0x09",
       .expected = {{0x450, 1, 0xC9}, {0x854, 1, 0xC9}, {0x16C, 1, 0xED}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DimmSet e(ForBuiltDimms(c.memFreq, c.fsbFreq, 2));
    e.config.rankMask[0] = c.rankMask0;
    e.config.population[0] = c.population0;
    e.config.rankMask[1] = c.rankMask1;
    e.config.population[1] = c.population1;
    PresetAllOnes(e);
    ControllerBoard b(e);
    sim::Board& board = b.board;
    // ASSERT ends the whole test, so after a run that did not return neither this case's registers
    // nor the later cases are checked.
    ASSERT_EQ(sim::RunOnBoard(board, [&] { ProgramPadTermination(&b.config); }).outcome,
              sim::Outcome::kReturned);
    for (const Reg& r : c.expected) {
      EXPECT_EQ(b.Mc(r.offset, r.width), r.value) << std::hex << "MC+0x" << r.offset;
    }
    // Compensation control: bit 27 cleared for an empty channel 0, bit 28 for channel 1; the
    // cycle has started (bit 0).
    const uint32_t control = b.Mc(0x130, 4);
    EXPECT_EQ((control >> 27) & 1, c.rankMask0 != 0 ? 1u : 0u);
    EXPECT_EQ((control >> 28) & 1, c.rankMask1 != 0 ? 1u : 0u);
    EXPECT_EQ(control & 1, 1u);
    EXPECT_EQ(b.Mc(0x17C, 1), 1u);
  }
}

// Without presets the read-modify-write steps start from 0, so set bits show instead of kept ones.
// The trace pins the order of the accesses, which final values cannot show.
TEST(PadTermination, AccessOrderOfAGroupAndTheCompensationStart) {
  DimmSet e(ForBuiltDimms(configs::kDdr800, configs::kBus800, configs::kCl5));  // class 1
  e.config.rankMask[0] = 0x1;
  e.config.population[0] = 1;
  ControllerBoard b(e);
  sim::Board& board = b.board;
  ASSERT_EQ(sim::RunOnBoard(board, [&] { ProgramPadTermination(&b.config); }).outcome,
            sim::Outcome::kReturned);
  // Port writes are filtered out, so the positions counted below refer to memory accesses alone.
  const std::vector<std::string> lines =
      test::TraceLines(board, [](const sim::TraceEntry& t) { return t.space == sim::Space::kMem; });
  ASSERT_GE(lines.size(), 12u);
  // Group 0 takes 12 accesses: two plain writes, then five read-then-write pairs.
  const std::vector<std::string> group0(lines.begin(), lines.begin() + 12);
  const std::vector<std::string> expectedGroup0 = {
      McLine('w', 16, 0x344, 0x1212),
      McLine('w', 8, 0x343, 0x00),
      // +0x29 is the high byte of the Y just written.
      McLine('r', 8, 0x345, 0x12),
      McLine('w', 8, 0x345, 0x12),
      McLine('r', 8, 0x341, 0x00),
      McLine('w', 8, 0x341, 0x80),
      McLine('r', 8, 0x33D, 0x00),
      McLine('w', 8, 0x33D, 0x66),
      McLine('r', 8, 0x33B, 0x00),
      McLine('w', 8, 0x33B, 0x02),
      McLine('r', 16, 0x336, 0x0000),
      McLine('w', 16, 0x336, 0x0198),
  };
  EXPECT_EQ(group0, expectedGroup0);
  // The trace ends with the compensation start. Going from 0x5854F600 to 0x4854F600 clears bit 28
  // and leaves bit 27 set, since channel 0 is populated. The write that sets bit 0 comes last,
  // after the control word is complete.
  const std::vector<std::string> tail(lines.end() - 11, lines.end());
  const std::vector<std::string> expectedTail = {
      McLine('w', 32, 0x138, 0x00025980), McLine('w', 32, 0x13C, 0x00025980),
      McLine('w', 32, 0x134, 0x32002607), McLine('w', 32, 0x130, 0x5854F600),
      McLine('r', 32, 0x130, 0x5854F600),  // channel 1 empty: clear bit 28
      McLine('w', 32, 0x130, 0x4854F600), McLine('w', 8, 0x17C, 0x01),
      McLine('r', 8, 0x130, 0x00),        McLine('w', 8, 0x130, 0x01),
  };
  // The tail holds 11 accesses and the expectation 9, so its first two are skipped.
  EXPECT_EQ(std::vector<std::string>(tail.begin() + 2, tail.end()), expectedTail);
}

TEST(SlewRates, ThresholdsOfTheCompensationDifference) {
  struct Case {
    uint8_t pullUp, pullDown;  // d = pullUp - pullDown
    uint16_t slew;             // 0: nothing written
  };
  // The pairs sit on both sides of each step: d of 26 and more gives 0x1120, 16 to 25 gives
  // 0x0B14, 11 to 15 gives 0x0508, and 10 or less, negative included, writes nothing.
  for (const Case c :
       {Case{36, 10, 0x1120}, Case{35, 10, 0x0B14}, Case{26, 10, 0x0B14}, Case{25, 10, 0x0508},
        Case{21, 10, 0x0508}, Case{20, 10, 0}, Case{5, 10, 0}, Case{63, 0, 0x1120}}) {
    SCOPED_TRACE(testing::Message() << "d = " << c.pullUp - c.pullDown);
    DimmSet e(configs::kDdr667Cl5Bus800);
    e.config.rankMask[0] = 0x1;
    e.config.population[0] = 1;
    e.config.rankMask[1] = 0x1;
    e.config.population[1] = 1;
    e.setup.compensation.pullUp = {c.pullUp, 30};  // channel 1: d = 8, never adjusted
    e.setup.compensation.pullDown = {c.pullDown, 22};
    ControllerBoard b(e);
    sim::Board& board = b.board;
    uint16_t before3EB = 0, before417 = 0;
    uint32_t busyReads = 0;
    ASSERT_EQ(sim::RunOnBoard(board,
                              [&] {
                                ProgramPadTermination(&b.config);
                                // Poked after the pad setup, so the starting bits are known
                                // whatever that call left here.
                                board.PokeMc(0x3EB, 2,
                                             0xFFFF);  // bits 1..0 of the +0x1F byte are kept
                                board.PokeMc(0x417, 2, 0xFFFE);
                                before3EB = static_cast<uint16_t>(board.PeekMc(0x3EB, 2));
                                before417 = static_cast<uint16_t>(board.PeekMc(0x417, 2));
                                while (Read8(MC(0x130)) & 1) ++busyReads;
                                // Runs after the loop above has seen bit 0 of the control register
                                // clear, which means the compensation cycle started by the pad
                                // setup has ended.
                                TuneSlewRates(&b.config);
                              })
                  .outcome,
              sim::Outcome::kReturned);
    EXPECT_EQ(busyReads, 3u);  // the wait ran and ended
    if (c.slew == 0) {
      EXPECT_EQ(b.Mc(0x3EB, 2), before3EB);
      EXPECT_EQ(b.Mc(0x417, 2), before417);
    } else {
      // The low byte keeps its bits 1..0 and takes the rest from the slew value: for 0x1120 the
      // word becomes 0x1123 here, and 0x1122 at 0x417, where the poked 0xFFFE has bit 0 clear.
      EXPECT_EQ(b.Mc(0x3EB, 2), 0x03u | c.slew);
      EXPECT_EQ(b.Mc(0x417, 2), 0x02u | c.slew);
    }
    EXPECT_EQ(b.Mc(0x7EB, 1), 0x02u);  // channel 1's group 4 only as the pad setup left it
    EXPECT_EQ(b.Mc(0x130, 1) & 0x83, 0x82u);
  }
}

// The indexes have to be checked before the first register write, so that a refused setup leaves
// the pads untouched rather than half programmed.
TEST(PadTermination, IndexesWithoutATableRowStopBeforeAnyAccess) {
  struct Case {
    const char* name;
    uint8_t memFreq, fsbFreq, population;
    uint8_t code;
  };
  for (const Case c : {Case{"400 MT/s", 0, 2, 1, 0x40}, Case{"1066 MT/s", 4, 2, 1, 0x40},
                       Case{"bus index 4", 2, 4, 1, 0xE9},
                       Case{"dual-rank x16 in the second slot", 2, 2, 16, 0x70}}) {
    SCOPED_TRACE(c.name);
    DimmSet e(ForBuiltDimms(c.memFreq, c.fsbFreq, 2));
    e.config.rankMask[0] = 0x4;
    // 16 is one past the largest four-bit code: a dual-rank x16 DIMM has code 4, and the second
    // slot multiplies it by four.
    e.config.population[0] = c.population;
    ControllerBoard b(e);
    sim::Board& board = b.board;
    EXPECT_EQ(sim::RunOnBoard(board, [&] { ProgramPadTermination(&b.config); }).outcome,
              sim::Outcome::kFatal);
    EXPECT_EQ(board.fatalCode, c.code);
    EXPECT_EQ(board.accessCount, 1u);  // only the fatal code on port 0x80
  }
}

}  // namespace
