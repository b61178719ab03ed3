// Boards that misbehave: SMBus transfers that fail at any byte, a controller that reports any
// data rate back, status bits that never change. Each ends in the outcome the module defines.
#include <gtest/gtest.h>

#include <memory>

#include "platform/platform.h"
#include "test_support.h"

namespace {

struct Boot {
  std::unique_ptr<sim::Board> board = std::make_unique<sim::Board>();
  sim::BootRecords records;
  sim::RunResult run;
};

Boot BootOn(const sim::BoardSetup& setup) {
  Boot boot;
  boot.board->recordTrace = false;
  test::Prepare(*boot.board, setup);
  boot.board->recordTrace = false;
  boot.run = sim::RunBoot(*boot.board, boot.records);
  return boot;
}

TEST(HostileBoard, SmbusTransferFailingAtAnyByteOfAnySlot) {
  for (int slot = 0; slot < 4; ++slot) {
    for (int byte = 0; byte < 48; ++byte) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " byte " << byte);
      sim::BoardSetup setup = sim::DefaultBoardSetup();  // modules in slots 0 and 2
      setup.smbus.failAtByte[slot] = byte;
      const Boot boot = BootOn(setup);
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
  // With the only module failing, the board has no memory.
  for (int byte : {0, 17, 47}) {
    sim::BoardSetup setup;
    setup.spd[1] = sim::DefaultBoardSetup().spd[0];
    setup.smbus.failAtByte[1] = byte;
    EXPECT_EQ(BootOn(setup).run.outcome, sim::Outcome::kNoMemory) << byte;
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
    sim::BoardSetup setup = sim::DefaultBoardSetup();
    setup.clockSelect.reportedRate = c.reported;
    const Boot boot = BootOn(setup);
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
    void (*spoil)(sim::BoardSetup&);
    const char* hangAt;
  };
  const Case cases[] = {
      {"platform status byte never ready",
       [](sim::BoardSetup& s) {
         s.presets.push_back({sim::Space::kMem, kStatusByteAddress, 1, 0});
       },
       "STATUS"},
      {"SMBus transfer never finishes", [](sim::BoardSetup& s) { s.smbus.busyReads = 1 << 30; },
       "io 0x0500"},
      {"compensation cycle never ends",
       [](sim::BoardSetup& s) { s.compensation.busyReads = 1u << 30; }, "MC+0x130"},
      {"receive-enable ready bit stuck",
       [](sim::BoardSetup& s) {
         s.presets.push_back({sim::Space::kMem, MC(0x1A8), 1, 0x20});
       },
       "MC+0x1A8"},
      {"phase sampler never done", [](sim::BoardSetup& s) { s.phaseSampler.neverDone = true; },
       "MC+0x180"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSetup setup = sim::DefaultBoardSetup();
    c.spoil(setup);
    const Boot boot = BootOn(setup);
    EXPECT_EQ(boot.run.outcome, sim::Outcome::kHang);
    EXPECT_EQ(boot.board->hangAt, c.hangAt);
  }
}

}  // namespace
