// The strobe model latches every lane's level at a data read; what a later write to a lane
// register changes must not reach back into what the read latched.
#include <gtest/gtest.h>

#include <functional>

#include "platform/platform.h"
#include "test_support.h"

namespace {

// Lane 0's strobe level after `reads` data reads of rank 0 with its lane register selecting fine
// field `select`, and `rewrite` written to the select between the last read and the status read
// when it is not negative. Fine field 0 is 0 (still in the preamble: low), field 1 is 15 (in the
// burst: high).
// `inject`, when given, runs on the strobe model right after the first read.
uint32_t LaneLevel(uint32_t select, int rewrite, int reads,
                   const std::function<void(sim::Board&, sim::DataStrobeModel&)>& inject = {}) {
  sim::Board board;
  const sim::Devices devices = test::Prepare(board, sim::DefaultBoardSetup());
  board.ApplyPresets({sim::ControllerWindowPreset()});
  board.PokeMc(0xC00, 4, 0x20);      // 667 MT/s on the 1066 MT/s bus
  board.PokeMc(0x248, 4, 7u << 16);  // coarse 7: lane 0's preamble starts 1.5 ns later
  board.PokeMc(0x52C, 2, 0x00F0);
  board.PokeMc(0x5C4, 4, select << 12);
  uint32_t level = 0;
  sim::RunOnBoard(board, [&] {
    Write8(MC(0x271), 0x0E);  // normal operation: reads are data reads
    for (int i = 0; i < reads; ++i) {
      Discard32(0x00000000);
      if (i == 0 && inject) inject(board, *devices.strobes);
    }
    if (rewrite >= 0) Write32(MC(0x5C4), static_cast<uint32_t>(rewrite) << 12);
    level = Read8(MC(0x5CC)) & 0x40;
  });
  return level;
}

TEST(StrobeLatch, ALaneRegisterWrittenAfterTheReadDoesNotChangeTheLatchedLevel) {
  EXPECT_EQ(LaneLevel(0, -1, 1), 0u);
  EXPECT_EQ(LaneLevel(0, 1, 1), 0u);      // field 1 chosen after the read: the read's level
  EXPECT_EQ(LaneLevel(1, -1, 2), 0x40u);  // chosen before the read, field 1 is high
}

TEST(StrobeLatch, AStrobeChangedAfterTheReadShowsFromTheNextReadOn) {
  // Lane 0 is low at the read (field 0, in the preamble); a stuck-high fault or a strobe that
  // arrives 1.8 ns earlier (field 0 then falls in the burst's first high phase) comes too late
  // for the read that was taken.
  const auto stuck = [](sim::Board& b, sim::DataStrobeModel& s) {
    s.SetFault(b, 0, 0, sim::StrobeFault::kStuckHigh);
  };
  const auto early = [](sim::Board& b, sim::DataStrobeModel& s) { s.SetArrival(b, 0, 0, -300); };
  EXPECT_EQ(LaneLevel(0, -1, 1, stuck), 0u);
  EXPECT_EQ(LaneLevel(0, -1, 1, early), 0u);
  // A second read sees them.
  EXPECT_EQ(LaneLevel(0, -1, 2, stuck), 0x40u);
  EXPECT_EQ(LaneLevel(0, -1, 2, early), 0x40u);
}

}  // namespace
