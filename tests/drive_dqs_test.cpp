// Channel drive strength and DQS settings.
#include <gtest/gtest.h>

#include "dram/dram.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"

namespace {

using configs::ForBuiltDimms;
using test::ControllerBoard;
using test::DimmSet;

// Runs the drive-strength step and the DQS step separately on a simulated board and checks the
// register values they leave. Each test fills a DimmSet with rates, rank masks and populations,
// and the board is then built from it, so configuration and presets must be complete before that
// point. Registers preset to non-zero values show which bits a step clears and which it keeps.
// Rates, populations or bus indexes outside the tables are expected to end in a fatal stop with a
// specific code.
struct Reg {
  uint32_t offset;
  uint32_t mask;  // bits compared
  // Compared with the register after masking, so a bit set here outside the mask could never
  // match.
  uint32_t value;
};

TEST(DriveStrength, TableRowsAndOverlays) {
  struct Case {
    // population packs two bits per slot, 1 for a single-rank DIMM and 2 for a dual-rank one: 10
    // is 2 in both slots, 6 is dual-rank then single-rank, and 4 is a single-rank DIMM in the
    // second slot alone.
    uint8_t memFreq, casLatency, singleDimm, hbRevision, population;
    const char* name;
    std::vector<Reg> expected = {};  // on channel 0, from all-ones registers
  };
  // clang-format off
  const Case cases[] = {
      {.memFreq = 3, .casLatency = 3, .singleDimm = 0, .hbRevision = 3, .population = 10, .name = "800 MT/s CL6, population 10",
       .expected = {{0x298, 0xFFFFFFFF, 0x19301414}, {0x29C, 0xFFFFFFFF, 0x00462200},
                    {0x260, 0x0000C000, 0}, {0x2C0, 0x3, 0}}},
      {.memFreq = 1, .casLatency = 1, .singleDimm = 1, .hbRevision = 0, .population = 1,  .name = "single DIMM 533 CL4, revision 0",
       .expected = {{0x298, 0xFFFFFFFF, 0x08A00001}, {0x29C, 0xFFFFFFFF, 0x00222200},
                    {0x260, 0x0000C000, 0x4000}, {0x2C0, 0x3, 2}}},
      {.memFreq = 1, .casLatency = 1, .singleDimm = 1, .hbRevision = 3, .population = 1,  .name = "single DIMM 533 CL4, revision 3",
       .expected = {{0x298, 0xFFFFFFFF, 0x10A00001}, {0x260, 0x0000C000, 0x4000}, {0x2C0, 0x3, 3}}},
      {.memFreq = 1, .casLatency = 2, .singleDimm = 0, .hbRevision = 3, .population = 6,  .name = "533 MT/s CL5 has no row: loaded fields cleared",
       .expected = {{0x298, 0xFFFFFFFF, 0x00001435}, {0x29C, 0xFFFFFFFF, 0}, {0x260, 0x0000C000, 0},
                    {0x2C0, 0x3, 0}}},
      {.memFreq = 2, .casLatency = 1, .singleDimm = 0, .hbRevision = 3, .population = 4,  .name = "667 MT/s CL4, lone DIMM in the second slot",
       .expected = {{0x298, 0xFFFFFFFF, 0x10B00040}, {0x29C, 0xFFFFFFFF, 0x00222200},
                    {0x2C0, 0x3, 3}}},
      {.memFreq = 2, .casLatency = 2, .singleDimm = 0, .hbRevision = 3, .population = 1,  .name = "fixed bits of MC+0x260 and MC+0x264",
       .expected = {{0x260, 0x070F3C00, 0x03060C00}, {0x264, 0xFF, 0xFF}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DimmSet e(ForBuiltDimms(c.memFreq, 2, c.casLatency));
    e.config.singleDimmMode = c.singleDimm;
    // The mask stays 0x1 even for population 10. It marks channel 0 as in use, while the
    // population field is what varies between the cases.
    e.config.rankMask[0] = 0x1;
    e.config.population[0] = c.population;
    // Starting from ones makes a cleared field visible. MC+0x264 is not in this list, so the 0xFF
    // expected in its low byte cannot be left over from a preset.
    for (uint32_t off : {0x298u, 0x29Cu, 0x260u, 0x2C0u}) {
      e.setup.presets.push_back({sim::Space::kMem, MC(off), 4, 0xFFFFFFFF});
    }
    ControllerBoard b(e);
    sim::Board& board = b.board;
    // The revision matters in single-DIMM mode: with otherwise equal inputs, revision 0 expects
    // 0x08A00001 in MC+0x298 and revision 3 expects 0x10A00001.
    board.Poke(sim::Space::kMem, HB(0x08), 1, c.hbRevision);
    ASSERT_EQ(sim::RunOnBoard(board, [&] { ProgramDriveStrength(&b.config); }).outcome,
              sim::Outcome::kReturned);
    for (const Reg& r : c.expected) {
      EXPECT_EQ(b.Mc(r.offset, 4) & r.mask, r.value) << std::hex << "MC+0x" << r.offset;
    }
    // The revision byte is read only in single-DIMM mode, once per populated channel.
    const auto hbReads = test::TraceLines(board, [](const sim::TraceEntry& t) {
      return !t.write && t.space == sim::Space::kMem && t.address == HB(0x08);
    });
    EXPECT_EQ(hbReads.size(), c.singleDimm ? 1u : 0u);
    // Channel 1's registers lie 0x400 above channel 0's, so this is its counterpart of MC+0x298.
    // It had no preset and must still read 0.
    EXPECT_EQ(b.Mc(0x698, 4), 0u);  // channel 1 has no ranks
  }
}

TEST(DriveStrength, IndexesWithoutATableRowStopBeforeAnyAccess) {
  struct Case {
    const char* name;
    uint8_t memFreq, population;
    // The fatal code tells the causes apart: 0x40 for a memory rate without a row, 0x70 for a
    // population past the table.
    uint8_t code;
  };
  for (const Case c : {Case{"400 MT/s", 0, 1, 0x40}, Case{"1066 MT/s", 4, 1, 0x40},
                       Case{"population 17", 2, 17, 0x70}}) {
    SCOPED_TRACE(c.name);
    DimmSet e(ForBuiltDimms(c.memFreq, 2, 2));
    e.config.rankMask[1] = 0x1;
    e.config.population[1] = c.population;
    ControllerBoard b(e);
    sim::Board& board = b.board;
    EXPECT_EQ(sim::RunOnBoard(board, [&] { ProgramDriveStrength(&b.config); }).outcome,
              sim::Outcome::kFatal);
    EXPECT_EQ(board.fatalCode, c.code);
    // A single register read-modify-write would already take two accesses, so a count of one shows
    // that the index check comes before the programming.
    EXPECT_EQ(board.accessCount, 1u);
  }
}

TEST(DqsSettings, TableValuesAndNormalOperation) {
  struct Case {
    const char* name;
    uint8_t fsbFreq, memFreq, singleDimm;
    uint32_t field0, field1;  // bits 19..8 of MC+0x274 / MC+0x674
  };
  for (const Case c :
       {Case{"1066 bus, 667: channel 1's B one less", 0, 2, 0, 0x888, 0x887},
        Case{"1066 bus, 533", 0, 1, 1, 0x8A9, 0x8A9}, Case{"800 bus, 800", 2, 3, 0, 0x864, 0x864},
        Case{"533 bus, 533", 1, 1, 0, 0x864, 0x864}}) {
    SCOPED_TRACE(c.name);
    DimmSet e(ForBuiltDimms(c.memFreq, c.fsbFreq, 2));
    e.config.singleDimmMode = c.singleDimm;
    e.config.rankMask[0] = 0x1;
    e.config.rankMask[1] = 0x1;
    for (uint32_t ch = 0; ch < 2; ++ch) {
      e.setup.presets.push_back({sim::Space::kMem, MCch(ch, 0x274), 4, 0xFFFFFFFF});
      // The command type is in bits 3:1. 0xD9 holds 4 there, and changing it to 7 gives 0xDF with
      // the other bits kept.
      e.setup.presets.push_back({sim::Space::kMem, MCch(ch, 0x271), 1, 0xD9});
    }
    ControllerBoard b(e);
    sim::Board& board = b.board;
    ASSERT_EQ(sim::RunOnBoard(board, [&] { ProgramDqsSettings(&b.config); }).outcome,
              sim::Outcome::kReturned);
    // In the first case the whole register ends as 0xFFF8887F, and shifting out the low byte and
    // masking leaves 0x888.
    EXPECT_EQ((b.Mc(0x274, 4) >> 8) & 0xFFF, c.field0);
    EXPECT_EQ((b.Mc(0x674, 4) >> 8) & 0xFFF, c.field1);
    for (uint32_t base : {0u, 0x400u}) {
      EXPECT_EQ(b.Mc(base + 0x274, 4) & 0xFFF000FF, 0xFFF0007Fu);  // bit 7 cleared, rest kept
      EXPECT_EQ(b.Mc(base + 0x271, 1), 0xDFu);                     // EMRS(1) -> type 7
      EXPECT_EQ(b.Mc(base + 0x26C, 1), 0x01u);
      EXPECT_EQ(b.Mc(base + 0x27C, 4), 0x100u);
      EXPECT_EQ(b.Mc(base + 0x292, 1), 0xF2u);
      EXPECT_EQ(b.Mc(base + 0x246, 1), c.singleDimm ? 0x02u : 0u);
      EXPECT_EQ(b.Mc(base + 0x268, 4), 0xC0000000u);
    }
    // Channel 0's MC+0x274 is read back for both channels.
    const auto reads = test::TraceLines(board, [](const sim::TraceEntry& t) {
      return !t.write && t.width == 4 && t.address == MC(0x274);
    });
    EXPECT_EQ(reads.size(), 3u);  // channel 0's read-modify-write, then a read-back per channel
  }
}

TEST(DqsSettings, AnEmptyChannelKeepsItsCommandRegister) {
  DimmSet e(configs::kDdr667Cl5Bus800);
  e.config.rankMask[1] = 0x3;
  // This value also holds type 4. Had the step treated channel 0 as populated, the type would
  // become 7 and the byte 0x1F.
  e.setup.presets.push_back({sim::Space::kMem, MC(0x271), 1, 0x19});
  ControllerBoard b(e);
  sim::Board& board = b.board;
  ASSERT_EQ(sim::RunOnBoard(board, [&] { ProgramDqsSettings(&b.config); }).outcome,
            sim::Outcome::kReturned);
  EXPECT_EQ(b.Mc(0x271, 1), 0x19u);
  // Channel 1 had no preset, so type 7 in bits 3:1 stands alone: 7 << 1 is 0x0E.
  EXPECT_EQ(b.Mc(0x671, 1), 0x0Eu);
}

TEST(DqsSettings, BusIndexWithoutARowStops) {
  DimmSet e(ForBuiltDimms(configs::kDdr667, configs::kBus1333, configs::kCl5));
  // With a rank present on channel 0, the stop cannot be put down to an empty configuration.
  e.config.rankMask[0] = 0x1;
  ControllerBoard b(e);
  sim::Board& board = b.board;
  EXPECT_EQ(sim::RunOnBoard(board, [&] { ProgramDqsSettings(&b.config); }).outcome,
            sim::Outcome::kFatal);
  EXPECT_EQ(board.fatalCode, 0xE9);
  EXPECT_EQ(board.accessCount, 1u);
}

}  // namespace
