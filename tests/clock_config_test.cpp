// Frequency select, bus-ratio registers and clock controls on the simulated board.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "controller/controller.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"

namespace {

using test::ControllerBoard;
using test::McLine;

struct PairCase {
  uint8_t fsb, mem;
  std::array<uint32_t, 8> ratio;  // MC+0x220 .. MC+0x23C
  uint32_t control;               // MC+0xC04
  uint16_t mc1FaLow;              // MC+0x1FA bits 2:0
  uint16_t mc1F8;
};

// clang-format off
const PairCase kPairs[] = {
    {0, 1, {0, 0x04080102, 0, 0x08010204, 0, 0,          0,          0x08020000}, 0x0F0F0F0F, 1, 0x9A01},
    {0, 2, {0, 0x04080102, 0, 0x10010208, 0, 0x00000400, 0x10000000, 0x40800208}, 0x0F0F0F0F, 6, 0x6320},
    {0, 3, {0, 0x01020000, 0, 0x04010000, 0, 0x00020000, 0,          0x04080200}, 0x03030303, 6, 0x6320},
    {1, 1, {0, 0x00020001, 0, 0x01040000, 0, 0x08020000, 0,          0x08010204}, 0x03030505, 1, 0x9A01},
    {1, 2, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0, 0, 0},
    {1, 3, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0, 0, 0},
    {2, 1, {0, 0x00040102, 0, 0x08010400, 0, 0x00020000, 0,          0x04020000}, 0x07070707, 1, 0x9E01},
    {2, 2, {0x02000000, 0x00040001, 0, 0x10020800, 0, 0x01000400, 0x10000000, 0x20010204}, 0x07070D0B, 6, 0x6320},
    {2, 3, {0, 0x00020001, 0, 0x08020000, 0, 0x01040000, 0,          0x08010204}, 0x03030505, 6, 0x6B20},
};
// clang-format on

// MC+0x5F8 and MC+0x5D0 of each channel start with one of two presets, the other channel with
// the other, swapped in the second pass: every bit the steps keep is seen set and clear on each
// channel, so a keep-mask of either channel that takes in a bit too many or too few shows.
TEST(ClockConfig, RatePairTablesReachTheRegisters) {
  struct Preset {
    uint8_t mc5F8;
    uint32_t mc5D0;
  };
  constexpr Preset kPresets[2] = {{0x40, 0x40000001}, {0xBF, 0xBFFFFFFE}};
  for (const PairCase& p : kPairs) {
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(testing::Message()
                   << "fsbFreq " << int(p.fsb) << " memFreq " << int(p.mem) << " pass " << pass);
      const Preset preset[2] = {kPresets[pass], kPresets[1 - pass]};  // per channel
      ControllerBoard b;
      b.SetMc(0x1FA, 2, 0xA5A5);
      const bool c30Set = p.fsb == 0 && p.mem == 1;
      b.SetMc(0xC30, 1, c30Set ? 0x80 : 0x81);
      b.SetMc(0xC08, 2, 0x0100);
      for (uint32_t ch = 0; ch < 2; ++ch) {
        b.SetMc(0x5F8 + 0x400 * ch, 1, preset[ch].mc5F8);
        b.SetMc(0x5D0 + 0x400 * ch, 4, preset[ch].mc5D0);
      }
      DramConfig c = configs::AtRates(p.mem, p.fsb);
      ASSERT_EQ(b.Run([&] {
                   ProgramBusRatioRegisters(&c);
                   ProgramClockControls(&c);
                 }).outcome,
                sim::Outcome::kReturned);

      // The sixteen ratio writes alternate channel 0 and channel 1 and carry the same value.
      std::vector<std::string> expected;
      for (uint32_t i = 0; i < 8; ++i) {
        expected.push_back(McLine('w', 32, 0x220 + 4 * i, p.ratio[i]));
        expected.push_back(McLine('w', 32, 0x620 + 4 * i, p.ratio[i]));
      }
      const auto all = b.AllLines();
      EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 16), expected);

      EXPECT_EQ(b.Mc(0xC04, 4), p.control);
      EXPECT_EQ(b.Mc(0xC30, 1), c30Set ? 0x81u : 0x80u);
      EXPECT_EQ(b.Mc(0xC08, 2), 0x0180u);
      EXPECT_EQ(b.Mc(0x1FA, 2), (0xA5A5u & ~7u) | p.mc1FaLow);
      EXPECT_EQ(b.Mc(0x1F8, 2), p.mc1F8);
      const uint32_t bit1 = (p.mem == 2) ? 0 : 0x02;  // 533 and 800: 1, 667: 0
      const uint32_t fast = p.mem == 3 ? 0x3FFFFE00u : 0;
      for (uint32_t ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(testing::Message() << "channel " << ch);
        EXPECT_EQ(b.Mc(0x5F8 + 0x400 * ch, 1), (preset[ch].mc5F8 & ~0x02u) | bit1);
        EXPECT_EQ(b.Mc(0x5D0 + 0x400 * ch, 4),
                  0x80000000u | (preset[ch].mc5D0 & 0x7FFFFFFFu) | fast);
      }
    }
  }
}

// Indexes with no table entry stop before the step writes anything.
TEST(ClockConfig, PairsWithoutEntriesStopBeforeAnyAccess) {
  struct Case {
    uint8_t mem, fsb, code;
  };
  const Case cases[] = {
      {0, 0, 0x40},  // 400 MT/s
      {4, 0, 0x40},  // 1066 MT/s: a rate but no pairing entry
      {7, 0, 0x40},  // a select value read back from the controller
      {2, 3, 0xE9},  // 1333 MT/s bus
      {0, 3, 0x40},  // the data rate is looked at first
  };
  for (const Case& k : cases) {
    for (int step = 0; step < 3; ++step) {
      SCOPED_TRACE(testing::Message()
                   << "memFreq " << int(k.mem) << " fsbFreq " << int(k.fsb) << " step " << step);
      ControllerBoard b;
      DramConfig c = configs::AtRates(k.mem, k.fsb);
      const auto run = b.Run([&] {
        if (step == 0) ProgramBusRatioRegisters(&c);
        if (step == 1) ProgramClockControls(&c);
        if (step == 2) ProgramDramTimings(&c);
      });
      EXPECT_EQ(run.outcome, sim::Outcome::kFatal);
      EXPECT_EQ(b.board.fatalCode, k.code);
      EXPECT_EQ(b.McLines(0, 0xFFF), std::vector<std::string>{});
    }
  }
}

struct FrequencyCase {
  uint8_t mem, fsb;
  std::optional<uint8_t> reported;  // what the controller settles on
  uint32_t preset;                  // MC+0xC00 before the step (bus strap in bits 2:0)
  uint8_t memAfter;
  sim::Outcome outcome;
  uint8_t fatal;
  const char* name;
  std::vector<std::string> trace = {};
};

TEST(ClockConfig, SetMemoryFrequencySelectsReadsBackAndChecksTheBus) {
  // clang-format off
  const FrequencyCase cases[] = {
      {.mem = 3, .fsb = 0, .reported = std::nullopt, .preset = 0xABCD00F0, .memAfter = 3, .outcome = sim::Outcome::kReturned, .fatal = 0,    .name = "accepted as written, other bits kept",
       .trace = {McLine('r', 32, 0xC00, 0xABCD00F0), McLine('w', 32, 0xC00, 0xABCD04B0),
                 McLine('r', 32, 0xC00, 0xABCD04B0)}},
      {.mem = 3, .fsb = 2, .reported = 2,            .preset = 0x00000002, .memAfter = 2, .outcome = sim::Outcome::kReturned, .fatal = 0,    .name = "controller settles on 667: third read, memFreq replaced",
       .trace = {McLine('r', 32, 0xC00, 0x02), McLine('w', 32, 0xC00, 0x432),
                 McLine('r', 32, 0xC00, 0x422), McLine('r', 32, 0xC00, 0x422)}},
      {.mem = 3, .fsb = 1, .reported = 1,            .preset = 0x00000001, .memAfter = 1, .outcome = sim::Outcome::kFatal,    .fatal = 0x25, .name = "check uses the requested rate, not the substituted one",
       .trace = {McLine('r', 32, 0xC00, 0x01), McLine('w', 32, 0xC00, 0x431),
                 McLine('r', 32, 0xC00, 0x411), McLine('r', 32, 0xC00, 0x411)}},
      {.mem = 2, .fsb = 1, .reported = std::nullopt, .preset = 0x1,        .memAfter = 2, .outcome = sim::Outcome::kFatal,    .fatal = 0x25, .name = "667 on a 533 bus",
       .trace = {McLine('r', 32, 0xC00, 0x01), McLine('w', 32, 0xC00, 0x421),
                 McLine('r', 32, 0xC00, 0x421)}},
      {.mem = 1, .fsb = 1, .reported = std::nullopt, .preset = 0x1,        .memAfter = 1, .outcome = sim::Outcome::kReturned, .fatal = 0,    .name = "533 on a 533 bus passes",
       .trace = {McLine('r', 32, 0xC00, 0x01), McLine('w', 32, 0xC00, 0x411),
                 McLine('r', 32, 0xC00, 0x411)}},
      {.mem = 4, .fsb = 0, .reported = std::nullopt, .preset = 0x0,        .memAfter = 4, .outcome = sim::Outcome::kReturned, .fatal = 0,    .name = "equal rates pass (1066 on 1066)",
       .trace = {McLine('r', 32, 0xC00, 0x00), McLine('w', 32, 0xC00, 0x440),
                 McLine('r', 32, 0xC00, 0x440)}},
      {.mem = 2, .fsb = 0, .reported = 7,            .preset = 0x0,        .memAfter = 7, .outcome = sim::Outcome::kReturned, .fatal = 0,    .name = "select 7 read back stays for the later steps to refuse",
       .trace = {McLine('r', 32, 0xC00, 0x00), McLine('w', 32, 0xC00, 0x420),
                 McLine('r', 32, 0xC00, 0x470), McLine('r', 32, 0xC00, 0x470)}},
      {.mem = 5, .fsb = 0, .reported = std::nullopt, .preset = 0x0,        .memAfter = 5, .outcome = sim::Outcome::kFatal,    .fatal = 0x40, .name = "data-rate index without a rate: no access"},
      {.mem = 1, .fsb = 4, .reported = std::nullopt, .preset = 0x0,        .memAfter = 1, .outcome = sim::Outcome::kFatal,    .fatal = 0xE9, .name = "bus index without a rate: no access"},
  };
  // clang-format on
  for (const FrequencyCase& k : cases) {
    SCOPED_TRACE(k.name);
    sim::BoardSetup setup;
    setup.clockSelect.reportedRate = k.reported;
    ControllerBoard b(setup);
    b.SetMc(0xC00, 4, k.preset);
    DramConfig c = configs::AtRates(k.mem, k.fsb);
    const auto run = b.Run([&] { SetMemoryFrequency(&c); });
    EXPECT_EQ(b.McLines(0, 0xFFF), k.trace);
    EXPECT_EQ(c.memFreq, k.memAfter);
    EXPECT_EQ(run.outcome, k.outcome);
    EXPECT_EQ(b.board.fatalCode, k.fatal);
  }
}

// The board's MC+0xC00: the bus strap comes from the setup or a preset, survives writes and
// comes back at power-on; the select reads back as written unless told otherwise.
TEST(ClockSelectModel, StrapSettingPresetAndReadBack) {
  sim::BoardSetup setup;
  setup.clockSelect.busRateIndex = 2;
  ControllerBoard b(setup);
  uint8_t strap = 0;
  b.Run([&] { strap = Read8(MC(0xC00)); });
  EXPECT_EQ(strap, 2);

  b.board.ApplyPresets({{sim::Space::kMem, MC(0xC00), 1, 0x3}});  // what --set MC+0xC00=0x3 does
  uint32_t after = 0;
  b.Run([&] {
    strap = Read8(MC(0xC00));
    Write32(MC(0xC00), 0x00000430);
    after = Read32(MC(0xC00));
  });
  EXPECT_EQ(strap, 3);
  EXPECT_EQ(after, 0x433u);  // the write cannot change the strap

  b.board.PowerOn();
  test::OpenControllerWindow(b.board);
  b.Run([&] { after = Read32(MC(0xC00)); });
  EXPECT_EQ(after, 2u);
}

}  // namespace
