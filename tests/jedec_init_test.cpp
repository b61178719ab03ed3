// The JEDEC power-up sequence, as the board's DRAM decodes it (sim/models/dram_command_checker.h).
#include <gtest/gtest.h>

#include "dram/dram.h"
#include "platform/platform.h"
#include "sim/models/dram_command_checker.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"

namespace {

using configs::ForBuiltDimms;
using test::ControllerBoard;
using test::DimmSet;
using test::McLine;

// The board must have been built with a DramCommandModel, as the cast result is dereferenced
// directly. The reference points into the board, so it must not outlive it.
const sim::DramCommandModel& Dram(const sim::Board& board) {
  return *dynamic_cast<const sim::DramCommandModel*>(board.DramModel());
}

// A DDR2 command reaches a rank through a dummy read whose address carries the mode bits, so the
// ordered read addresses are the command sequence. The kPciConfigBase bound keeps register reads
// out of the list.
std::vector<uint32_t> DramReads(const sim::Board& board) {
  std::vector<uint32_t> reads;
  for (const sim::TraceEntry& t : board.trace.entries) {
    if (t.event == 0 && t.space == sim::Space::kMem && !t.write && t.address < kPciConfigBase) {
      EXPECT_EQ(t.width, 4);
      reads.push_back(t.address);
    }
  }
  return reads;
}

// The lambda holds b by reference and the init works on b.config, so changes to the DimmSet must
// be made before the board is built from it.
sim::RunResult RunJedec(ControllerBoard& b) {
  return b.Run([&b] { RunJedecInit(&b.config); });
}

TEST(JedecInit, CommandAndAddressSequenceOfARank) {
  // Rank 4 (slot 2), CL5, tWR 5 at 667 MT/s: a lone single-rank DIMM terminates at 75 ohm.
  DimmSet e(configs::kDdr667Cl5Bus800);
  e.AddDimm(2, false);
  // Presetting bits 7, 6 and 0 makes their survival visible: every expected write below is 0xC1
  // with command bits added, such as 0xC1 | 0x02 = 0xC3 for NOP.
  e.setup.presets.push_back({sim::Space::kMem, MC(0x671), 1, 0xC1});
  ControllerBoard b(e);
  ASSERT_EQ(RunJedec(b).outcome, sim::Outcome::kReturned);
  // Rank 4 starts at 4 * 0x08000000, and mode bits sit three places up in the offset. For MRS,
  // 0x4AD8 >> 3 = 0x95B: burst length 8 in bits 2..0, CL 5 in bits 6..4, DLL reset in bit 8, and 4
  // in bits 11..9 for a write recovery of 5. The second MRS, 0x42D8, differs only in the cleared
  // DLL bit.
  const std::vector<uint32_t> expected = {
      0x20000000, 0x20000000, 0x20000000, 0x20000000,  // NOP, PREA, EMRS(2), EMRS(3)
      0x20000020,                                      // EMRS(1), Rtt 75
      0x20004AD8,                                      // MRS, DLL reset
      0x20000000, 0x20000000, 0x20000000,              // PREA, REF, REF
      0x200042D8,                                      // MRS
      0x20001C20, 0x20000020,                          // OCD default, OCD exit
  };
  EXPECT_EQ(DramReads(b.board), expected);
  // Command register writes: bits 7, 6 and 0 kept; channel 0's register never touched.
  const std::vector<std::string> writes = test::TraceLines(b.board, [](const sim::TraceEntry& t) {
    return t.write && t.space == sim::Space::kMem && t.address >= kMcBase;
  });
  // Ten writes serve twelve reads: the second REF and the OCD exit reuse the command bits already
  // in the register, so each is only another read.
  const std::vector<std::string> expectedWrites = {
      McLine('w', 8, 0x671, 0xC3), McLine('w', 8, 0x671, 0xC5), McLine('w', 8, 0x671, 0xE9),
      McLine('w', 8, 0x671, 0xF9), McLine('w', 8, 0x671, 0xD9), McLine('w', 8, 0x671, 0xC7),
      McLine('w', 8, 0x671, 0xC5), McLine('w', 8, 0x671, 0xCD), McLine('w', 8, 0x671, 0xC7),
      McLine('w', 8, 0x671, 0xD9),
  };
  EXPECT_EQ(writes, expectedWrites);
  const sim::DramCommandModel& dram = Dram(b.board);
  EXPECT_TRUE(dram.rank(4).complete);
  // The streamed front() is evaluated only when the expectation fails, that is when the list has
  // an entry.
  EXPECT_TRUE(dram.Violations(4).empty()) << dram.Violations(4).front();
  std::string line;
  for (const sim::DramCommand& c : dram.rank(4).commands) line += sim::DescribeDramCommand(c) + " ";
  EXPECT_EQ(line,
            "NOP PREA EMRS2 EMRS3 EMRS1[Rtt75] MRS[BL8 CL5 WR5 DLLrst] PREA REF REF "
            "MRS[BL8 CL5 WR5] EMRS1[Rtt75 OCDdef] EMRS1[Rtt75] ");
}

// Termination shows in two offset bits of EMRS(1): 0x020 alone is 75 ohm, 0x200 alone 150 ohm,
// both (0x220) 50 ohm, and neither leaves the rank unterminated.
TEST(JedecInit, TerminationOffsetsOfEachRank) {
  struct Case {
    uint8_t memFreq;
    bool firstDual, secondDual;
    const char* name;
    uint8_t firstWidth = 8;
    std::vector<uint32_t> emrs1 = {};  // first EMRS(1) read of each initialised rank
    std::vector<uint32_t> ocd = {};    // OCD-default read of each
  };
  // clang-format off
  const Case cases[] = {
      {.memFreq = 1, .firstDual = true,  .secondDual = false, .name = "population 6 at 533",
       .emrs1 = {0x00000200, 0x08000200, 0x10000020},
       .ocd = {0x00001E00, 0x08001E00, 0x10001C20}},
      {.memFreq = 3, .firstDual = true,  .secondDual = false, .name = "population 6 at 800",
       .emrs1 = {0x00000220, 0x08000220, 0x10000220},
       .ocd = {0x00001E20, 0x08001E20, 0x10001E20}},
      {.memFreq = 1, .firstDual = false, .secondDual = true,  .name = "population 9 at 533",
       .emrs1 = {0x00000020, 0x10000200, 0x18000200},
       .ocd = {0x00001C20, 0x10001E00, 0x18001E00}},
      {.memFreq = 2, .firstDual = false, .secondDual = false, .name = "population 5 at 667",
       .emrs1 = {0x00000220, 0x10000220},
       .ocd = {0x00001E20, 0x10001E20}},
      // A dual-rank x16 module (slot value 4) in the first slot reads the row of "second slot
      // single-rank x8": its own ranks are left unterminated, its partner's rank 2 at 75 ohm.
      {.memFreq = 1, .firstDual = true,  .secondDual = false, .name = "population 4 at 533",
       .firstWidth = 16,
       .emrs1 = {0x00000000, 0x08000000, 0x10000020},
       .ocd = {0x00001C00, 0x08001C00, 0x10001C20}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DimmSet e(ForBuiltDimms(c.memFreq, 2, 1));
    e.AddDimm(0, c.firstDual, {.deviceWidth = c.firstWidth});
    e.AddDimm(1, c.secondDual);
    ControllerBoard b(e);
    ASSERT_EQ(RunJedec(b).outcome, sim::Outcome::kReturned);
    const std::vector<uint32_t> reads = DramReads(b.board);
    // Each rank takes twelve reads, so this size check also keeps the indexing below in bounds.
    ASSERT_EQ(reads.size(), 12 * c.emrs1.size());
    for (size_t i = 0; i < c.emrs1.size(); ++i) {
      // Within a rank's block, read 4 is the first EMRS(1), read 10 the OCD default and read 11
      // the OCD exit. The default adds 0x1C00 to the termination, as in 0x08000200 to 0x08001E00,
      // and the exit must restore the first value.
      EXPECT_EQ(reads[12 * i + 4], c.emrs1[i]);
      EXPECT_EQ(reads[12 * i + 10], c.ocd[i]);
      EXPECT_EQ(reads[12 * i + 11], c.emrs1[i]);
    }
    for (int r = 0; r < 4; ++r) {
      EXPECT_TRUE(Dram(b.board).Violations(r).empty()) << "rank " << r;
    }
  }
}

TEST(JedecInit, WhichRanksAreInitialised) {
  struct Case {
    const char* name;
    std::function<void(DimmSet&)> fill;
    std::vector<uint32_t> rankBases;  // in order
  };
  const Case cases[] = {
      {"no rank", [](DimmSet&) {}, {}},
      {"single-rank DIMM in slot 1 with rankPresent[3] set",
       [](DimmSet& e) {
         e.AddDimm(1, false);
         // The flag alone must not bring up rank 3: the DIMM is single-rank, so only rank 2 at
         // 0x10000000 is expected.
         e.config.rankPresent[3] = 1;
       },
       {0x10000000}},
      {"channel 0 before channel 1, ascending ranks",
       [](DimmSet& e) {
         // Slot 3 is added first to show that the order follows rank numbers, not the order of
         // adding.
         e.AddDimm(3, true);
         e.AddDimm(0, false);
       },
       {0x00000000, 0x30000000, 0x38000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DimmSet e(configs::kDdr667Cl5Bus800);
    c.fill(e);
    ControllerBoard b(e);
    ASSERT_EQ(RunJedec(b).outcome, sim::Outcome::kReturned);
    const std::vector<uint32_t> reads = DramReads(b.board);
    ASSERT_EQ(reads.size(), 12 * c.rankBases.size());
    // The first read of a block is the NOP at offset 0, so its address is the rank's base.
    for (size_t i = 0; i < c.rankBases.size(); ++i) EXPECT_EQ(reads[12 * i], c.rankBases[i]);
    if (c.rankBases.empty()) {
      // With no rank to initialise, not even a controller register may be accessed.
      EXPECT_EQ(b.board.accessCount, 0u);
    }
    for (int r = 0; r < 8; ++r) EXPECT_TRUE(Dram(b.board).Violations(r).empty()) << r;
  }
}

// CL7 is met only when the first MRS is due, after NOP, PREA, EMRS(2), EMRS(3) and EMRS(1), hence
// five reads. The other two records stop before the first DRAM read.
TEST(JedecInit, RecordsItCannotServeStop) {
  struct Case {
    const char* name;
    uint8_t memFreq, casLatency, population;
    uint8_t code;
    size_t readsBefore;  // DRAM reads made before the stop
  };
  for (const Case c : {Case{"CL7", 2, 4, 1, 0xE5, 5}, Case{"1066 MT/s", 4, 2, 1, 0x40, 0},
                       Case{"population 16", 2, 2, 16, 0x70, 0}}) {
    SCOPED_TRACE(c.name);
    DimmSet e(ForBuiltDimms(c.memFreq, 2, c.casLatency));
    e.AddDimm(0, false);
    // Set after AddDimm, so that the case's value is the one the init sees.
    e.config.population[0] = c.population;
    ControllerBoard b(e);
    EXPECT_EQ(RunJedec(b).outcome, sim::Outcome::kFatal);
    EXPECT_EQ(b.board.fatalCode, c.code);
    EXPECT_EQ(DramReads(b.board).size(), c.readsBefore);
  }
}

// The DRAM's own checks: each mutation of an otherwise correct boot shows as a violation.
TEST(DramCommands, ViolationsOfTheDimmAndTheStandard) {
  struct Case {
    const char* name;
    std::function<void(DimmSet&)> mutate;
    std::string violation;  // a part of the expected text
  };
  const Case cases[] = {
      {"CAS latency the DIMM does not list", [](DimmSet& e) { e.config.casLatency = 3; },
       "does not list CAS latency 6"},
      {"write recovery too short at 800 MT/s",
       [](DimmSet& e) {
         // At 667 MT/s the same 5 clocks last 15 ns, so the raised frequency is what makes the
         // recovery too short.
         e.config.memFreq = 3;
         e.config.twr = 5;  // 12.5 ns < 15 ns
       },
       "shorter than the DIMM's tWR"},
      {"50 ohm on a DIMM without it",
       [](DimmSet& e) {
         // A second single-rank DIMM at 667 MT/s makes the init choose 50 ohm (offset 0x220),
         // which this module's SPD does not offer.
         sim::SpdFields f;
         f.attributes = 0x01;
         e.AddDimm(1, false, f);
       },
       "50 ohm termination on a DIMM that does not list it"},
      {"the missing second rank of a single-rank DIMM",
       [](DimmSet& e) {
         // Both fields are needed, since rankPresent alone does not get a single-rank DIMM's
         // second rank initialised.
         e.config.dimmDualRank[0] = 1;
         e.config.rankPresent[1] = 1;
       },
       "missing second rank"},
      {"a slot without a DIMM",
       [](DimmSet& e) {
         // Rank 2 is the first rank of slot 1, and population 5 is the code for two single-rank
         // DIMMs.
         e.config.rankPresent[2] = 1;
         e.config.population[0] = 5;
       },
       "slot 1 holds no DIMM"},
      {"burst length 8 not listed",
       [](DimmSet& e) {
         sim::SpdFields f;
         f.burstLengths = 0x04;
         e.setup.spd[0] = sim::BuildSpd(f);
       },
       "does not list burst length 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DimmSet e(configs::kDdr667Cl5Bus800);
    e.AddDimm(0, false);
    // Mutations come after the DIMM in slot 0 is added and before the board is built, so they can
    // override its record or SPD.
    c.mutate(e);
    ControllerBoard b(e);
    // The init itself still returns normally; only the DRAM model notices the mismatch.
    ASSERT_EQ(RunJedec(b).outcome, sim::Outcome::kReturned);
    std::string all;
    // All ranks are gathered because the offending one varies, for example rank 1 for the missing
    // second rank and rank 2 for the empty slot.
    for (int r = 0; r < 8; ++r) {
      for (const std::string& v : Dram(b.board).Violations(r)) all += v + "\n";
    }
    EXPECT_NE(all.find(c.violation), std::string::npos) << all;
  }
}

// These cases bypass RunJedecInit and issue commands by hand, to reach orders that the init does
// not produce.
TEST(DramCommands, OrderViolations) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, uint32_t>> commands;  // command bits, rank-0 offset
    std::string violation;
  };
  const Case cases[] = {
      {"precharge before NOP", {{0x04, 0}}, "PREA where NOP was expected"},
      {"one refresh only",
       {{0x02, 0},
        {0x04, 0},
        {0x28, 0},
        {0x38, 0},
        {0x18, 0x20},
        {0x06, 0x4AD8},
        {0x04, 0},
        {0x0C, 0},
        {0x06, 0x42D8}},
       "after 1 auto refreshes"},
      {"unfinished", {{0x02, 0}, {0x04, 0}}, "incomplete: EMRS(2) expected next"},
      {"no command in bits 5..1", {{0x0A, 0}}, "carry no DDR2 command"},
      {"EMRS(3) not zero", {{0x02, 0}, {0x04, 0}, {0x28, 0}, {0x38, 0x8}}, "must be 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DimmSet e(configs::kDdr667Cl5Bus800);
    e.AddDimm(0, false);
    ControllerBoard b(e);
    sim::Board& board = b.board;
    sim::RunOnBoard(board, [&] {
      for (const auto& [bits, offset] : c.commands) {
        // The command bits must be in place before the read that sends them. Mask 0x3E limits the
        // change to bits 5..1, and 0x271 is channel 0's counterpart of 0x671. Rank 0 starts at
        // address 0, so the offset is the whole address.
        Modify8(MC(0x271), 0x3E, bits);
        Discard32(offset);
      }
    });
    std::string all;
    for (const std::string& v : Dram(board).Violations(0)) all += v + "\n";
    EXPECT_NE(all.find(c.violation), std::string::npos) << all;
  }
}

}  // namespace
