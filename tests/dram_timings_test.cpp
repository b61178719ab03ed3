// DRAM timing registers: the exact accesses (the unaligned and overlapping ones included), the
// field values for a spread of rates and latencies, and singleDimmMode.
#include <gtest/gtest.h>

#include "controller/controller.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"

namespace {

using test::ControllerBoard;
using test::McLine;

// 533 MT/s on a 1066 MT/s bus, CL 4, tRCD 4, tRP 4, tRAS 12, tWR 4, tRFC 28, tRRD 2, tRTP 2,
// tWTR 2, one eight-bank single-rank DIMM in slot 0.
DramConfig WorkedExample() {
  DramConfig c = configs::AtRates(configs::kDdr533, configs::kBus1066, configs::kCl4);
  configs::SetTimings(c, 1, 1, 3, 4, 13, 2, 2, 2);
  c.rankPresent[0] = 1;
  c.rankMask[0] = 0x1;
  c.dimm8Bank[0] = 1;
  return c;
}

TEST(DramTimings, WorkedExampleAccessesInOrder) {
  ControllerBoard b;
  DramConfig c = WorkedExample();
  uint32_t mc258 = 0;
  ASSERT_EQ(b.Run([&] {
               ProgramDramTimings(&c);
               mc258 = Read32(MC(0x258));
             }).outcome,
            sim::Outcome::kReturned);

  const std::vector<std::string> expected = {
      McLine('w', 16, 0x250, 0x62D1),
      McLine('w', 32, 0x252, 0x02848A1C),
      McLine('w', 16, 0x256, 0x4468),
      McLine('w', 32, 0x258, 0x00044D46),
      McLine('w', 16, 0x25B, 0x0A1C),  // replaces the top byte of the write just before
      McLine('r', 16, 0x260, 0x0000),
      McLine('w', 16, 0x260, 0x0190),
      McLine('r', 32, 0x29C, 0x00000000),
      McLine('w', 32, 0x29C, 0x00020000),
      McLine('r', 32, 0x24C, 0x00000000),
      McLine('w', 32, 0x24C, 0x00010000),
      McLine('w', 16, 0x25E, 0x15F5),
      McLine('r', 32, 0x264, 0x00000000),
      McLine('w', 32, 0x264, 0x000D0000),
      McLine('r', 32, 0x268, 0x00000000),
      McLine('w', 32, 0x268, 0x00082000),
      McLine('r', 32, 0x244, 0x00000000),
      McLine('w', 32, 0x244, 0x00040000),
      McLine('r', 16, 0x248, 0x0000),
      McLine('w', 16, 0x248, 0x0C00),  // D = 12 bus clocks
      McLine('r', 8, 0x274, 0x00),
      McLine('w', 8, 0x274, 0x01),
      McLine('w', 16, 0x241, 0x0110),
      McLine('r', 32, 0x244, 0x00040000),
      McLine('w', 32, 0x244, 0x00040000),
      McLine('w', 16, 0x244, 0x2310),
      McLine('r', 32, 0x265, 0x00000D00),  // bytes 0x265..0x268: bits 12:8 of 0x264 are bits 4:0
      McLine('w', 32, 0x265, 0x00000D00),
      McLine('r', 32, 0x269, 0x00000820),  // bytes 0x269..0x26C
      McLine('w', 32, 0x269, 0x000FC820),
      McLine('r', 8, 0x02C, 0x00),
      McLine('w', 8, 0x02C, 0x01),
      McLine('r', 32, 0x258, 0x1C044D46),  // the read made after the step
  };
  EXPECT_EQ(b.McLines(0, 0xFFF), expected);  // channel 1 is empty: nothing at 0x6xx
  EXPECT_EQ(mc258, 0x1C044D46u);
  EXPECT_EQ(b.Mc(0x250, 4), 0x8A1C62D1u);  // the 0x252 write fills the upper half of 0x250
  EXPECT_EQ(b.Mc(0x240, 4), 0x00011000u);  // the 0x241 write fills bits 23:8
  EXPECT_EQ(c.singleDimmMode, 1);
}

struct TimingCase {
  const char* name;
  uint8_t mem, fsb, cas, trcd, trp, tras, twr, trfc, trrd, trtp, twtr;
  bool eightBank;
  uint16_t mc250;
  uint32_t mc252;
  uint16_t mc25B;
  uint32_t mc24C;   // from 0xFFFFFFFF
  uint32_t clBits;  // MC+0x29C bits 19:17
  uint32_t d;       // MC+0x248 bits 12:8
  uint16_t mc241;
  uint32_t refresh;  // MC+0x268 bits 21:8
};

TEST(DramTimings, FieldValuesAcrossRatesAndLatencies) {
  // clang-format off
  const TimingCase cases[] = {
      // name                     mem fsb cas rcd rp ras wr rfc rrd rtp wtr 8bank 0x250   0x252       0x25B   0x24C       CL-3 D  0x241   refresh
      {"CL3, tRTP 0, four-bank",  1,  0,  0,  0,  0, 0,  3, 0,  2,  0,  2,  false, 0x4A51, 0x02A4660F, 0x060F, 0xFFFE00FF, 0,  11, 0x0110, 0x0820},
      {"CL3, tRTP 1 is 2 too",    1,  0,  0,  0,  0, 0,  3, 0,  2,  1,  2,  false, 0x4A51, 0x02A4660F, 0x060F, 0xFFFE00FF, 0,  11, 0x0110, 0x0820},
      {"800 on 800 bus, CL5",     3,  2,  2,  2,  2, 6,  6, 27, 3,  3,  3,  true,  0x7B95, 0x03C6AC2A, 0x0C2A, 0xFFFF11FF, 2,  6,  0x0050, 0x0C30},
      {"800 on 1066 bus, CL5",    3,  0,  2,  2,  2, 6,  6, 27, 3,  3,  3,  true,  0x7B95, 0x03C6AC2A, 0x0C2A, 0xFFFF11FF, 2,  8,  0x0060, 0x0C30},
      {"667 on 1066 bus, CL5",    2,  0,  2,  2,  2, 6,  5, 20, 3,  3,  3,  true,  0x7B55, 0x0346AC23, 0x0C23, 0xFFFF11FF, 2,  10, 0x0110, 0x0A28},
      {"800 on 800 bus, CL6",     3,  2,  3,  2,  2, 6,  6, 27, 3,  3,  3,  true,  0x7BD5, 0x03C6AC2A, 0x0C2A, 0xFFFF22FF, 3,  7,  0x0050, 0x0C30},
  };
  // clang-format on
  for (const TimingCase& k : cases) {
    SCOPED_TRACE(k.name);
    ControllerBoard b;
    b.SetMc(0x24C, 4, 0xFFFFFFFF);
    b.SetMc(0x260, 2, 0xFFFF);
    b.SetMc(0x248, 2, 0xE0FF);
    DramConfig c = configs::AtRates(k.mem, k.fsb, k.cas);
    configs::SetTimings(c, k.trcd, k.trp, k.tras, k.twr, k.trfc, k.trrd, k.trtp, k.twtr);
    c.rankPresent[0] = 1;
    c.rankMask[0] = 1;
    c.dimm8Bank[0] = k.eightBank;
    ASSERT_EQ(b.Run([&] { ProgramDramTimings(&c); }).outcome, sim::Outcome::kReturned);
    EXPECT_EQ(b.WritesTo(MC(0x250), 2), std::vector<uint32_t>{k.mc250});
    EXPECT_EQ(b.WritesTo(MC(0x252), 4), std::vector<uint32_t>{k.mc252});
    EXPECT_EQ(b.WritesTo(MC(0x25B), 2), std::vector<uint32_t>{k.mc25B});
    EXPECT_EQ(b.Mc(0x24C, 4), k.mc24C);
    EXPECT_EQ(b.Mc(0x260, 2), 0xFD91u);  // (old AND 0xFC01) OR 0x0190
    EXPECT_EQ((b.Mc(0x29C, 4) >> 17) & 7, k.clBits);
    EXPECT_EQ(b.Mc(0x248, 2), (0xE0FFu & ~0x1F00u) | (k.d << 8));
    EXPECT_EQ(b.WritesTo(MC(0x241), 2), std::vector<uint32_t>{k.mc241});
    EXPECT_EQ((b.Mc(0x268, 4) >> 8) & 0x3FFF, k.refresh);
    EXPECT_EQ((b.Mc(0x264, 4) >> 16) & 0x3F, k.cas + 3u + 9u);
  }
}

// One eight-bank DIMM anywhere sets the precharge-all period to tRP + 1 on both channels; a
// slot flagged eight-bank without a DIMM in it does not count.
TEST(DramTimings, EightBankDeviceAnywhereChangesBothChannels) {
  struct Case {
    const char* name;
    uint8_t eightBankSlot;
    bool slotPopulated;
    uint32_t prechargeAll;  // bits 12:9 of the 0x252 value
    uint32_t noEightBank;   // bit 21
  };
  const Case cases[] = {
      {"eight-bank DIMM in slot 3", 3, true, 5, 0},
      {"eight-bank flag on an empty slot 1", 1, false, 4, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ControllerBoard b;
    DramConfig c = WorkedExample();
    c.dimm8Bank[0] = 0;
    c.rankPresent[6] = 1;  // slot 3
    c.rankMask[1] = 0x4;
    c.dimm8Bank[k.eightBankSlot] = 1;
    if (k.slotPopulated) c.rankPresent[2 * k.eightBankSlot] = 1;
    ASSERT_EQ(b.Run([&] { ProgramDramTimings(&c); }).outcome, sim::Outcome::kReturned);
    for (uint32_t ch = 0; ch < 2; ++ch) {
      const auto writes = b.WritesTo(MCch(ch, 0x252), 4);
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ((writes[0] >> 9) & 0xF, k.prechargeAll);
      EXPECT_EQ((writes[0] >> 21) & 1, k.noEightBank);
      EXPECT_EQ(b.WritesTo(MCch(ch, 0x25B), 2), std::vector<uint32_t>{(k.prechargeAll << 9) | 28});
    }
  }
}

TEST(DramTimings, SingleDimmMode) {
  struct Case {
    uint8_t mem;
    uint8_t mask0, mask1;
    uint8_t expected;
  };
  const Case cases[] = {
      {1, 0x1, 0x1, 1},  // 533: one DIMM in slot 0 and one in slot 2
      {1, 0x5, 0x0, 0},  // 533: two DIMMs on channel 0
      {1, 0x3, 0xC, 1},  // 533: dual-rank in slot 0, dual-rank in slot 3
      {1, 0x1, 0x6, 0},  // 533: channel 1 has a rank in each slot
      {2, 0x1, 0x1, 1},  // 667: set here; the sequence clears it afterwards
      {3, 0x1, 0x1, 0},  // 800: never
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << "memFreq " << int(k.mem) << " masks " << int(k.mask0) << "," << int(k.mask1));
    ControllerBoard b;
    DramConfig c = WorkedExample();
    c.memFreq = k.mem;
    c.rankMask[0] = k.mask0;
    c.rankMask[1] = k.mask1;
    c.singleDimmMode = 1 - k.expected;
    ASSERT_EQ(b.Run([&] { ProgramDramTimings(&c); }).outcome, sim::Outcome::kReturned);
    EXPECT_EQ(c.singleDimmMode, k.expected);
  }
}

}  // namespace
