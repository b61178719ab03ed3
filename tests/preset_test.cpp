// --set REG=VALUE: the register, the value and the width of the preset write. The hex digits
// written give the width (up to two a byte, up to four a 16-bit register, more a 32-bit one), so
// that leading zeros widen a write; a decimal value is as wide as it needs; CMOS takes bytes only.
#include <gtest/gtest.h>

#include <string>

#include "platform/registers.h"
#include "tools/cli/shared_options.h"

namespace {

TEST(SetOption, WrittenDigitsGiveTheWidth) {
  struct Case {
    const char* text;
    sim::Space space;
    uint32_t address;
    int width;
    uint32_t value;
  };
  constexpr sim::Space kMem = sim::Space::kMem;
  // clang-format off
  const Case cases[] = {
      {.text = "MC+0xC00=0x2",        .space = kMem,             .address = MC(0xC00), .width = 1, .value = 0x2},
      {.text = "HB+0xE9=0x10",        .space = kMem,             .address = HB(0xE9),  .width = 1, .value = 0x10},
      {.text = "MC+0xC00=0x002",      .space = kMem,             .address = MC(0xC00), .width = 2, .value = 0x2},
      {.text = "MC+0xF14=0x103",      .space = kMem,             .address = MC(0xF14), .width = 2, .value = 0x103},
      {.text = "MC+0x248=0XFFFF",     .space = kMem,             .address = MC(0x248), .width = 2, .value = 0xFFFF},
      {.text = "MC+0xF14=0x00103",    .space = kMem,             .address = MC(0xF14), .width = 4, .value = 0x103},
      {.text = "MC+0x248=0x00000000", .space = kMem,             .address = MC(0x248), .width = 4, .value = 0},
      {.text = "HB+0x08=0",           .space = kMem,             .address = HB(0x08),  .width = 1, .value = 0},
      {.text = "HB+0x08=00255",       .space = kMem,             .address = HB(0x08),  .width = 1, .value = 255},
      {.text = "HB+0x08=256",         .space = kMem,             .address = HB(0x08),  .width = 2, .value = 256},
      {.text = "HB+0x08=65535",       .space = kMem,             .address = HB(0x08),  .width = 2, .value = 65535},
      {.text = "HB+0x08=65536",       .space = kMem,             .address = HB(0x08),  .width = 4, .value = 65536},
      {.text = "IO+0x80=0x0021",      .space = sim::Space::kIo,  .address = 0x80,      .width = 2, .value = 0x21},
      {.text = "CMOS+0x85=0x0022",    .space = sim::Space::kCmos, .address = 0x85,     .width = 1, .value = 0x22},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const sim::PresetRegister preset = tools::ParsePreset(c.text);
    EXPECT_EQ(preset.space, c.space);
    EXPECT_EQ(preset.address, c.address);
    EXPECT_EQ(preset.width, c.width);
    EXPECT_EQ(preset.value, c.value);
  }
}

}  // namespace
