// Boards that misbehave: SMBus transfers that fail at any byte, a controller that reports any
// data rate back, status bits that never change. Each ends in the outcome the module defines.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/platform.h"
#include "test_support.h"

namespace {

struct Boot {
  std::unique_ptr<sim::Board> board = std::make_unique<sim::Board>();
  sim::BootRecords records;
  sim::RunResult run;
};

// A boot of `setup` with `spoil` applied to the board and its devices before it starts.
using Spoil = std::function<void(sim::Board&, const sim::Devices&)>;
Boot BootOn(const sim::BoardSetup& setup, const Spoil& spoil = {}) {
  Boot boot;
  boot.board->SetRecordTrace(false);
  const sim::Devices devices = test::Prepare(*boot.board, setup);
  boot.board->SetRecordTrace(false);
  if (spoil) spoil(*boot.board, devices);
  boot.run = sim::RunBoot(*boot.board, boot.records);
  return boot;
}

TEST(HostileBoard, SmbusTransferFailingAtAnyByteOfAnySlot) {
  for (int slot = 0; slot < 4; ++slot) {
    for (int byte = 0; byte < 48; ++byte) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " byte " << byte);
      // Modules in slots 0 and 2.
      const Boot boot = BootOn(sim::DefaultBoardSetup(), [&](sim::Board&, const sim::Devices& d) {
        d.smbus->FailAtByte(slot, byte);
      });
      ASSERT_EQ(boot.run.outcome, sim::Outcome::kReturned);
      const DramConfig& c = boot.records.config;
      const bool lost = slot == 0 || slot == 2;  // an empty slot fails anyway
      EXPECT_EQ(boot.records.spdBlock.slot[slot].present, 0);
      EXPECT_EQ(c.rankPresent[2 * slot], 0);
      EXPECT_EQ(c.channelMb[0], lost && slot == 0 ? 0 : 1024);
      EXPECT_EQ(c.channelMb[1], lost && slot == 2 ? 0 : 1024);
      // The bytes read before the failure were kept; the rest stayed zero.
      const auto& image = boot.records.spdBlock.slot[slot].spd;
      for (int k = byte; k < 48; ++k) EXPECT_EQ(image[k], 0) << k;
    }
  }
  // A device-error line stuck high fails every transfer: no module answers.
  const Boot stuck = BootOn(sim::DefaultBoardSetup(), [](sim::Board& b, const sim::Devices& d) {
    d.smbus->StickBits(b, kPortSmbStatus, 0x04, 0x04);
  });
  EXPECT_EQ(stuck.run.outcome, sim::Outcome::kNoMemory);
  // With the only module failing, the board has no memory.
  for (int byte : {0, 17, 47}) {
    sim::BoardSetup setup;
    setup.spd[1] = sim::DefaultBoardSetup().spd[0];
    const Boot boot =
        BootOn(setup, [&](sim::Board&, const sim::Devices& d) { d.smbus->FailAtByte(1, byte); });
    EXPECT_EQ(boot.run.outcome, sim::Outcome::kNoMemory) << byte;
  }
}

TEST(HostileBoard, ControllerReportingAnyDataRate) {
  // The modules and bus choose 667 MT/s (memFreq 2); the controller reports another select.
  struct Case {
    uint8_t reported;
    sim::Outcome outcome;
    uint8_t fatal;
  };
  const Case cases[] = {
      {0, sim::Outcome::kFatal, 0x40},  // 400 MT/s has no settings
      {1, sim::Outcome::kReturned, 0},  // 533 accepted in its place
      {2, sim::Outcome::kReturned, 0},  // as written
      {3, sim::Outcome::kReturned, 0},  // 800 accepted in its place
      {4, sim::Outcome::kFatal, 0x40},  // 1066: no tables
      {5, sim::Outcome::kFatal, 0x40},  // reserved selects
      {6, sim::Outcome::kFatal, 0x40}, {7, sim::Outcome::kFatal, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reported));
    const Boot boot = BootOn(sim::DefaultBoardSetup(), [&](sim::Board&, const sim::Devices& d) {
      d.clockSelect->ReportRate(c.reported);
    });
    EXPECT_EQ(boot.run.outcome, c.outcome);
    if (c.outcome == sim::Outcome::kFatal) {
      EXPECT_EQ(boot.board->fatalCode, c.fatal);
    } else {
      EXPECT_EQ(boot.records.config.memFreq, c.reported);  // the controller's rate is used
      EXPECT_EQ(boot.records.result.memFreq, c.reported);
    }
  }
}

TEST(HostileBoard, StatusThatNeverChangesIsAHangNamingTheRegister) {
  struct Case {
    const char* name;
    Spoil spoil;
    const char* hangAt;
  };
  const Case cases[] = {
      {"platform status byte never ready",
       [](sim::Board& b, const sim::Devices&) {
         b.Poke(sim::Space::kMem, kStatusByteAddress, 1, 0);
       },
       "STATUS"},
      {"SMBus transfer never finishes",
       [](sim::Board&, const sim::Devices& d) { d.smbus->SetBusyReads(1 << 30); }, "io 0x0500"},
      {"compensation cycle never ends",
       [](sim::Board&, const sim::Devices& d) { d.compensation->SetBusyReads(1u << 30); },
       "MC+0x130"},
      {"receive-enable ready bit stuck",
       [](sim::Board& b, const sim::Devices&) { b.Poke(sim::Space::kMem, MC(0x1A8), 1, 0x20); },
       "MC+0x1A8"},
      {"phase sampler never done",
       [](sim::Board&, const sim::Devices& d) { d.phaseSampler->SetBusyPolls(0, true); },
       "MC+0x180"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Boot boot = BootOn(sim::DefaultBoardSetup(), c.spoil);
    EXPECT_EQ(boot.run.outcome, sim::Outcome::kHang);
    EXPECT_EQ(boot.board->hangAt, c.hangAt);
  }
}

}  // namespace
