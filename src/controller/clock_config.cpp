// Frequency and clock configuration: the data-rate select and its read-back, the bus-to-memory
// clock ratio registers of both channels, and the rate-dependent clock controls.
#include "controller/controller.h"
#include "controller/controller_checks.h"
#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "platform/platform.h"

namespace {

inline constexpr uint32_t kRatioRegisters = 8;  // MC+0x220 to MC+0x23C, 4 bytes apart

// Bus-to-memory clock ratio patterns, one row per (fsbFreq, memFreq) pair in ClockIndex order.
// Both channels receive the same row. The two rows whose data rate exceeds the bus rate are
// never used by a configuration that passed the rate check.
// clang-format off
inline constexpr uint32_t BusRatioPatternTable[kClockPairs][kRatioRegisters] = {
    //  MC+0x220    MC+0x224    MC+0x228    MC+0x22C    MC+0x230    MC+0x234    MC+0x238    MC+0x23C
    {0x00000000, 0x04080102, 0x00000000, 0x08010204, 0x00000000, 0x00000000, 0x00000000, 0x08020000},  // 1066 bus, 533
    {0x00000000, 0x04080102, 0x00000000, 0x10010208, 0x00000000, 0x00000400, 0x10000000, 0x40800208},  // 1066 bus, 667
    {0x00000000, 0x01020000, 0x00000000, 0x04010000, 0x00000000, 0x00020000, 0x00000000, 0x04080200},  // 1066 bus, 800
    {0x00000000, 0x00020001, 0x00000000, 0x01040000, 0x00000000, 0x08020000, 0x00000000, 0x08010204},  // 533 bus, 533
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},  // 533 bus, 667
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},  // 533 bus, 800
    {0x00000000, 0x00040102, 0x00000000, 0x08010400, 0x00000000, 0x00020000, 0x00000000, 0x04020000},  // 800 bus, 533
    {0x02000000, 0x00040001, 0x00000000, 0x10020800, 0x00000000, 0x01000400, 0x10000000, 0x20010204},  // 800 bus, 667
    {0x00000000, 0x00020001, 0x00000000, 0x08020000, 0x00000000, 0x01040000, 0x00000000, 0x08010204},  // 800 bus, 800
};
// clang-format on

// The two pairs above the bus rate (533 MT/s bus with 667 or 800 MT/s memory) set every bit of
// every ratio register; MC+0x228 and MC+0x230 (registers 2 and 4) receive 0 from every other
// pair. The image holds only the other six registers of the other seven pairs.
inline constexpr uint32_t kFirstAboveBusPair = 4, kAboveBusPairs = 2;
inline constexpr uint32_t kZeroRatioRegisters = Bit(2) | Bit(4);
inline constexpr uint32_t kStoredRatioRegisters = 6;
constexpr bool AboveBusPair(uint32_t pair) {
  return pair - kFirstAboveBusPair < kAboveBusPairs;
}
// The stored row of a pair. A pair above the bus rate reads the row of another pair, which its
// all-ones fill hides.
constexpr uint32_t StoredRow(uint32_t pair) {
  return pair < kFirstAboveBusPair ? pair : pair - kAboveBusPairs;
}
struct RatioRows {
  uint32_t row[kClockPairs - kAboveBusPairs][kStoredRatioRegisters];
};
constexpr RatioRows StoredRatioRows() {
  RatioRows rows{};
  for (uint32_t pair = 0; pair < kClockPairs; ++pair) {
    if (AboveBusPair(pair)) continue;
    uint32_t column = 0;
    for (uint32_t i = 0; i < kRatioRegisters; ++i) {
      if ((kZeroRatioRegisters & Bit(i)) == 0)
        rows.row[StoredRow(pair)][column++] = BusRatioPatternTable[pair][i];
    }
  }
  return rows;
}
inline constexpr RatioRows kStoredRatioRows = StoredRatioRows();
// What register i of `pair` receives, read from the stored rows as ProgramBusRatioRegisters does.
constexpr uint32_t RatioValue(uint32_t pair, uint32_t i) {
  const uint32_t fill = AboveBusPair(pair) ? 0xFFFFFFFF : 0;
  uint32_t column = 0;
  for (uint32_t j = 0; j < i; ++j) column += (kZeroRatioRegisters & Bit(j)) == 0 ? 1 : 0;
  return (kZeroRatioRegisters & Bit(i)) ? fill
                                        : (fill | kStoredRatioRows.row[StoredRow(pair)][column]);
}
constexpr bool StoredRowsMatchTheTable() {
  for (uint32_t pair = 0; pair < kClockPairs; ++pair) {
    for (uint32_t i = 0; i < kRatioRegisters; ++i) {
      if (RatioValue(pair, i) != BusRatioPatternTable[pair][i]) return false;
    }
  }
  return true;
}
static_assert(StoredRowsMatchTheTable());

// clang-format off
// MC+0xC04 per pair.
inline constexpr uint32_t BusRatioControlTable[kClockPairs] = {
    0x0F0F0F0F,  // 1066 bus, 533
    0x0F0F0F0F,  // 1066 bus, 667
    0x03030303,  // 1066 bus, 800
    0x03030505,  // 533 bus, 533
    0x00000000,  // 533 bus, 667
    0x00000000,  // 533 bus, 800
    0x07070707,  // 800 bus, 533
    0x07070D0B,  // 800 bus, 667
    0x03030505,  // 800 bus, 800
};

struct ClockControl {
  uint16_t mc1FaBits2To0;  // bits 2:0 of MC+0x1FA
  uint16_t mc1F8;          // the whole of MC+0x1F8
};

inline constexpr ClockControl ClockControlTable[kClockPairs] = {
    // 0x1FA[2:0]  0x1F8
    {1, 0x9A01},  // 1066 bus, 533
    {6, 0x6320},  // 1066 bus, 667
    {6, 0x6320},  // 1066 bus, 800
    {1, 0x9A01},  // 533 bus, 533
    {0, 0x0000},  // 533 bus, 667
    {0, 0x0000},  // 533 bus, 800
    {1, 0x9E01},  // 800 bus, 533
    {6, 0x6320},  // 800 bus, 667
    {6, 0x6B20},  // 800 bus, 800
};

// Bit 1 of MC+0x5F8 / MC+0x9F8 by memFreq. 400 MT/s has no value (it stops before use).
inline constexpr uint8_t ClockControlBit1Table[5] = {
    0,  // 400 (no entry)
    1,  // 533
    0,  // 667
    1,  // 800
    0,  // 1066
};

// Bit 31 of MC+0x5D0 / MC+0x9D0 by memFreq.
inline constexpr uint8_t ClockControlBit31Table[5] = {
    0,  // 400
    1,  // 533
    1,  // 667
    1,  // 800
    0,  // 1066
};
// clang-format on

inline constexpr uint32_t kFastRateBits =
    reg::kGroup3Flags.Field("fast-rate bits").Mask();  // at 800 MT/s

}  // namespace

void SetMemoryFrequency(DramConfig* config) {
  // The requested rate and the bus rate are looked up by index; an index past the rate lists can
  // only come from an unchecked saved image, and stops before the select is touched.
  RequireRow(config->memFreq, DataRateTable, kFatalRate400);
  RequireRow(config->fsbFreq, BusRateTable, kFatalBusIndex);
  const uint16_t requestedRate = DataRateTable[config->memFreq];

  ModifyFields32(reg::kClockSelect, kDataRateSelect.To(config->memFreq), kRateSelected.To(1));
  // The controller may settle on another rate than the one asked for; that rate is the one every
  // later step programs.
  if (kDataRateSelect.Get(Read32(reg::kClockSelect)) != config->memFreq) {
    config->memFreq = static_cast<uint8_t>(kDataRateSelect.Get(Read32(reg::kClockSelect)));
  }

  // The rate asked for must not exceed the bus rate, whatever rate the controller settled on.
  if (requestedRate > BusRateTable[config->fsbFreq]) FatalStop(kFatalRateAboveBus);
}

void ProgramBusRatioRegisters(const DramConfig* config) {
  RequireTableClockPair(config);
  const uint32_t pair = ClockIndex(config);
  const uint32_t fill = AboveBusPair(pair) ? 0xFFFFFFFF : 0;
  const uint32_t* stored = kStoredRatioRows.row[StoredRow(pair)];
  for (uint32_t i = 0; i < kRatioRegisters; ++i) {
    const uint32_t value = (kZeroRatioRegisters & Bit(i)) ? fill : (fill | *stored++);
    Write32(reg::kRankSetup.Of(0, i), value);
    Write32(reg::kRankSetup.Of(1, i), value);
  }
  Write32(reg::kClockSetupC04, BusRatioControlTable[pair]);
  const bool bus1066Mem533 = config->fsbFreq == kBus1066 && config->memFreq == kRate533;
  Modify8(reg::kClockSetupC30, 0x01, bus1066Mem533 ? 0x01 : 0x00);
  Modify16(reg::kClockSetupC08, 0, 0x0080);
}

void ProgramClockControls(const DramConfig* config) {
  RequireTableClockPair(config);
  const ClockControl& control = ClockControlTable[ClockIndex(config)];
  Modify16(reg::kClockSetup1FA, 0x0007, control.mc1FaBits2To0 & 0x0007);
  Write16(reg::kClockPhase.Low16(), control.mc1F8);

  const uint8_t bit1 = static_cast<uint8_t>(ClockControlBit1Table[config->memFreq] << 1);
  Modify8(reg::kClockCrossingSetup5F8.Of(0), 0x02, bit1);
  Modify8(reg::kClockCrossingSetup5F8.Of(1), 0x02, bit1);

  constexpr BitField kBit31 = reg::kGroup3Flags.Field("clock-control bit 31");
  const uint32_t bit31 = kBit31.Put(ClockControlBit31Table[config->memFreq]);
  Modify32(reg::kGroup3Flags.Of(0), kBit31.Mask(), bit31);
  Modify32(reg::kGroup3Flags.Of(1), kBit31.Mask(), bit31);

  if (config->memFreq == kRate800) {
    Modify32(reg::kGroup3Flags.Of(0), 0, kFastRateBits);
    Modify32(reg::kGroup3Flags.Of(1), 0, kFastRateBits);
  }
}
