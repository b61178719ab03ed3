// System address map: the host-bridge writes for the default and caller-given windows, the
// 64 MiB remap boundary, and the parameter checks.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "controller/controller.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"

namespace {

using test::ControllerBoard;

std::string HbLine(int bits, uint32_t reg, uint32_t value) {
  return fmt::format("mem w{} 0x{:08x} 0x{:0{}x}  # HB+0x{:02X}", bits, HB(reg), value, bits / 4,
                     reg);
}

struct MapCase {
  const char* name;
  uint32_t pciHoleMb;
  uint16_t upperReserve, lowerReserve;
  uint16_t ch0, ch1;
  uint16_t b0, a0;
  std::optional<uint16_t> remapBase, remapLimit;  // HB+0x98, HB+0x9A; written only when remapping
  uint16_t a2;
  uint32_t a4, ac;
};

TEST(AddressMap, HostBridgeWritesInOrder) {
  // clang-format off
  const MapCase cases[] = {
      {"1024 + 1024, defaults",       0,   0, 0, 1024, 1024, 0x8000, 0x0020, std::nullopt, std::nullopt, 0x0800, 0x80000000, 0x7FF00000},
      {"2048 + 2048, defaults",       0,   0, 0, 2048, 2048, 0xC000, 0x0040, 0x0040, 0x004F,             0x1400, 0xC0000000, 0xBFF00000},
      {"2048 + 1536, defaults",       0,   0, 0, 2048, 1536, 0xC000, 0x0038, 0x0040, 0x0047,             0x1200, 0xC0000000, 0xBFF00000},
      {"4096 + 4096, defaults",       0,   0, 0, 4096, 4096, 0xC000, 0x0080, 0x0080, 0x008F,             0x2400, 0xC0000000, 0xBFF00000},
      {"defaults ignore reserves 9",  0,   9, 9, 1024, 1024, 0x8000, 0x0020, std::nullopt, std::nullopt, 0x0800, 0x80000000, 0x7FF00000},
      {"exactly 64 MiB hidden stays", 960, 0, 0, 2048, 1152, 0xC400, 0x0032, std::nullopt, std::nullopt, 0x0C80, 0xC4000000, 0xC4000000},
      {"192 MiB hidden is remapped",  960, 0, 0, 2048, 1280, 0xC400, 0x0034, 0x0040, 0x0042,             0x10C0, 0xC4000000, 0xC4000000},
      {"768 window, reserves 8 and 1",768, 8, 1, 2048, 2048, 0xD000, 0x0040, 0x0040, 0x004B,             0x1300, 0xCF800000, 0xCF700000},
      {"low truncated to 64 MiB",     1000,2, 1, 2048, 2048, 0xC000, 0x0040, 0x0040, 0x004F,             0x1400, 0xBFE00000, 0xBFD00000},
  };
  // clang-format on
  for (const MapCase& k : cases) {
    SCOPED_TRACE(k.name);
    ControllerBoard b;
    DramConfig c{};
    c.channelMb[0] = k.ch0;
    c.channelMb[1] = k.ch1;
    MemoryInitParams p{};
    p.pciHoleMb = k.pciHoleMb;
    p.upperReserveMb = k.upperReserve;
    p.lowerReserveMb = k.lowerReserve;
    ASSERT_EQ(b.Run([&] { ProgramAddressMap(&c, &p); }).outcome, sim::Outcome::kReturned);
    std::vector<std::string> expected = {HbLine(16, 0xB0, k.b0), HbLine(16, 0xA0, k.a0)};
    if (k.remapBase) {
      expected.push_back(HbLine(16, 0x98, *k.remapBase));
      expected.push_back(HbLine(16, 0x9A, *k.remapLimit));
    }
    expected.push_back(HbLine(16, 0xA2, k.a2));
    expected.push_back(HbLine(32, 0xA4, k.a4));
    expected.push_back(HbLine(32, 0xAC, k.ac));
    EXPECT_EQ(b.AllLines(), expected);
  }
}

// Caller parameters that leave no sound map stop with 0xEA before the host bridge is written:
// a reserve above 8 MiB, a device window of 4 GiB or more (4096 - window would wrap), and a
// window that leaves low memory no larger than the two reserves (their bases would wrap or sit
// at address 0).
TEST(AddressMap, UnusableCallerParametersStopBeforeAnyWrite) {
  struct Case {
    const char* name;
    uint32_t pciHoleMb;
    uint16_t upper, lower;
    sim::Outcome outcome;
  };
  const Case cases[] = {
      {"upper reserve 9", 1024, 9, 0, sim::Outcome::kFatal},
      {"lower reserve 9", 1024, 0, 9, sim::Outcome::kFatal},
      {"window of 4096 MiB", 4096, 0, 1, sim::Outcome::kFatal},
      {"window of 4 GiB and more", 0xFFFFFFFF, 0, 0, sim::Outcome::kFatal},
      {"low 81 MiB, 64 after the remap, holds reserves 8 and 8", 4015, 8, 8,
       sim::Outcome::kReturned},
      {"low 56 MiB, 0 after the remap, even with no reserves", 4040, 0, 0, sim::Outcome::kFatal},
      {"low 16 MiB, 0 after the remap", 4080, 8, 8, sim::Outcome::kFatal},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ControllerBoard b;
    DramConfig c{};
    c.channelMb[0] = 1024;
    c.channelMb[1] = 1024;
    MemoryInitParams p{};
    p.pciHoleMb = k.pciHoleMb;
    p.upperReserveMb = k.upper;
    p.lowerReserveMb = k.lower;
    const auto run = b.Run([&] { ProgramAddressMap(&c, &p); });
    EXPECT_EQ(run.outcome, k.outcome);
    if (k.outcome == sim::Outcome::kFatal) {
      EXPECT_EQ(b.board.fatalCode, 0xEA);
      EXPECT_EQ(b.AllLines().size(), 1u);  // the fatal code only
    }
  }
}

}  // namespace
