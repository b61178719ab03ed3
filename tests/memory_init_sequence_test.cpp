// The initialisation sequence: step order and progress codes, warm-start decisions, the two resets
// it can cause, the receive-enable value kept across a warm reset, and the in-progress mark.
#include <gtest/gtest.h>

#include "boot/memory_init_sequence.h"
#include "platform/platform.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"
#include "tests/test_support.h"

namespace {

constexpr uint32_t kF14 = 0xF14;

class SequenceTest : public ::testing::Test {
 protected:
  // A new boot of the same board, with the kept state cleared as well.
  void Fresh() {
    board.PowerOn();
    board.Poke(sim::Space::kMem, D31F0(0xA4), 1, 0);
    test::OpenControllerWindow(board);
    config = configs::DefaultBoard();
  }
  sim::RunResult Run(uint8_t bootMode) {
    return sim::RunOnBoard(board, [&] { RunMemoryInit(&params, bootMode, &config); });
  }
  // Presents a warm start: the controller kept its state, both channels were brought up, and a
  // receive-enable value is kept for each channel (bits 4:0 of its scratch byte).
  void PresentWarmStart(uint8_t scratch0 = 0x07, uint8_t scratch1 = 0x08) {
    board.PokeMc(kF14, 4, 0x103);
    board.PokeMc(0xA0C, 1, scratch0);
    board.PokeMc(0xA0D, 1, scratch1);
  }
  bool Wrote(uint32_t mcOffset) const {
    return !test::TraceLines(board, [mcOffset](const sim::TraceEntry& e) {
              return e.write && e.space == sim::Space::kMem && e.address == MC(mcOffset);
            }).empty();
  }
  std::vector<sim::TraceEntry> Accesses() const {
    std::vector<sim::TraceEntry> accesses;
    for (const sim::TraceEntry& e : board.trace.entries) {
      if (e.event == 0) accesses.push_back(e);
    }
    return accesses;
  }
  std::vector<std::string> Lines(uint32_t first, uint32_t last) const {
    return test::TraceLines(board, test::McRange(first, last));
  }

  test::ControllerBoard fixture{sim::DefaultBoardSetup()};
  sim::Board& board = fixture.board;
  DramConfig config = configs::DefaultBoard();
  MemoryInitParams params{};
};

const std::vector<uint8_t> kSequenceCodes = {0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29,
                                             0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                                             0x38, 0x39, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45};

TEST_F(SequenceTest, ColdBootWritesEveryCodeInOrderAndNoResumeMark) {
  ASSERT_EQ(Run(0).outcome, sim::Outcome::kReturned);
  EXPECT_EQ(board.postCodes, kSequenceCodes);
  EXPECT_EQ(config.warmStart, 0);
  EXPECT_TRUE(test::TraceLines(board, [](const sim::TraceEntry& e) {
                return e.space == sim::Space::kIo && e.address == 0x84;
              }).empty());
  // Full programming: the closing writes of a full run happen.
  EXPECT_TRUE(Wrote(0x1F0));
  EXPECT_EQ(board.PeekMc(kF14, 4) & 0x3, 0x3u);
  EXPECT_EQ(board.PeekMc(0x5FF, 1) & 0x80, 0x80u);
  EXPECT_EQ(board.PeekMc(0x130, 1) & 0x82, 0x82u);
}

TEST_F(SequenceTest, ResumeMarksPort84FirstAndKeepsEveryCode) {
  ASSERT_EQ(Run(1).outcome, sim::Outcome::kReturned);
  EXPECT_EQ(board.postCodes, kSequenceCodes);
  const auto& entries = board.trace.entries;
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(sim::FormatAccess(entries.front()), "io w8 0x0084 0x21  # POST 0x84");
  EXPECT_EQ(sim::FormatAccess(entries[1]), "io w8 0x0080 0x22  # POST");
}

// Each channel's kept value comes from bits 4:0 of its own scratch byte: the two presets give
// every channel each of those bits once, beside bits 7:5 set, with values that differ between
// the channels.
TEST_F(SequenceTest, WarmStartSkipsFullStepsAndRestoresReceiveEnable) {
  struct Scratch {
    uint8_t byte[2];  // MC+0xA0C, MC+0xA0D
    uint32_t kept[2];
  };
  for (const Scratch& k :
       {Scratch{{0xE7, 0xB8}, {0x07, 0x18}}, Scratch{{0xF8, 0xA7}, {0x18, 0x07}}}) {
    SCOPED_TRACE(testing::Message()
                 << "scratch bytes " << std::hex << int{k.byte[0]} << " " << int{k.byte[1]});
    Fresh();
    PresentWarmStart(k.byte[0], k.byte[1]);
    board.PokeMc(0x248, 4, 0xFFE0FFFF);  // bits outside 20:16 must survive the restore
    board.PokeMc(0x648, 4, 0x00000000);
    ASSERT_EQ(Run(0).outcome, sim::Outcome::kReturned);
    EXPECT_EQ(config.warmStart, 1);
    EXPECT_EQ(board.postCodes, kSequenceCodes);  // skipped rows still write their codes
    EXPECT_FALSE(Wrote(0xC00));                  // SetMemoryFrequency
    EXPECT_FALSE(Wrote(0x1F0));                  // row 22
    EXPECT_FALSE(Wrote(0x138));                  // ProgramPadTermination
    EXPECT_FALSE(Wrote(0x53C));                  // CalibrateReceiveEnable
    // Each channel: one byte read of its scratch byte, then a 32-bit read-modify-write of its
    // delay register that replaces bits 20:16 only.
    const std::vector<sim::TraceEntry> accesses = Accesses();
    for (uint32_t ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(ch);
      const uint32_t scratch = MC(0xA0C + ch);
      size_t i = 0;
      while (i < accesses.size() && !(accesses[i].address == scratch && accesses[i].width == 1)) {
        ++i;
      }
      ASSERT_LT(i + 2, accesses.size());
      EXPECT_EQ(accesses[i].value, k.byte[ch]);
      const sim::TraceEntry& read = accesses[i + 1];
      const sim::TraceEntry& write = accesses[i + 2];
      EXPECT_EQ(read.address, MCch(ch, 0x248));
      EXPECT_FALSE(read.write);
      EXPECT_EQ(read.width, 4);
      EXPECT_EQ(write.address, MCch(ch, 0x248));
      EXPECT_TRUE(write.write);
      EXPECT_EQ(write.value, (read.value & ~0x001F0000u) | (k.kept[ch] << 16));
    }
    EXPECT_EQ(board.PeekMc(0x5F4, 1) & 1, 1u);
    EXPECT_EQ(board.PeekMc(0x9F4, 1) & 1, 1u);
  }
}

// The scratch bytes start with their value bits set too, so that only bits 7:5 may survive.
TEST_F(SequenceTest, FullProgrammingSavesReceiveEnableKeepingScratchHighBits) {
  board.PokeMc(0xA0C, 1, 0xFF);
  board.PokeMc(0xA0D, 1, 0xBF);
  ASSERT_EQ(Run(0).outcome, sim::Outcome::kReturned);
  // Each channel: one 32-bit read of its delay register, then a byte read-modify-write of its
  // scratch byte that takes bits 20:16 into bits 4:0 and keeps bits 7:5.
  const std::vector<sim::TraceEntry> accesses = Accesses();
  for (uint32_t ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    const uint32_t scratch = MC(0xA0C + ch);
    size_t i = 0;
    while (i < accesses.size() &&
           !(accesses[i].address == scratch && accesses[i].width == 1 && !accesses[i].write)) {
      ++i;
    }
    ASSERT_TRUE(i > 0 && i + 1 < accesses.size());
    const sim::TraceEntry& delay = accesses[i - 1];
    EXPECT_EQ(delay.address, MCch(ch, 0x248));
    EXPECT_EQ(delay.width, 4);
    EXPECT_FALSE(delay.write);
    const sim::TraceEntry& write = accesses[i + 1];
    EXPECT_EQ(write.address, scratch);
    EXPECT_TRUE(write.write);
    EXPECT_EQ(write.value, (ch == 0 ? 0xE0u : 0xA0u) | ((delay.value >> 16) & 0x1F));
    EXPECT_NE(write.value & 0x1F, 0u);  // the calibration found a delay
  }
}

TEST_F(SequenceTest, WarmStartDetectionCases) {
  struct Case {
    const char* name;
    uint32_t f14;
    uint16_t scratch;  // MC+0xA0C (low byte) and MC+0xA0D
    uint8_t c20;
    bool channel1Empty;
    uint8_t warmStart;
    bool reset;
  };
  const Case cases[] = {
      {"warm, both marked", 0x103, 0x0807, 0, false, 1, false},
      {"no indication", 0x003, 0x0807, 0, false, 0, false},
      {"scratch bits 4:0 zero", 0x103, 0xE0E0, 0, false, 0, false},
      {"channel 1 unmarked", 0x101, 0x0807, 0, false, 1, true},
      {"unmarked, scratch zero: still reset", 0x101, 0x0000, 0, false, 0, true},
      {"unmarked but reset already requested", 0x101, 0x0807, 1, false, 1, false},
      {"empty channel's mark not looked at", 0x101, 0x0007, 0, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (c.channel1Empty) {
      config.rankMask[1] = 0;
      config.rankPresent[4] = 0;
      config.population[1] = 0;
      config.rankAttr[1] = 0;
    }
    board.PokeMc(kF14, 4, c.f14);
    board.PokeMc(0xA0C, 2, c.scratch);
    board.PokeMc(0xC20, 1, c.c20);
    board.ignoreResets = true;  // see the reset and let the sequence go on
    Run(0);
    EXPECT_EQ(config.warmStart, c.warmStart);
    const bool resetSeen =
        !test::TraceLines(board, [](const sim::TraceEntry& e) {
           return e.space == sim::Space::kIo && e.address == 0xCF9 && e.write && e.value == 0x0E;
         }).empty();
    EXPECT_EQ(resetSeen, c.reset);
    if (c.reset) {
      // Before the reset the in-progress mark is released and D31F0+0xA4 bit 3 set.
      EXPECT_EQ(board.Peek(sim::Space::kMem, D31F0(0xA4), 1) & 0x08, 0x08u);
    }
  }
}

// Bits 4:0 of either channel's scratch byte, and no other bit of MC+0xA0C and MC+0xA0D, tell
// that a receive-enable value was kept: each bit alone decides the warm start.
TEST_F(SequenceTest, EachScratchValueBitAloneKeepsTheWarmStart) {
  for (uint32_t bit = 0; bit < 16; ++bit) {
    SCOPED_TRACE(testing::Message() << "MC+0xA0C bit " << bit);
    Fresh();
    board.PokeMc(kF14, 4, 0x103);
    board.PokeMc(0xA0C, 2, 1u << bit);
    board.ignoreResets = true;
    Run(0);
    EXPECT_EQ(config.warmStart, (0x1F1Fu >> bit) & 1);
  }
}

TEST_F(SequenceTest, WarmStartResetOnRevisionZeroIsOneTime) {
  board.Poke(sim::Space::kMem, HB(0x08), 1, 0x00);
  PresentWarmStart();
  board.Poke(sim::Space::kMem, D31F0(0xA2), 1, 0x80);  // mark set by the entry point
  const sim::RunResult first = Run(0);
  ASSERT_EQ(first.outcome, sim::Outcome::kReset);
  EXPECT_EQ(board.resetValue, 0x06);
  EXPECT_EQ(board.postCodes.back(), 0x37);
  EXPECT_EQ(board.PeekMc(0xC20, 1) & 1, 1u);
  EXPECT_EQ(board.PeekMc(0x5FF, 1) & 0x80, 0u);
  EXPECT_EQ(board.Peek(sim::Space::kMem, D31F0(0xA2), 1) & 0x80, 0u);

  // The boot after the warm reset finds the request, consumes it and completes.
  const sim::KeptState kept = board.SaveKept();
  EXPECT_TRUE(kept.warm);
  board.PowerOn();
  board.LoadKept(kept);
  board.Poke(sim::Space::kMem, HB(0x08), 1, 0x00);
  test::OpenControllerWindow(board);
  config = configs::DefaultBoard();
  const sim::RunResult second = Run(0);
  EXPECT_EQ(second.outcome, sim::Outcome::kReturned);
  EXPECT_EQ(config.warmStart, 1);
  EXPECT_EQ(board.PeekMc(0xC20, 1) & 1, 0u);
}

TEST_F(SequenceTest, NonZeroHostBridgeRevisionLeavesC20Alone) {
  PresentWarmStart();
  board.PokeMc(0xC20, 1, 0x01);
  ASSERT_EQ(Run(0).outcome, sim::Outcome::kReturned);
  EXPECT_TRUE(Lines(0xC20, 0xC20).empty());  // neither read at row 16 nor written
}

TEST_F(SequenceTest, SingleDimmModeEndsClearAt667) {
  config.singleDimmMode = 1;
  ASSERT_EQ(Run(0).outcome, sim::Outcome::kReturned);
  EXPECT_EQ(config.singleDimmMode, 0);
}

TEST_F(SequenceTest, ReleasesTheInProgressMarkLast) {
  board.Poke(sim::Space::kMem, D31F0(0xA2), 1, 0x81);
  ASSERT_EQ(Run(0).outcome, sim::Outcome::kReturned);
  EXPECT_EQ(board.Peek(sim::Space::kMem, D31F0(0xA2), 1), 0x01u);
  const auto& entries = board.trace.entries;
  size_t last = entries.size();
  while (last > 0 && entries[last - 1].event != 0) --last;
  ASSERT_GT(last, 0u);
  EXPECT_EQ(sim::FormatAccess(entries[last - 1]), "mem w8 0xe00f80a2 0x01  # D31F0+0xA2");
}

}  // namespace
