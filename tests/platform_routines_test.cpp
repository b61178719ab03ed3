// The routines that sit directly on the platform primitives.
#include <gtest/gtest.h>

#include "core/platform_routines.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

TEST(PlatformRoutines, FatalStopShowsReasonAndHalts) {
  sim::Board board;
  const sim::RunResult run = sim::RunOnBoard(board, [] {
    FatalStop(0x40);
    PostCode(0x99);  // never reached
  });
  EXPECT_EQ(run.outcome, sim::Outcome::kFatal);
  EXPECT_EQ(board.fatalCode, 0x40);
  // The reason goes into the low byte and 0xEE into the high byte of one 16-bit write, so 0x40
  // appears on port 0x80 as 0xEE40.
  EXPECT_EQ(board.Peek(sim::Space::kIo, 0x80, 2), 0xEE40u);
  EXPECT_EQ(test::TraceLines(board, [](const sim::TraceEntry&) { return true; }),
            std::vector<std::string>{"io w16 0x0080 0xee40  # POST"});
}

TEST(PlatformRoutines, FullResetSetsD31F0AcBit20OnlyOnNonZeroRevision) {
  struct Case {
    uint8_t revision;
    std::vector<std::string> expected;
  };
  // The read-modify-write changes bit 20 alone: 0x12045678 becomes 0x12145678. With revision 0 the
  // register at 0xAC is not even read.
  const Case cases[] = {
      {0x00, {"mem r8 0xe00f8008 0x00  # D31F0+0x08", "io w8 0x0cf9 0x0e  # reset control"}},
      {0x02,
       {"mem r8 0xe00f8008 0x02  # D31F0+0x08", "mem r32 0xe00f80ac 0x12045678  # D31F0+0xAC",
        "mem w32 0xe00f80ac 0x12145678  # D31F0+0xAC", "io w8 0x0cf9 0x0e  # reset control"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.revision);
    sim::Board board;
    board.ignoreResets = true;  // FullReset returns, as on a board that ignores the write
    board.Poke(sim::Space::kMem, D31F0(0x08), 1, c.revision);
    board.Poke(sim::Space::kMem, D31F0(0xAC), 4, 0x12045678);
    const sim::RunResult run = sim::RunOnBoard(board, [] { FullReset(); });
    EXPECT_EQ(run.outcome, sim::Outcome::kReturned);
    EXPECT_EQ(test::TraceLines(board, [](const sim::TraceEntry&) { return true; }), c.expected);
  }
}

TEST(PlatformRoutines, FullResetEndsTheRunAsAReset) {
  sim::Board board;
  const sim::RunResult run = sim::RunOnBoard(board, [] {
    // Without ignoreResets the write of 0x0E ends the run, so the post code after it is not
    // reached.
    FullReset();
    PostCode(0x99);
  });
  EXPECT_EQ(run.outcome, sim::Outcome::kReset);
  EXPECT_EQ(board.resetValue, 0x0E);
  EXPECT_TRUE(board.postCodes.empty());
}

TEST(PlatformRoutines, NoMemoryHaltBeepsKeepingPort61Bits) {
  sim::Board board;
  board.Poke(sim::Space::kIo, 0x61, 1, 0x30);
  // Mode 0xB6 sets timer 2 to a square wave with the divisor sent low byte first: 0x33 then 0x05
  // is 0x0533, or 1331. The timer's 1.193 MHz clock divided by that gives a tone near 896 Hz.
  const sim::RunResult run = sim::RunOnBoard(board, [] { NoMemoryHalt(); });
  EXPECT_EQ(run.outcome, sim::Outcome::kNoMemory);
  // Bits 0 and 1 gate timer 2 and switch the speaker on; OR-ing them into 0x30 gives 0x33.
  EXPECT_EQ(board.Peek(sim::Space::kIo, 0x61, 1), 0x33u);
  EXPECT_EQ(
      test::TraceLines(board, [](const sim::TraceEntry&) { return true; }),
      (std::vector<std::string>{"io w8 0x0080 0xe8  # POST", "io w8 0x0043 0xb6  # timer mode",
                                "io w8 0x0042 0x33  # timer 2", "io w8 0x0042 0x05  # timer 2",
                                "io r8 0x0061 0x30  # speaker and delay",
                                "io w8 0x0061 0x33  # speaker and delay"}));
}

// The bus access is the delay, so the trace has to hold exactly one read; an extra or missing one
// would change its length.
TEST(PlatformRoutines, IoDelayIsOneReadOfPort61) {
  sim::Board board;
  sim::RunOnBoard(board, [] { IoDelay(); });
  EXPECT_EQ(test::TraceLines(board, [](const sim::TraceEntry&) { return true; }),
            std::vector<std::string>{"io r8 0x0061 0x00  # speaker and delay"});
}

}  // namespace
