// The entry point: records, controller window, the interrupted-run guard, cold or resume path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "test_support.h"

namespace {

// Boots the simulated board through the entry point and judges each run from outside: by its
// outcome, the traced accesses, the POST codes and the registers and records it leaves. The
// fixture holds one board and one set of records, and a test prepares either or both before
// booting. Tests that boot repeatedly power the board on and replace the records between runs,
// then use SaveKept and LoadKept where the next boot must see what the last one left. D31F0+0xA2
// links such runs: bit 7 marks a run in progress, and finding it or bit 2 set leads to a full
// reset.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override { test::Prepare(board, sim::DefaultBoardSetup()); }
  sim::RunResult Boot() { return sim::RunBoot(board, records); }
  size_t CountWrites(uint16_t port) const {
    return test::TraceLines(board,
                            [port](const sim::TraceEntry& e) {
                              return e.space == sim::Space::kIo && e.write && e.address == port;
                            })
        .size();
  }
  // Matches the start address exactly, so a wider read that begins at a lower address does not
  // count.
  bool ReadAt(uint32_t address) const {
    return !test::TraceLines(board, [address](const sim::TraceEntry& e) {
              return e.space == sim::Space::kMem && !e.write && e.address == address;
            }).empty();
  }

  sim::Board board;
  sim::BootRecords records;
};

TEST_F(EntryTest, OpensTheWindowAndSetsTheMarkBeforeAnythingElse) {
  ASSERT_EQ(Boot().outcome, sim::Outcome::kReturned);
  std::vector<std::string> lines;
  // The size check keeps a boot that stops early from being read past its trace; the comparison
  // then fails on the missing lines.
  for (size_t i = 0; i < 14 && i < board.trace.entries.size(); ++i) {
    lines.push_back(sim::FormatAccess(board.trace.entries[i]));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "io w8 0x0085 0x01  # POST 0x85",
                       "io w8 0x0080 0xa0  # POST",
                       "mem r8 0xe00000df 0x00  # HB+0xDF",
                       "mem w8 0xe00000df 0x13  # HB+0xDF",
                       "io w8 0x0080 0x01  # POST",
                       "mem w32 0xe0000048 0xfed14001  # HB+0x48",
                       "mem r32 0xe00000e8 0x00000000  # HB+0xE8",
                       "mem r8 0xfed40000 0x80  # STATUS",
                       "io w8 0x0080 0x02  # POST",
                       "io w8 0x0080 0x03  # POST",
                       "mem r8 0xe00f80a2 0x00  # D31F0+0xA2",
                       "mem r8 0xe00f80a2 0x00  # D31F0+0xA2",
                       "mem w8 0xe00f80a2 0x80  # D31F0+0xA2",
                       "io w8 0x0080 0xdd  # POST",
                   }));
  EXPECT_TRUE(board.warnings.empty());  // no controller access before the window was opened
}

TEST_F(EntryTest, StatusBytePollSkippedWhenHostBridgeSaysSo) {
  // Bit 11 of HB+0xE8 is what makes the entry skip the status poll.
  board.Poke(sim::Space::kMem, HB(0xE8), 4, 1u << 11);
  board.Poke(sim::Space::kMem, kStatusByteAddress, 1, 0x00);  // would never become ready
  ASSERT_EQ(Boot().outcome, sim::Outcome::kReturned);
  EXPECT_FALSE(ReadAt(kStatusByteAddress));
}

TEST_F(EntryTest, StatusByteThatNeverBecomesReadyIsAHang) {
  board.Poke(sim::Space::kMem, kStatusByteAddress, 1, 0x00);
  ASSERT_EQ(Boot().outcome, sim::Outcome::kHang);
  EXPECT_EQ(board.hangAt, "STATUS");
}

TEST_F(EntryTest, BootModeOneOnlyTakesTheResumePath) {
  for (uint8_t mode : {0, 1, 2, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(mode));
    board.PowerOn();
    records = sim::BootRecords{};
    records.params.bootMode = mode;
    // The 0xAA fill makes a write to the result record visible, which zeroes could hide.
    std::memset(&records.result, 0xAA, sizeof(records.result));
    ASSERT_EQ(Boot().outcome, sim::Outcome::kReturned);
    const bool cold = mode != 1;
    // POST 0xDD identifies the cold path and a write to port 0x84 the resume path, so modes 2 and
    // 0xFF must look like mode 0.
    EXPECT_EQ(std::count(board.postCodes.begin(), board.postCodes.end(), 0xDD), cold ? 1 : 0);
    EXPECT_EQ(CountWrites(0x84), cold ? 0u : 1u);
    if (!cold) {
      // The resume path leaves the result record as the caller passed it.
      std::vector<uint8_t> untouched(sizeof(records.result), 0xAA);
      EXPECT_EQ(std::memcmp(&records.result, untouched.data(), untouched.size()), 0);
    }
  }
}

TEST_F(EntryTest, ZeroFillsTheRecordsItOwns) {
  // Starting from 0xFF, a field can only read 0 below if the boot cleared or wrote it.
  std::memset(&records.config, 0xFF, sizeof(records.config));
  std::memset(&records.spdBlock, 0xFF, sizeof(records.spdBlock));
  ASSERT_EQ(Boot().outcome, sim::Outcome::kReturned);
  EXPECT_EQ(records.config.eccMode, 0);
  EXPECT_EQ(records.config.noInterleave, 0);
  EXPECT_EQ(records.config.warmStart, 0);
  for (const SpdImage& image : records.spdBlock.slot) EXPECT_EQ(image.spare, 0);
}

TEST_F(EntryTest, InterruptedRunOrResetStatusForcesAFullReset) {
  struct Case {
    uint8_t a2;
    bool reset;
    const char* writeBack;
  };
  // The value written back drops bit 7, sets bit 2 and keeps the rest: 0x81 becomes 0x01, then
  // 0x05.
  const Case cases[] = {
      {0x00, false, nullptr},
      {0x04, true, "mem w8 0xe00f80a2 0x04  # D31F0+0xA2"},
      {0x80, true, "mem w8 0xe00f80a2 0x04  # D31F0+0xA2"},
      {0x81, true, "mem w8 0xe00f80a2 0x05  # D31F0+0xA2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.a2));
    board.PowerOn();
    board.Poke(sim::Space::kMem, D31F0(0xA2), 1, c.a2);
    // Cleared first, so that bit 3 found set after the run must come from the reset path.
    board.Poke(sim::Space::kMem, D31F0(0xA4), 1, 0x00);
    records = sim::BootRecords{};
    const sim::RunResult run = Boot();
    EXPECT_EQ(run.outcome, c.reset ? sim::Outcome::kReset : sim::Outcome::kReturned);
    if (!c.reset) continue;
    EXPECT_EQ(board.resetValue, 0x0E);
    // The second 0x03 belongs to the reset path; 0xDD is absent because the cold path was never
    // reached.
    EXPECT_EQ(board.postCodes, (std::vector<uint8_t>{0xA0, 0x01, 0x02, 0x03, 0x03}));
    EXPECT_EQ(board.Peek(sim::Space::kMem, D31F0(0xA4), 1) & 0x08, 0x08u);
    const auto lines = test::TraceLines(
        board, [](const sim::TraceEntry& e) { return e.write && e.address == D31F0(0xA2); });
    // A single write means the run that resets does not set its own in-progress mark first.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.writeBack);

    // The boot after the reset goes on: the write of bit 2 cleared the status bit.
    const sim::KeptState kept = board.SaveKept();
    board.PowerOn();
    board.LoadKept(kept);
    records = sim::BootRecords{};
    EXPECT_EQ(Boot().outcome, sim::Outcome::kReturned);
  }
}

TEST_F(EntryTest, ResetThatReturnsGoesOnWithTheBoot) {
  board.ignoreResets = true;
  board.Poke(sim::Space::kMem, D31F0(0xA2), 1, 0x80);
  ASSERT_EQ(Boot().outcome, sim::Outcome::kReturned);
  EXPECT_EQ(board.Peek(sim::Space::kMem, D31F0(0xA2), 1) & 0x80, 0u);  // released at the end
}

TEST_F(EntryTest, RunCutShortLeavesTheMarkForTheNextBoot) {
  ASSERT_EQ(Boot().outcome, sim::Outcome::kReturned);
  // The access number of the write that releases the mark: the last write of D31F0+0xA2.
  int64_t release = -1, access = 0;
  for (const sim::TraceEntry& e : board.trace.entries) {
    // Event entries are not accesses; counting them would shift the number handed to SetResetAt.
    if (e.event != 0) continue;
    // Overwritten at each match, so the last write wins: setting the mark is access 12, counted
    // from 0, and a later write replaces it.
    if (e.write && e.address == D31F0(0xA2)) release = access;
    ++access;
  }
  ASSERT_GT(release, 0);
  board.PowerOn();
  board.SetResetAt(release);  // just before the mark is released
  records = sim::BootRecords{};
  ASSERT_EQ(Boot().outcome, sim::Outcome::kReset);
  EXPECT_EQ(board.Peek(sim::Space::kMem, D31F0(0xA2), 1) & 0x80, 0x80u);
  const sim::KeptState kept = board.SaveKept();
  board.PowerOn();
  board.LoadKept(kept);
  records = sim::BootRecords{};
  EXPECT_EQ(Boot().outcome, sim::Outcome::kReset);  // the interrupted run is caught
  // Ending on 0x03 shows that the guard stopped this boot before the cold path.
  EXPECT_EQ(board.postCodes.back(), 0x03);
}

}  // namespace
