// SPD reading over SMBus against the board's SMBus host and SPD EEPROM model: the port protocol
// of every byte, slots masked by HB+0xE9, failing transfers and the revision-0 re-read rule.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/spd_builder.h"
#include "spd/spd.h"
#include "test_support.h"

namespace {

constexpr uint32_t kD31F0Revision = D31F0(0x08);
constexpr uint32_t kD31F3HostConfig = D31F3(0x40);
constexpr uint32_t kHbFitted = HB(0xE9);

bool IsSmbusOrRevision(const sim::TraceEntry& e) {
  if (e.space == sim::Space::kIo) return e.address >= 0x500 && e.address <= 0x505;
  return e.space == sim::Space::kMem && e.address == kD31F0Revision;
}

// An SPD whose byte k is k + 1, so that every byte is non-zero and tells its offset.
std::vector<uint8_t> CountingSpd() {
  std::vector<uint8_t> spd(128);
  for (size_t k = 0; k < spd.size(); ++k) spd[k] = static_cast<uint8_t>(k + 1);
  return spd;
}

TEST(SpdRead, EachByteIsOneTransferInPortOrder) {
  sim::Board board;
  sim::BoardSetup setup;
  setup.spd[1] = CountingSpd();
  setup.smbus.busyReads = 2;  // the poll ends on the third status read
  test::Prepare(board, setup);
  uint8_t buffer[3] = {};
  int8_t status = 0;
  ASSERT_EQ(sim::RunOnBoard(board, [&] { status = ReadSpdBytes(1, 0x7E, 3, buffer); }).outcome,
            sim::Outcome::kReturned);
  EXPECT_EQ(status, 1);

  std::vector<std::string> expected;
  const uint8_t offsets[3] = {0x7E, 0x7F, 0x00};  // the offset wraps at 128
  for (uint8_t offset : offsets) {
    const std::vector<std::string> byte = {
        "io w8 0x0500 0x1e  # SMBus status",
        fmt::format("io w8 0x0503 0x{:02x}  # SMBus command", offset),
        "io w8 0x0504 0xa3  # SMBus address",
        "io w8 0x0502 0x48  # SMBus control",
        "io r8 0x0500 0x01  # SMBus status",
        "io r8 0x0500 0x01  # SMBus status",
        "io r8 0x0500 0x02  # SMBus status",
        fmt::format("io r8 0x0505 0x{:02x}  # SMBus data", offset + 1),
        "mem r8 0xe00f8008 0x02  # D31F0+0x08",
    };
    expected.insert(expected.end(), byte.begin(), byte.end());
  }
  EXPECT_EQ(test::TraceLines(board, IsSmbusOrRevision), expected);
  EXPECT_EQ(buffer[0], 0x7F);
  EXPECT_EQ(buffer[1], 0x80);
  EXPECT_EQ(buffer[2], 0x01);
}

TEST(SpdRead, ZeroCountTouchesNothing) {
  sim::Board board;
  test::Prepare(board, sim::DefaultBoardSetup());
  uint8_t buffer[1] = {0xAA};
  int8_t status = 0;
  sim::RunOnBoard(board, [&] { status = ReadSpdBytes(0, 0, 0, buffer); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(board.accessCount, 0u);
  EXPECT_EQ(buffer[0], 0xAA);
}

// Which slots HB+0xE9 leaves to be read: bit 4 removes each channel's second slot, bit 5
// channel 1. A masked slot gets only its present flag, and no bus traffic.
TEST(SpdRead, FittedSlotMask) {
  struct Case {
    uint8_t fitted;
    std::vector<int> readSlots;
  };
  const Case cases[] = {
      {0x00, {0, 1, 2, 3}}, {0x10, {0, 2}}, {0x20, {0, 1}}, {0x30, {0}}, {0xCF, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("HB+0xE9 = 0x{:02x}", c.fitted));
    sim::Board board;
    sim::BoardSetup setup;
    for (auto& slot : setup.spd) slot = CountingSpd();
    setup.presets = {{sim::Space::kMem, kHbFitted, 1, c.fitted},
                     {sim::Space::kMem, kD31F3HostConfig, 1, 0x41}};
    test::Prepare(board, setup);
    SpdImageBlock block{};
    for (auto& image : block.slot) image.present = 0xAA;  // shows which flags get written
    ASSERT_EQ(sim::RunOnBoard(board, [&] { ReadSpdImages(&block); }).outcome,
              sim::Outcome::kReturned);

    int fittedReads = 0, hostConfigWrites = 0;
    std::vector<int> addressed;
    for (const sim::TraceEntry& e : board.trace.entries) {
      if (e.event) continue;
      if (!e.write && e.address == kHbFitted) ++fittedReads;
      if (e.write && e.address == kD31F3HostConfig) {
        ++hostConfigWrites;
        EXPECT_EQ(e.value, 0x49u);  // bit 3 set, the others kept
      }
      if (e.space == sim::Space::kIo && e.write && e.address == 0x504 &&
          (addressed.empty() || addressed.back() != (static_cast<int>(e.value) - 0xA1) / 2)) {
        addressed.push_back((static_cast<int>(e.value) - 0xA1) / 2);
      }
    }
    EXPECT_EQ(fittedReads, 4);
    EXPECT_EQ(hostConfigWrites, static_cast<int>(c.readSlots.size()));
    EXPECT_EQ(addressed, c.readSlots);
    for (int s = 0; s < kSlots; ++s) {
      const bool read = std::find(c.readSlots.begin(), c.readSlots.end(), s) != c.readSlots.end();
      EXPECT_EQ(block.slot[s].present, read ? 1 : 0) << "slot " << s;
      EXPECT_EQ(block.slot[s].spd[0], read ? 1 : 0) << "slot " << s;
      EXPECT_EQ(block.slot[s].spare, 0) << "slot " << s;
    }
  }
}

// A transfer that fails (an EEPROM that stops acknowledging, or no EEPROM at all) ends the
// slot's read at once: the bytes before it stay, the rest stay 0, and the next slot is read.
TEST(SpdRead, FailedTransferEndsTheSlot) {
  struct Case {
    const char* name;
    int emptySlot;
    int failSlot;
    int failByte;
    int lostSlot;
    int bytesKept;
    int attempts;  // transfers started for the lost slot
  };
  const Case cases[] = {
      {"byte 5 of slot 2 fails", -1, 2, 5, 2, 5, 6},
      {"byte 0 of slot 0 fails", -1, 0, 0, 0, 0, 1},
      {"last byte of slot 1 fails", -1, 1, 47, 1, 47, 48},
      {"slot 3 has no EEPROM", 3, -1, 0, 3, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board;
    sim::BoardSetup setup;
    for (int s = 0; s < kSlots; ++s) {
      if (s != c.emptySlot) setup.spd[s] = CountingSpd();
    }
    if (c.failSlot >= 0) setup.smbus.failAtByte[c.failSlot] = c.failByte;
    test::Prepare(board, setup);
    SpdImageBlock block{};
    ASSERT_EQ(sim::RunOnBoard(board, [&] { ReadSpdImages(&block); }).outcome,
              sim::Outcome::kReturned);
    for (int s = 0; s < kSlots; ++s) {
      const bool lost = s == c.lostSlot;
      EXPECT_EQ(block.slot[s].present, lost ? 0 : 1) << "slot " << s;
      for (int k = 0; k < kSpdBytesRead; ++k) {
        const int expected = (!lost || k < c.bytesKept) ? k + 1 : 0;
        ASSERT_EQ(block.slot[s].spd[k], expected) << "slot " << s << " byte " << k;
      }
    }
    int attempts = 0;
    for (const sim::TraceEntry& e : board.trace.entries) {
      attempts += !e.event && e.write && e.address == 0x504 &&
                  e.value == 0xA1u + 2u * static_cast<uint32_t>(c.lostSlot);
    }
    EXPECT_EQ(attempts, c.attempts);
  }
}

// On a revision-0 device 31 the data port is read again, up to seven times, until it shows a
// non-zero value; on any other revision exactly once. The model's stale reads stand for a data
// port that shows 0 for a while after the transfer.
TEST(SpdRead, Revision0Rereads) {
  struct Case {
    uint8_t revision;
    int staleReads;
    uint8_t value;
    int dataReads;
    uint8_t stored;
  };
  const Case cases[] = {
      {0x02, 0, 0x5A, 1, 0x5A},  // other revisions: one read
      {0x02, 1, 0x5A, 1, 0x00},  // ... even when it is stale
      {0x00, 0, 0x5A, 2, 0x5A},  // the first read is always overwritten by a re-read
      {0x00, 3, 0x5A, 4, 0x5A}, {0x00, 7, 0x5A, 8, 0x5A},  // the seventh re-read still catches it
      {0x00, 8, 0x5A, 8, 0x00},                            // eight reads at most
      {0x00, 0, 0x00, 8, 0x00},  // a byte that is 0 costs all seven re-reads
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("revision {}, {} stale reads, byte 0x{:02x}", c.revision, c.staleReads,
                             c.value));
    sim::Board board;
    sim::BoardSetup setup;
    setup.spd[0] = std::vector<uint8_t>(128, c.value);
    setup.smbus.staleDataReads = c.staleReads;
    setup.presets = {{sim::Space::kMem, kD31F0Revision, 1, c.revision}};
    test::Prepare(board, setup);
    uint8_t buffer[2] = {0xEE, 0xEE};
    int8_t status = 0;
    sim::RunOnBoard(board, [&] { status = ReadSpdBytes(0, 0, 2, buffer); });
    EXPECT_EQ(status, 1);
    int dataReads = 0, revisionReads = 0;
    for (const sim::TraceEntry& e : board.trace.entries) {
      if (e.event || e.write) continue;
      dataReads += e.space == sim::Space::kIo && e.address == 0x505;
      revisionReads += e.space == sim::Space::kMem && e.address == kD31F0Revision;
    }
    EXPECT_EQ(dataReads, 2 * c.dataReads);
    EXPECT_EQ(revisionReads, 2);
    EXPECT_EQ(buffer[0], c.stored);
    EXPECT_EQ(buffer[1], c.stored);
  }
}

// The status bits are write-1-to-clear: a transfer started without clearing the previous done
// bit would be seen as finished at once. The model keeps that behaviour so that the clear at the
// start of each byte matters.
TEST(SmbusModel, DoneBitStandsUntilCleared) {
  sim::Board board;
  sim::BoardSetup setup;
  setup.spd[0] = CountingSpd();
  setup.smbus.busyReads = 3;
  test::Prepare(board, setup);
  std::vector<uint8_t> seen;
  sim::RunOnBoard(board, [&] {
    PortOut8(0x504, 0xA1);
    PortOut8(0x503, 4);
    PortOut8(0x502, 0x48);
    for (int i = 0; i < 4; ++i) seen.push_back(PortIn8(0x500));
    PortOut8(0x503, 9);
    PortOut8(0x502, 0x48);  // status not cleared
    seen.push_back(PortIn8(0x500));
    PortOut8(0x500, 0x1E);
    seen.push_back(PortIn8(0x500));
  });
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x01, 0x01, 0x01, 0x02, 0x03, 0x01}));
}

// Only a read transfer addressed to a fitted slot's EEPROM is acknowledged: a write transfer, an
// empty slot and an address without a slot end with the device error and leave the data port
// with the last good byte. Offsets past the end of an EEPROM's content read 0xFF.
TEST(SmbusModel, OnlyAReadOfAFittedEepromIsAcknowledged) {
  constexpr uint8_t kDone = 0x02, kError = 0x04;
  std::vector<uint8_t> full(256);  // slot 2: all 256 offsets hold content
  for (size_t k = 0; k < full.size(); ++k) full[k] = static_cast<uint8_t>(k ^ 0x5A);
  struct Case {
    uint8_t address, offset, status, data;
  };
  const Case kCases[] = {
      {0xA1, 0x05, kDone, 0x06},                               // slot 0, 128 bytes
      {0xA1, 0x7F, kDone, 0x80},  {0xA1, 0x80, kDone, 0xFF},   // past its end
      {0xA1, 0xFF, kDone, 0xFF},  {0xA5, 0x80, kDone, 0xDA},   // slot 2, 256 bytes
      {0xA5, 0xFF, kDone, 0xA5},  {0xA0, 0x05, kError, 0x01},  // a write transfer to slot 0
      {0xA4, 0x05, kError, 0x01},                              // and to slot 2
      {0xA3, 0x05, kError, 0x01},                              // slot 1, empty
      {0xA7, 0x05, kError, 0x01},                              // slot 3, empty
      {0x9F, 0x05, kError, 0x01},                              // below the first slot's address
      {0xA9, 0x05, kError, 0x01},                              // past the last slot's
      {0x21, 0x05, kError, 0x01},                              // 0xA1 without its top bit
  };
  for (const Case& c : kCases) {
    sim::Board board;
    sim::BoardSetup setup;
    setup.spd[0] = CountingSpd();
    setup.spd[2] = full;
    test::Prepare(board, setup);
    std::vector<uint8_t> status;
    uint8_t data = 0;
    sim::RunOnBoard(board, [&] {
      for (const Case& transfer : {Case{0xA1, 0x00, kDone, 0x01}, c}) {  // a good byte first
        PortOut8(0x500, 0x1E);
        PortOut8(0x503, transfer.offset);
        PortOut8(0x504, transfer.address);
        PortOut8(0x502, 0x48);
        status.push_back(PortIn8(0x500));
        status.push_back(PortIn8(0x500));
      }
      data = PortIn8(0x505);
    });
    EXPECT_EQ(status, (std::vector<uint8_t>{0x01, kDone, 0x01, c.status}))
        << fmt::format("address {:#04x} offset {:#04x}", c.address, c.offset);
    EXPECT_EQ(data, c.data) << fmt::format("address {:#04x} offset {:#04x}", c.address, c.offset);
  }
}

}  // namespace
