// The register vocabulary: the notation's addresses and the bit fields at the edges of a word.
#include "platform/registers.h"

#include <gtest/gtest.h>

namespace {

// Checks the address and bit-field helpers against constants written out in full, so an error in
// their arithmetic shows as a wrong number. The first table puts the two channels of MCch 0x400
// apart: channel 1 with 0x248 lands on 0xFED14648. The second runs each row through two forms of
// the same operations, the BitField members and the free functions taking hi and lo, which must
// agree.
TEST(Registers, NotationNamesTheHardwareAddresses) {
  struct Case {
    const char* name;
    uint32_t address;
    uint32_t expected;
  };
  // clang-format off
  const Case cases[] = {
      {"MC+0x000",        MC(0x000),        0xFED14000},
      {"MC+0xF14",        MC(0xF14),        0xFED14F14},
      {"MC+0x648 (ch 1)", MCch(1, 0x248),   0xFED14648},
      {"MC+0x248 (ch 0)", MCch(0, 0x248),   0xFED14248},
      {"HB+0x48",         HB(0x48),         0xE0000048},
      {"D31F0+0xA2",      D31F0(0xA2),      0xE00F80A2},
      {"D31F3+0x40",      D31F3(0x40),      0xE00FB040},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(c.address, c.expected) << c.name;
}

// In the {20, 16} row only bit 20 of the register is clear, so the five bits read as 0x0F; placing
// 0x3F keeps five ones and gives 0x001F0000.
TEST(Registers, BitFieldsAtTheEdgesOfAWord) {
  struct Case {
    BitField field;
    uint32_t mask;
    uint32_t reg;
    uint32_t got;     // field.Get(reg)
    uint32_t value;   // placed with field.Put
    uint32_t placed;  // field.Put(value): bits beyond the width dropped
  };
  // clang-format off
  const Case cases[] = {
      {{31, 0},  0xFFFFFFFF, 0x89ABCDEF, 0x89ABCDEF, 0x12345678, 0x12345678},
      {{31, 31}, 0x80000000, 0x80000001, 1,          3,          0x80000000},
      {{0, 0},   0x00000001, 0xFFFFFFFE, 0,          2,          0},
      {{20, 16}, 0x001F0000, 0xFFEFFFFF, 0x0F,       0x3F,       0x001F0000},
      {{6, 4},   0x00000070, 0x00000035, 3,          5,          0x00000050},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << int{c.field.hi} << ":" << int{c.field.lo});
    EXPECT_EQ(c.field.Mask(), c.mask);
    EXPECT_EQ(c.field.Get(c.reg), c.got);
    EXPECT_EQ(c.field.Put(c.value), c.placed);
    EXPECT_EQ(Bits(c.field.hi, c.field.lo), c.mask);
    EXPECT_EQ(Field(c.reg, c.field.hi, c.field.lo), c.got);
    EXPECT_EQ(Place(c.value, c.field.hi, c.field.lo), c.placed);
  }
}

}  // namespace
