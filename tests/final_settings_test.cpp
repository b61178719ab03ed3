// Final controller settings: channel marks, the fixed per-channel settings, the read-return
// refinement arithmetic and the address-mode byte.
#include <gtest/gtest.h>

#include "controller/controller.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"

namespace {

using configs::PopulateChannel;
using test::ControllerBoard;
using test::McLine;

TEST(FinalSettings, MarkPopulatedChannelsWithChannel0Empty) {
  ControllerBoard b;
  b.SetMc(0x040, 1, 0x01);
  b.SetMc(0x660, 4, 0x00000001);
  DramConfig c{};
  PopulateChannel(c, 1, 1, 4);
  ASSERT_EQ(b.Run([&] { MarkPopulatedChannels(&c); }).outcome, sim::Outcome::kReturned);
  const std::vector<std::string> expected = {
      McLine('r', 8, 0x040, 0x01),
      McLine('w', 8, 0x040, 0x03),
      McLine('r', 32, 0x660, 0x00000001),
      McLine('w', 32, 0x660, 0x08000001),
  };
  EXPECT_EQ(b.AllLines(), expected);
}

// Channel 1 only, 800 MT/s bus (no refinement), stacked so that the address-mode step ends at
// once: every per-channel access at channel 1's offsets, MC+0x120 at its one shared address.
TEST(FinalSettings, PerChannelSettingsInOrder) {
  ControllerBoard b;
  b.SetMc(0x674, 1, 0x03);
  b.SetMc(0x120, 4, 0xFFF12345);
  b.SetMc(0x641, 1, 0x01);
  b.SetMc(0x643, 1, 0xFF);
  DramConfig c = configs::AtRates(configs::kDdr533, configs::kBus800, configs::kCl5);
  c.noInterleave = 1;
  PopulateChannel(c, 1, 1, 4);
  ASSERT_EQ(b.Run([&] { ApplyFinalControllerSettings(&c); }).outcome, sim::Outcome::kReturned);
  const std::vector<std::string> expected = {
      McLine('w', 32, 0xFA8, 0x0061A800), McLine('r', 8, 0x674, 0x03),
      McLine('w', 8, 0x674, 0x02),        McLine('r', 32, 0x644, 0x00000000),
      McLine('w', 32, 0x644, 0x00100000), McLine('r', 32, 0x644, 0x00100000),
      McLine('w', 32, 0x644, 0x00110000), McLine('r', 8, 0x66C, 0x00),
      McLine('w', 8, 0x66C, 0x01),        McLine('w', 32, 0x678, 0x08231082),
      McLine('w', 16, 0x67C, 0x0131),     McLine('w', 8, 0x692, 0xF2),
      McLine('r', 16, 0x672, 0x0000),     McLine('w', 16, 0x672, 0x0100),
      McLine('r', 32, 0x120, 0xFFF12345), McLine('w', 32, 0x120, 0xFFFC7F1F),
      McLine('r', 8, 0x643, 0xFF),        McLine('w', 8, 0x643, 0xFC),
      McLine('w', 32, 0x688, 0x08040200), McLine('w', 32, 0x68C, 0xFF402010),
      McLine('w', 32, 0x690, 0x04F2091C), McLine('r', 32, 0x641, 0x00FC0001),
      McLine('w', 32, 0x641, 0x00FC0000), McLine('r', 32, 0xFA4, 0x00000000),
      McLine('w', 32, 0xFA4, 0x00100000), McLine('w', 8, 0xFA0, 0x02),
  };
  EXPECT_EQ(b.AllLines(), expected);
}

TEST(FinalSettings, BusRateValueAndBit20OfMc244) {
  struct Case {
    const char* name;
    uint8_t fsb, mem, cas, single;
    int fa8;    // -1: not written
    int bit20;  // 0 cleared, 1 set, -1 left without an access
  };
  const Case cases[] = {
      {"533 bus, 533, CL4, one DIMM per channel", 1, 1, 1, 1, -1, 0},
      {"533 bus, 533, CL5, one DIMM per channel", 1, 1, 2, 1, -1, 1},
      {"533 bus, 533, CL4, two DIMMs", 1, 1, 1, 0, -1, 1},
      {"800 bus, 667", 2, 2, 2, 0, 0x0061A800, 1},
      {"800 bus, 800", 2, 3, 2, 0, 0x0061A800, 0},
      {"1066 bus, 533", 0, 1, 2, 0, 0x00823555, 1},
      {"1333 bus index, rate index 4", 3, 4, 2, 0, -1, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ControllerBoard b;
    b.SetMc(0x244, 4, 0x00100000);
    if (k.bit20 == 1) b.SetMc(0x244, 4, 0);
    DramConfig c = configs::AtRates(k.mem, k.fsb, k.cas);
    c.singleDimmMode = k.single;
    c.noInterleave = 1;
    PopulateChannel(c, 0, 1, 4);
    ASSERT_EQ(b.Run([&] { ApplyFinalControllerSettings(&c); }).outcome, sim::Outcome::kReturned);
    const auto fa8 = b.WritesTo(MC(0xFA8), 4);
    if (k.fa8 < 0) {
      EXPECT_TRUE(fa8.empty());
    } else {
      EXPECT_EQ(fa8, std::vector<uint32_t>{static_cast<uint32_t>(k.fa8)});
    }
    const auto writes244 = b.WritesTo(MC(0x244), 4);
    if (k.bit20 < 0) {
      EXPECT_EQ(writes244, std::vector<uint32_t>{0x00110000});  // only bit 16 set
    } else {
      ASSERT_EQ(writes244.size(), 2u);
      EXPECT_EQ((writes244[0] >> 20) & 1, static_cast<uint32_t>(k.bit20));
    }
    EXPECT_EQ(b.Mc(0x274, 1) & 1, 0u);  // no refinement on these pairs
  }
}

struct RefineCase {
  const char* name;
  uint8_t mem;
  uint32_t rcvEn;  // MC+0x248 bits 19:16
  uint8_t mc246, mc53D, mc5F8;
  uint16_t mc530, mc52C;  // 4-bit fields
  uint16_t mc248After;    // low half of MC+0x248, from 0xFFFF
};

TEST(FinalSettings, ReadReturnRefinement) {
  // clang-format off
  const RefineCase cases[] = {
      // S = 55, T = 5252, d = 11 11 12 12
      {"667: worked example",            2, 8, 0x00, 0x08, 0x00, 0x0503, 0x1420, 0xECF3},
      // S = 52, T = 4953, d = 10 11 11 11
      {"667: only the first is lower",   2, 7, 0x00, 0x0C, 0x00, 0x0001, 0x0000, 0xEBF1},
      // S = 38, T = 4162, d = 8 8 9 9; other bits of 0x246/0x53D/0x5F8 ignored
      {"667: every input field used",    2, 3, 0xF4, 0xFC, 0xFE, 0xF000, 0x0000, 0xE9F3},
      // S = 51, T = 4222, d = 9 9: all equal, mask 0
      {"800: equal delays, mask 0",      3, 8, 0x00, 0x00, 0x02, 0x0000, 0x0000, 0xE9F0},
  };
  // clang-format on
  for (const RefineCase& k : cases) {
    SCOPED_TRACE(k.name);
    ControllerBoard b;
    b.SetMc(0x248, 4, 0xFFF0FFFF | (k.rcvEn << 16));
    b.SetMc(0x246, 1, k.mc246);
    b.SetMc(0x53D, 1, k.mc53D);
    b.SetMc(0x5F8, 1, k.mc5F8);
    b.SetMc(0x530, 2, k.mc530);
    b.SetMc(0x52C, 2, k.mc52C);
    DramConfig c = configs::AtRates(k.mem, configs::kBus1066, configs::kCl5);
    c.noInterleave = 1;
    PopulateChannel(c, 0, 1, 4);
    ASSERT_EQ(b.Run([&] { ApplyFinalControllerSettings(&c); }).outcome, sim::Outcome::kReturned);
    const uint32_t mc248 = 0xFFF0FFFF | (k.rcvEn << 16);
    const uint16_t low = static_cast<uint16_t>(mc248);
    const std::vector<std::string> refinement = {
        McLine('r', 16, 0x530, k.mc530), McLine('r', 16, 0x52C, k.mc52C),
        McLine('r', 32, 0x248, mc248),   McLine('r', 8, 0x246, k.mc246),
        McLine('r', 8, 0x53D, k.mc53D),  McLine('r', 8, 0x5F8, k.mc5F8),
        McLine('r', 16, 0x248, low),     McLine('w', 16, 0x248, k.mc248After),
        McLine('r', 8, 0x274, 0x00),     McLine('w', 8, 0x274, 0x01),
    };
    const auto all = b.AllLines();
    ASSERT_GE(all.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(all.begin() + 1, all.begin() + 11), refinement);
  }
}

struct ModeCase {
  const char* name;
  int ranks0, ranks1;  // consecutive ranks per channel
  uint32_t attr0, attr1;
  uint8_t noInterleave;
  uint8_t hbRevision;
  uint8_t mc111After;  // from 0x57
};

// The address-mode byte after the real layout has been programmed: bits 7:2 from the examined
// channel's rank count, bits 1:0 kept; 0x57 where it is left alone.
TEST(FinalSettings, AddressModeChoices) {
  // clang-format off
  const ModeCase cases[] = {
      {"two channels, four uniform ranks each",     4, 4, 0x06060606, 0x06060606, 0, 3, 0xAF},
      {"attribute registers differ (bit 7 only)",   4, 4, 0x06060606, 0x86868686, 0, 3, 0x2F},
      {"four ranks of one size, two codes",         4, 0, 0x07040704, 0,          0, 3, 0x2F},
      {"four ranks of two sizes",                   4, 0, 0x06060404, 0,          0, 3, 0x57},
      {"boundaries differ between channels",        2, 1, 0x0606,     0x06,       0, 3, 0x57},
      {"three ranks",                               3, 0, 0x060606,   0,          0, 3, 0x57},
      {"stacked",                                   2, 2, 0x0606,     0x0606,     1, 3, 0x57},
      {"revision 0 with a four-bank geometry",      2, 0, 0x0303,     0,          0, 0, 0x57},
      {"revision 0 with eight-bank geometries",     2, 0, 0x8686,     0,          0, 0, 0x2F},
      {"revision 0, four-bank only on channel 1",   2, 2, 0x0404,     0x0202,     0, 0, 0x57},
      {"same, non-zero revision",                   2, 2, 0x0404,     0x0202,     0, 3, 0x2F},
      // Only channel 1's first rank is four-bank: the check must look at channel 1's own ranks.
      {"revision 0, four-bank rank 0 of channel 1", 0, 4, 0,          0x04040402, 0, 0, 0x57},
      {"same, non-zero revision",                   0, 4, 0,          0x04040402, 0, 3, 0x2F},
      {"one rank per channel",                      1, 1, 0x06,       0x06,       0, 3, 0x6F},
      {"only channel 1, one eight-bank rank",       0, 1, 0,          0x84,       0, 3, 0x6F},
  };
  // clang-format on
  for (const ModeCase& k : cases) {
    SCOPED_TRACE(k.name);
    ControllerBoard b;
    b.SetHb(0x08, 1, k.hbRevision);
    b.SetMc(0x111, 1, 0x57);
    DramConfig c = configs::AtRates(configs::kDdr533, configs::kBus533);
    c.noInterleave = k.noInterleave;
    if (k.ranks0) PopulateChannel(c, 0, k.ranks0, 0);
    if (k.ranks1) PopulateChannel(c, 1, k.ranks1, 0);
    c.rankAttr[0] = k.attr0;
    c.rankAttr[1] = k.attr1;
    ASSERT_EQ(b.Run([&] {
                 ProgramRankBoundaries(&c);
                 ProgramChannelInterleave(&c);
                 b.board.PokeMc(0x111, 1, 0x57);  // the interleave step cleared bit 1
                 ApplyFinalControllerSettings(&c);
               }).outcome,
              sim::Outcome::kReturned);
    EXPECT_EQ(b.Mc(0x111, 1), k.mc111After);
  }
}

// With both channels holding memory the comparison reads stop at the first difference; the
// examined channel's attribute register is read once per counted rank.
TEST(FinalSettings, AddressModeReadOrder) {
  struct Case {
    const char* name;
    uint32_t ch1Boundaries[2];  // MC+0x600, MC+0x604
    uint32_t ch0Attr;           // MC+0x208 as the controller reads it back
    std::vector<uint32_t> reads;
    uint8_t mc111After;  // from 0x57
  };
  const Case cases[] = {
      {"first pair differs", {0x00100009, 0x00100010}, 0x0606, {0x200, 0x600}, 0x57},
      {"second pair differs", {0x00100008, 0x00100011}, 0x0606, {0x200, 0x600, 0x204, 0x604}, 0x57},
      {"all equal",
       {0x00100008, 0x00100010},
       0x0606,
       {0x200, 0x600, 0x204, 0x604, 0x208, 0x608, 0x208, 0x208},
       0x2F},
      // A code beyond the geometry table ends the step like a rank of another size.
      {"code 10 read back for rank 1",
       {0x00100008, 0x00100010},
       0x0A06,
       {0x200, 0x600, 0x204, 0x604, 0x208, 0x608, 0x208, 0x208},
       0x57},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ControllerBoard b;
    DramConfig c = configs::AtRates(configs::kDdr533, configs::kBus533);
    PopulateChannel(c, 0, 2, 6);
    PopulateChannel(c, 1, 2, 6);
    c.channelMb[0] = c.channelMb[1] = 2048;
    b.SetMc(0x200, 4, 0x00100008);
    b.SetMc(0x204, 4, 0x00100010);
    b.SetMc(0x600, 4, k.ch1Boundaries[0]);
    b.SetMc(0x604, 4, k.ch1Boundaries[1]);
    b.SetMc(0x208, 4, k.ch0Attr);
    b.SetMc(0x111, 1, 0x57);
    b.SetMc(0x608, 4, 0x0606);
    ASSERT_EQ(b.Run([&] { ApplyFinalControllerSettings(&c); }).outcome, sim::Outcome::kReturned);
    // The accesses after the MC+0xFA0 write.
    std::vector<uint32_t> reads;
    bool after = false;
    for (const sim::TraceEntry& e : b.board.trace.entries) {
      if (e.event != 0) continue;
      if (after && !e.write && e.address >= MC(0x200) && e.address < MC(0x700)) {
        reads.push_back(e.address - kMcBase);
      }
      if (e.write && e.address == MC(0xFA0)) after = true;
    }
    EXPECT_EQ(reads, k.reads);
    EXPECT_EQ(b.Mc(0x111, 1), k.mc111After);
  }
}

}  // namespace
