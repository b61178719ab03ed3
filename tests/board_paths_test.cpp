// The board's quick paths change nothing: a boot without trace (the inline storage path) and a
// replay on the lightest board end exactly like the traced boot, access for access; a board
// renewed in place boots as a new one.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include "boot/memory_init_entry.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "sim/spd_builder.h"

namespace {

struct Boot {
  sim::RunResult run;
  sim::BootRecords records;
  uint64_t accesses = 0;
  std::vector<uint8_t> postCodes;
  uint8_t fatalCode = 0;
  std::string hangAt;
  sim::KeptState kept;
  std::unique_ptr<sim::Board> board;
  sim::Devices devices;
};

Boot BootOn(sim::BoardSetup setup, bool trace) {
  setup.recordTrace = trace;
  Boot boot;
  boot.board = std::make_unique<sim::Board>();
  boot.devices = sim::InstallDevices(*boot.board, setup);
  boot.board->ApplyPresets(setup.presets);
  boot.run = sim::RunBoot(*boot.board, boot.records);
  boot.accesses = boot.board->accessCount;
  boot.postCodes = boot.board->postCodes;
  boot.fatalCode = boot.board->fatalCode;
  boot.hangAt = boot.board->hangAt;
  boot.kept = boot.board->SaveKept();
  return boot;
}

// Takes the run and records separately because the replay has no Boot to pass. Comparing bytes
// covers every field of both structs, including ones added later, but also any padding.
void ExpectSameEnd(const Boot& a, const sim::RunResult& run, const sim::BootRecords& records,
                   const std::string& what) {
  EXPECT_EQ(a.run.outcome, run.outcome) << what;
  EXPECT_EQ(std::memcmp(&a.records.config, &records.config, sizeof(DramConfig)), 0) << what;
  EXPECT_EQ(std::memcmp(&a.records.result, &records.result, sizeof(MemoryInitResult)), 0) << what;
}

TEST(BoardPaths, WithoutTraceAndReplayEndLikeTheTracedBoot) {
  struct Case {
    const char* what;
    std::vector<sim::PresetRegister> presets;
  };
  const Case cases[] = {
      {"default board", {}},
      {"800 MT/s bus, revision 0",
       {{sim::Space::kMem, MC(0xC00), 1, 2}, {sim::Space::kMem, HB(0x08), 1, 0}}},
      {"1333 MT/s bus: fatal", {{sim::Space::kMem, MC(0xC00), 1, 3}}},
      {"interrupted earlier run: reset", {{sim::Space::kMem, D31F0(0xA2), 1, 0x80}}},
      {"compensation never ends: hang", {{sim::Space::kMem, MC(0x130), 1, 0x01}}},
  };
  for (const Case& c : cases) {
    sim::BoardSetup setup = sim::DefaultBoardSetup();
    setup.presets = c.presets;
    const Boot traced = BootOn(setup, true);
    const Boot quick = BootOn(setup, false);
    ExpectSameEnd(traced, quick.run, quick.records, c.what);
    EXPECT_EQ(traced.accesses, quick.accesses) << c.what;
    EXPECT_EQ(traced.postCodes, quick.postCodes) << c.what;
    EXPECT_EQ(traced.fatalCode, quick.fatalCode) << c.what;
    EXPECT_EQ(traced.hangAt, quick.hangAt) << c.what;
    EXPECT_EQ(traced.kept.cmos, quick.kept.cmos) << c.what;
    EXPECT_EQ(traced.kept.registers, quick.kept.registers) << c.what;

    const std::vector<uint32_t> reads = sim::ReadValues(traced.board->trace);
    sim::Board light;
    light.StartReplay(&reads, traced.run.outcome, traced.accesses);
    sim::BootRecords replayed;
    const sim::RunResult run = sim::RunBoot(light, replayed);
    ExpectSameEnd(traced, run, replayed, c.what);
    // Every recorded read is answered, but for a hang's last one, which ends the run.
    EXPECT_EQ(light.ReplayPosition(), reads.size() - (run.outcome == sim::Outcome::kHang))
        << c.what;
    EXPECT_EQ(light.accessCount, traced.accesses) << c.what;
  }
}

std::string TraceText(const sim::Board& board) {
  std::ostringstream out;
  sim::WriteTrace(out, board.trace);
  return out.str();
}

// RunBoot's runs end by a jump back to it, RunOnBoard's by a thrown RunEnd: every way a run ends
// gives the same outcome, detail, trace and records both ways, and a boot leaves no run exit
// behind, so a later run on the board ends by the throw again.
TEST(BoardPaths, RunEndsJumpedBackAndThrownAgree) {
  struct Case {
    const char* what;
    std::vector<sim::PresetRegister> presets;
    int64_t resetAt;
  };
  const Case cases[] = {
      {"returned", {}, -1},
      {"fatal", {{sim::Space::kMem, MC(0xC00), 1, 3}}, -1},
      {"reset written by the module", {{sim::Space::kMem, D31F0(0xA2), 1, 0x80}}, -1},
      {"hang", {{sim::Space::kMem, MC(0x130), 1, 0x01}}, -1},
      {"injected reset", {}, 700},
  };
  for (const Case& c : cases) {
    sim::BoardSetup setup = sim::DefaultBoardSetup();
    setup.presets = c.presets;
    sim::Board jumped, thrown;
    for (sim::Board* board : {&jumped, &thrown}) {
      sim::InstallDevices(*board, setup);
      board->ApplyPresets(setup.presets);
      board->SetResetAt(c.resetAt);
    }
    sim::BootRecords jumpedRecords, thrownRecords;
    const sim::RunResult a = sim::RunBoot(jumped, jumpedRecords);
    const sim::RunResult b = sim::RunOnBoard(thrown, [&thrownRecords] {
      MemoryInitMain(&thrownRecords.params, &thrownRecords.result, &thrownRecords.spdBlock,
                     &thrownRecords.config);
    });
    EXPECT_EQ(a.outcome, b.outcome) << c.what;
    EXPECT_EQ(a.detail, b.detail) << c.what;
    EXPECT_EQ(TraceText(jumped), TraceText(thrown)) << c.what;
    EXPECT_EQ(std::memcmp(&jumpedRecords.config, &thrownRecords.config, sizeof(DramConfig)), 0)
        << c.what;
    EXPECT_EQ(jumped.hangAt, thrown.hangAt) << c.what;
    EXPECT_EQ(jumped.RunExit(), nullptr) << c.what;
    jumped.Renew();
    const sim::RunResult later = sim::RunOnBoard(jumped, [&jumped] { jumped.Halt(); });
    EXPECT_EQ(later.outcome, sim::Outcome::kStopped) << c.what;
  }
}

// One board, renewed before each boot with the case's modules and presets, against a new board
// of the same setup; the cases follow each other so that each boot comes after another ending.
TEST(BoardPaths, RenewedBoardBootsLikeANewOne) {
  const std::vector<uint8_t> ddr2 = sim::BuildSpd(sim::SpdFields{});
  sim::SpdFields ddr1Fields;
  ddr1Fields.memoryType = 0x07;
  const std::vector<uint8_t> ddr1 = sim::BuildSpd(ddr1Fields);
  constexpr uint32_t kHighPort = 0x2000;
  struct Case {
    const char* what;
    std::array<const std::vector<uint8_t>*, 4> slots;
    std::vector<sim::PresetRegister> presets;
  };
  const Case cases[] = {
      {"default board", {&ddr2, nullptr, &ddr2, nullptr}, {}},
      {"interrupted earlier run: reset",
       {&ddr2, nullptr, &ddr2, nullptr},
       {{sim::Space::kMem, D31F0(0xA2), 1, 0x80}}},
      {"a high port and CMOS preset, one module",
       {&ddr2, nullptr, nullptr, nullptr},
       {{sim::Space::kIo, kHighPort, 1, 0x5A}, {sim::Space::kCmos, 0x85, 1, 0x22}}},
      {"a DDR1 module: fatal", {&ddr1, nullptr, &ddr2, nullptr}, {}},
      {"compensation never ends: hang",
       {nullptr, nullptr, &ddr2, nullptr},
       {{sim::Space::kMem, MC(0x130), 1, 0x01}}},
      {"800 MT/s bus, revision 0",
       {&ddr2, nullptr, &ddr2, nullptr},
       {{sim::Space::kMem, MC(0xC00), 1, 2}, {sim::Space::kMem, HB(0x08), 1, 0}}},
      {"default board again", {&ddr2, nullptr, &ddr2, nullptr}, {}},
  };
  sim::Board renewed;
  const sim::Devices devices = sim::InstallDevices(renewed, sim::BoardSetup{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::BoardSetup setup;
    for (int slot = 0; slot < 4; ++slot) {
      if (c.slots[slot] != nullptr) setup.spd[slot] = *c.slots[slot];
    }
    setup.presets = c.presets;
    const Boot fresh = BootOn(setup, true);

    renewed.Renew();
    // Nothing written by the boot or the presets before is left.
    EXPECT_EQ(renewed.Peek(sim::Space::kIo, kHighPort, 1), 0u);
    EXPECT_EQ(renewed.Peek(sim::Space::kCmos, 0x85, 1), 0u);
    for (int slot = 0; slot < 4; ++slot) {
      devices.smbus->SetSpd(slot, c.slots[slot]);
      devices.dram->SetSpd(slot, c.slots[slot]);
    }
    renewed.ApplyPresets(c.presets);
    sim::BootRecords records;
    const sim::RunResult run = sim::RunBoot(renewed, records);

    EXPECT_EQ(TraceText(renewed), TraceText(*fresh.board));
    ExpectSameEnd(fresh, run, records, c.what);
    EXPECT_EQ(std::memcmp(&fresh.records.spdBlock, &records.spdBlock, sizeof(SpdImageBlock)), 0);
    EXPECT_EQ(renewed.accessCount, fresh.accesses);
    EXPECT_EQ(renewed.postCodes, fresh.postCodes);
    EXPECT_EQ(renewed.warnings, fresh.board->warnings);
    EXPECT_EQ(renewed.fatalCode, fresh.fatalCode);
    EXPECT_EQ(renewed.hangAt, fresh.hangAt);
    const sim::KeptState kept = renewed.SaveKept();
    EXPECT_EQ(kept.cmos, fresh.kept.cmos);
    EXPECT_EQ(kept.registers, fresh.kept.registers);
    EXPECT_EQ(kept.warm, fresh.kept.warm);
    for (int r = 0; r < 8; ++r) {  // the DRAM's command logs, rank by rank
      EXPECT_EQ(devices.dram->Violations(r), fresh.devices.dram->Violations(r)) << "rank " << r;
      EXPECT_EQ(devices.dram->rank(r).commands.size(), fresh.devices.dram->rank(r).commands.size())
          << "rank " << r;
    }
  }
}

// A power-on clears every port and PCI function byte, whichever way it was written, and keeps
// CMOS. The board clears only what may have changed: the ports from 0x1000 up when one was
// written, and the 64-byte lines of the low ports and the functions written since the last
// power-on or handed out as storage, so the cases write on both sides of a line's end, on every
// path.
TEST(BoardPaths, PowerOnClearsEveryByteWrittenAndKeepsCmos) {
  using sim::Space;
  struct Case {
    const char* what;
    Space space;
    uint32_t address;
    int width;
    std::function<void(sim::Board&)> write;  // makes the bytes non-zero
  };
  // The module's access, on the board's quick path (no trace) or its full one.
  auto module = [](Space space, uint32_t address, int width, bool trace) {
    return [=](sim::Board& b) {
      b.SetRecordTrace(trace);
      b.Access(space, true, address, width, 0x5A5A5A5A);
    };
  };
  // Bytes handed out once, then written through the pointer: before every power-on.
  auto handedOut = [](Space space, uint32_t address) {
    return [=, bytes = static_cast<uint8_t*>(nullptr)](sim::Board& b) mutable {
      if (bytes == nullptr) bytes = b.Storage(space, address, 1);
      *bytes = 0x5A;
    };
  };
  const Case cases[] = {
      {"a low port, stored", Space::kIo, 0x70, 1,
       [](sim::Board& b) { b.Poke(Space::kIo, 0x70, 1, 0x5A); }},
      {"a high port, stored", Space::kIo, 0x2000, 1,
       [](sim::Board& b) { b.Poke(Space::kIo, 0x2000, 1, 0x5A); }},
      {"the last ports, through the general path", Space::kIo, 0xFFFE, 2,
       [](sim::Board& b) { b.PokeAny(Space::kIo, 0xFFFE, 2, 0x5A5A); }},
      {"a high port, written by the module", Space::kIo, 0x1000, 4,
       module(Space::kIo, 0x1000, 4, true)},
      {"a low port, written by the module up to a high one", Space::kIo, 0x0FFE, 4,
       module(Space::kIo, 0x0FFE, 4, true)},
      {"a low port stored up to a high one", Space::kIo, 0x0FFF, 2,
       [](sim::Board& b) { b.Poke(Space::kIo, 0x0FFF, 2, 0x5A5A); }},
      {"low ports across a line's end, untraced", Space::kIo, 0x3FF, 2,
       module(Space::kIo, 0x3FF, 2, false)},
      {"a low port stored across a line's end", Space::kIo, 0x2FE, 4,
       [](sim::Board& b) { b.Poke(Space::kIo, 0x2FE, 4, 0x5A5A5A5A); }},
      {"a function's bytes across a line's end, untraced", Space::kMem, D31F3(0xBE), 4,
       module(Space::kMem, D31F3(0xBE), 4, false)},
      {"a function's byte, traced", Space::kMem, HB(0x9C), 1,
       module(Space::kMem, HB(0x9C), 1, true)},
      {"a function's bytes stored across a line's end", Space::kMem, D31F0(0x3F), 2,
       [](sim::Board& b) { b.PokeAny(Space::kMem, D31F0(0x3F), 2, 0x5A5A); }},
      {"a controller register, untraced", Space::kMem, MC(0x7F0), 4,
       [module](sim::Board& b) {
         b.Poke(Space::kMem, HB(0x48), 4, sim::kMcWindowEnabled);
         module(Space::kMem, MC(0x7F0), 4, false)(b);
       }},
      {"a low port handed out", Space::kIo, 0x333, 1, handedOut(Space::kIo, 0x333)},
      {"a function's byte handed out", Space::kMem, D31F0(0x81), 1,
       handedOut(Space::kMem, D31F0(0x81))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Board board;
    board.PowerOn();  // a power-on with nothing written since
    board.Poke(Space::kCmos, 0x85, 1, 0x22);
    // Twice: a second power-on still clears what a first one cleared.
    for (int round = 0; round < 2; ++round) {
      c.write(board);
      ASSERT_NE(board.Peek(c.space, c.address, c.width), 0u) << "round " << round;
      board.PowerOn();
      EXPECT_EQ(board.Peek(c.space, c.address, c.width), 0u) << "round " << round;
      EXPECT_EQ(board.Peek(Space::kCmos, 0x85, 1), 0x22u);
    }
    board.Renew();
    EXPECT_EQ(board.Peek(Space::kCmos, 0x85, 1), 0u);
  }
}

}  // namespace
