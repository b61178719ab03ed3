// A device described by its register table: the bit rules and hooks act on exactly the bytes an
// access covers, however it is aligned, and resets bring back what each register's table says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/harness.h"
#include "sim/register_model.h"
#include "sim/setup.h"

namespace {

// Two registers side by side in the controller window, a gap byte, and a third:
//   MC+0x300 (32 bits): bits 3:0 read-only, bits 11:8 write-1-to-clear, reset 0x00000F05;
//   MC+0x304 (8 bits): every read returns the stored value plus the reads seen so far, and each
//                      write is noted with the bytes it covered;
//   MC+0x306 (16 bits): plain storage with reset 0xBEEF, kept across every reset.
class TestDevice final : public sim::RegisterModel<TestDevice> {
 public:
  TestDevice();
  uint32_t Counted(sim::Board&, const Register&, uint32_t stored) { return stored + ++reads; }
  uint32_t Doubled(sim::Board&, const Register&, uint32_t, uint32_t next, uint32_t written) {
    notes.push_back(written);
    return (next * 2) & 0xFF;
  }
  int reads = 0;
  std::vector<uint32_t> notes;  // `written` of every write of MC+0x304
};

// clang-format off
constexpr TestDevice::Register kTestRegisters[] = {
    {.region = sim::RegionId::kMc, .offset = 0x300, .width = 4, .reset = 0x00000F05,
     .readOnly = 0x0000000F, .writeOneToClear = 0x00000F00},
    {.region = sim::RegionId::kMc, .offset = 0x304, .width = 1,
     .beforeWrite = &TestDevice::Doubled, .onRead = &TestDevice::Counted},
    {.region = sim::RegionId::kMc, .offset = 0x306, .width = 2, .reset = 0xBEEF, .kept = true},
};
// clang-format on
TestDevice::TestDevice() : RegisterModel(kTestRegisters) {}

// Every test runs on both of the board's paths to a register: the traced one (the model's Read
// and Write) and the one a sweep's boots take without a trace (the port's own access).
struct Fixture {
  sim::Board board;
  TestDevice* device = board.AddModel<TestDevice>();
  explicit Fixture(bool traced) {
    board.SetRecordTrace(traced);
    device->Install(board);
    board.ApplyPresets({sim::ControllerWindowPreset()});
  }
  uint32_t Run(bool write, uint32_t offset, int width, uint32_t value) {
    uint32_t result = 0;
    sim::RunOnBoard(
        board, [&] { result = board.Access(sim::Space::kMem, write, MC(offset), width, value); });
    return result;
  }
};

TEST(RegisterModel, WritesKeepReadOnlyBitsAndClearWriteOneBitsOfTheBytesCovered) {
  struct Case {
    const char* what;
    uint32_t offset;
    int width;
    uint32_t value;
    uint32_t want300;  // MC+0x300 afterwards, from its reset value 0x00000F05
  };
  // clang-format off
  const Case cases[] = {
      {"all ones",                      0x300, 4, 0xFFFFFFFF, 0xFFFFF0F5},
      {"all zeros",                     0x300, 4, 0x00000000, 0x00000F05},
      {"clear bits 9 and 11 only",      0x300, 4, 0x00000A00, 0x00000505},
      {"byte 1 alone: clears 11:8",     0x301, 1, 0x0F,       0x00000005},
      {"byte 0 alone: read-only 3:0",   0x300, 1, 0xA0,       0x00000FA5},
      {"bytes 2 and 3 leave 11:8",      0x302, 2, 0x1234,     0x12340F05},
      {"unaligned across 0x300/0x304",  0x303, 2, 0x0377,     0x77000F05},
      {"from below the register",       0x2FE, 4, 0x0F00AAAA, 0x00000005},
  };
  // clang-format on
  for (const Case& c : cases) {
    for (const bool traced : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (traced ? ", traced" : ", untraced"));
      Fixture f(traced);
      f.Run(true, c.offset, c.width, c.value);
      EXPECT_EQ(f.board.PeekMc(0x300, 4), c.want300);
    }
  }
}

TEST(RegisterModel, HooksSeeTheBytesTheirRegisterTookAndStorageTakesTheRest) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    Fixture f(traced);
    // A 32-bit write at MC+0x303 covers byte 3 of MC+0x300, MC+0x304, the gap byte MC+0x305 and
    // the low byte of MC+0x306.
    f.Run(true, 0x303, 4, 0x44332211);
    EXPECT_EQ(f.board.PeekMc(0x300, 4), 0x11000F05u);
    EXPECT_EQ(f.board.PeekMc(0x304, 1), 0x44u);  // 0x22 doubled
    EXPECT_EQ(f.board.PeekMc(0x305, 1), 0x33u);
    EXPECT_EQ(f.board.PeekMc(0x306, 2), 0xBE44u);
    EXPECT_EQ(f.device->notes, std::vector<uint32_t>{0xFF});
    // A read across the same bytes: the read hook of MC+0x304 gives its byte, storage the others.
    EXPECT_EQ(f.Run(false, 0x303, 4, 0), 0x44334511u);
    EXPECT_EQ(f.Run(false, 0x304, 1, 0), 0x46u);
    EXPECT_EQ(f.device->reads, 2);
    // A read that does not reach MC+0x304 does not run its hook.
    EXPECT_EQ(f.Run(false, 0x300, 4, 0), 0x11000F05u);
    EXPECT_EQ(f.Run(false, 0x305, 2, 0), 0x4433u);
    EXPECT_EQ(f.device->reads, 2);
  }
}

TEST(RegisterModel, ResetsBringBackResetValuesButForKeptRegistersAndAWarmWindow) {
  struct Case {
    const char* what;
    bool warm;
    uint32_t want300, want306;
  };
  const Case cases[] = {
      {"cold reset", false, 0x00000F05, 0x1234},
      {"warm reset keeps the controller window", true, 0x00000000, 0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(false);
    f.board.PokeMc(0x300, 4, 0);
    f.board.PokeMc(0x306, 2, 0x1234);
    f.device->OnReset(f.board, c.warm);
    EXPECT_EQ(f.board.PeekMc(0x300, 4), c.want300);
    EXPECT_EQ(f.board.PeekMc(0x306, 2), c.want306);
  }
}

TEST(RegisterModel, StuckBitsReadStuckWhateverIsStoredOrTheHooksSay) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    Fixture f(traced);
    f.device->StickBits(f.board, MC(0x304), 0x81, 0x01);      // bit 0 stuck at 1, bit 7 at 0
    f.device->StickBits(f.board, MC(0x306), 0xF000, 0xA000);  // a plain register
    f.Run(true, 0x304, 1, 0x40);                              // stored doubled: 0x80
    f.Run(true, 0x306, 2, 0x0FFF);
    EXPECT_EQ(f.board.PeekMc(0x304, 1), 0x80u);   // storage keeps what was written
    EXPECT_EQ(f.Run(false, 0x304, 1, 0), 0x01u);  // 0x80 + 1 read, bit 7 low, bit 0 high
    EXPECT_EQ(f.Run(false, 0x306, 2, 0), 0xAFFFu);
    EXPECT_EQ(f.Run(false, 0x307, 1, 0), 0xAFu);        // a byte of it
    EXPECT_EQ(f.Run(false, 0x304, 4, 0), 0xAFFF0003u);  // across registers: each its own bits
  }
}

}  // namespace
