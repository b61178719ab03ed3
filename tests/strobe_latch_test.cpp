// The strobe model latches every lane's level at a data read; what a later write to a lane
// register changes must not reach back into what the read latched.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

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

// A power-on brings the strobes back to a new board's: the jitter cycle starts again at -J and a
// level the last read latched, not yet looked at, is dropped with the status bytes' contents.
// Lane 0 samples right at its strobe's first rising edge (coarse 7 and two quarters: x = 0), so
// the three jitter steps read low, high, high.
TEST(StrobeLatch, APowerOnRestartsTheJitterAndDropsTheLatch) {
  sim::Board board;
  test::Prepare(board, sim::DefaultBoardSetup());
  std::vector<uint32_t> levels;
  const auto sample = [&](bool statusFirst, int reads, bool readLast) {
    board.ApplyPresets({sim::ControllerWindowPreset()});
    board.PokeMc(0xC00, 4, 0x20);      // 667 MT/s on the 1066 MT/s bus: P = 3000 ps
    board.PokeMc(0x248, 4, 7u << 16);  // coarse 7
    board.PokeMc(0x53D, 1, 2u << 2);   // two quarters
    board.PokeMc(0x5C4, 4, 0);         // fine field 0, which holds 0
    board.PokeMc(0x52C, 2, 0);
    sim::RunOnBoard(board, [&] {
      Write8(MC(0x271), 0x0E);  // normal operation: reads are data reads
      if (statusFirst) levels.push_back(Read8(MC(0x5CC)) & 0x40u);
      for (int i = 0; i < reads; ++i) {
        Discard32(0x00000000);
        if (i + 1 < reads || readLast) levels.push_back(Read8(MC(0x5CC)) & 0x40u);
      }
    });
  };
  sample(false, 4, false);  // the fourth read (-J again) latches low, never looked at
  EXPECT_EQ(levels, (std::vector<uint32_t>{0x00, 0x40, 0x40}));
  levels.clear();
  sample(false, 2, false);  // the fifth read (0) shows high, the sixth (+J) latches high unseen
  board.PowerOn();
  ASSERT_EQ(board.PeekMc(0x5CC, 1) & 0x40u, 0u);  // the reset value, unlike the dropped level
  sample(true, 3, true);
  EXPECT_EQ(levels, (std::vector<uint32_t>{0x40, 0x00, 0x00, 0x40, 0x40}));
}

// Every lane's status byte, read after a data read, shows its strobe's level at the lane's
// receive-enable time, worked out here from the waveform the model describes: across data rates
// (533 MT/s with its own fine step), both channels, coarse and quarter delays from the idle
// region before the burst to the one after it, fine fields of both fine words and the three
// jitter steps of consecutive reads.
TEST(StrobeLatch, EachLaneShowsItsStrobeAtItsReceiveEnableTime) {
  struct Clock {
    uint32_t c00;
    int64_t period, fineStep;
  };
  constexpr Clock kClocks[] = {
      {0x20, 3000, 180},  // 667 MT/s on the 1066 MT/s bus
      {0x11, 3750, 183},  // 533 MT/s: 183 ps on every bus
      {0x32, 2500, 186},  // 800 MT/s on the 800 MT/s bus
  };
  // Lane k selects fine field k (the check byte field 0); the fields hold unlike values.
  constexpr uint16_t kFineWords[2] = {0x3A7F, 0xC51E};
  sim::BoardSetup setup = sim::DefaultBoardSetup();
  setup.strobes.highPercent = 35;  // an uneven duty cycle: the burst's phases are told apart
  for (const Clock& clock : kClocks) {
    for (uint32_t ch = 0; ch < 2; ++ch) {
      sim::Board board;
      test::Prepare(board, setup);
      board.ApplyPresets({sim::ControllerWindowPreset()});
      board.PokeMc(0xC00, 4, clock.c00);
      const uint32_t base = 0x400 * ch;
      board.PokeMc(base + 0x52C, 2, kFineWords[0]);
      board.PokeMc(base + 0x530, 2, kFineWords[1]);
      for (uint32_t k = 0; k < 9; ++k) board.PokeMc(base + 0x5C4 - 0x10 * k, 4, (k % 8) << 12);
      int reads = 0;
      sim::RunOnBoard(board, [&] {
        Write8(MC(base + 0x271), 0x0E);  // normal operation: reads are data reads
        for (uint32_t coarse = 4; coarse <= 13; ++coarse) {
          for (uint32_t quarter = 0; quarter < 4; ++quarter) {
            Write32(MC(base + 0x248), coarse << 16);
            Write8(MC(base + 0x53D), static_cast<uint8_t>(quarter << 2));
            for (int sample = 0; sample < 3; ++sample) {
              Discard32(0x20000000u * ch);  // the channel's first rank
              const int64_t jitter = 20 * (reads++ % 3 - 1);
              for (uint32_t k = 0; k < 9; ++k) {
                const uint32_t field = k % 8;
                const int64_t fine = (kFineWords[field / 4] >> (4 * (field % 4))) & 0xF;
                const int64_t p = clock.period;
                const int64_t enable =
                    coarse * p + quarter * p / 4 + fine * clock.fineStep + jitter;
                // No MRS reached the rank: the model's CAS latency of 5, two clocks of pipeline.
                const int64_t x = enable - (7 * p + 1500 + 60 * k);
                const int64_t high = p * 35 / 100;
                bool expected = true;                                          // idle
                if (x >= -p && x < 0) expected = false;                        // preamble
                if (x >= 0 && x < 4 * p) expected = x % p < high;              // burst
                if (x >= 4 * p && x < 3 * p + high + p / 2) expected = false;  // postamble
                const uint8_t status = Read8(MC(base + 0x5CC - 0x10 * k));
                EXPECT_EQ((status & 0x40) != 0, expected)
                    << "c00 " << clock.c00 << " channel " << ch << " coarse " << coarse
                    << " quarter " << quarter << " read " << reads << " lane " << k << " x " << x;
              }
            }
          }
        }
      });
    }
  }
}

}  // namespace
