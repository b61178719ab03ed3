// Pad termination and slew-rate setup: the seven pad groups of each populated channel, the
// channel and shared termination bytes, the pad compensation registers and the compensation
// cycle, then the slew choice from each channel's compensation result.
#include "core/table_guards.h"
#include "dram/dram.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kPadGroups = 7;

// What the set-up writes to the registers of a pad group (reg::kPadGroupLoad and the others):
//   load (16-bit)   bits 9..2 = w
//   enable          bit 1 set
//   load byte       w
//   termination     bit 7 set
//   strength X      X
//   strength Y      16-bit Y; bit 7 of its high byte, written alone, is the group's flag

struct PadGroup {
  uint8_t selector;        // PadStrengthTable column
  uint8_t flag;            // bit 7 of the +0x29 byte
  uint8_t load;            // w
  uint8_t fromPopulation;  // 1: selector and w follow the channel's population (group 1)
};

// clang-format off
constexpr PadGroup PadGroupTable[kPadGroups] = {
    // selector  flag  load  fromPopulation
    /*  0 */ {0,    0,    0x66, 0},
    /*  1 */ {1,    0,    0x00, 1},  // selector 2 for populations 6, 9, 10; w from Group1LoadTable
    /*  2 */ {1,    1,    0x33, 0},
    /*  3 */ {1,    1,    0x33, 0},
    /*  4 */ {0,    0,    0x88, 0},
    /*  5 */ {0,    0,    0x88, 0},
    /*  6 */ {0,    1,    0x66, 0},
};

struct PadStrength {
  uint16_t y;  // the 16-bit +0x28 register
  uint8_t x;   // the +0x27 byte
};

// By clock-ratio class, then selector.
constexpr PadStrength PadStrengthTable[3][3] = {
    //            s = 0           s = 1           s = 2
    /*  0 */ {{0x0606, 0x00}, {0x1E1E, 0x00}, {0x0646, 0x40}},
    /*  1 */ {{0x1212, 0x00}, {0x1A5A, 0x40}, {0x0686, 0x80}},
    /*  2 */ {{0x0242, 0x40}, {0x1292, 0x80}, {0x02C2, 0xC0}},
};

// Group 1's w by population code.
constexpr uint8_t Group1LoadTable[kPopulationCodes] = {
    /*  0 */ 0x00,  /*  1 */ 0x66,  /*  2 */ 0x77,  /*  3 */ 0x66,
    /*  4 */ 0x66,  /*  5 */ 0xAA,  /*  6 */ 0xCC,  /*  7 */ 0x88,
    /*  8 */ 0x77,  /*  9 */ 0xCC,  /* 10 */ 0xCC, /* 11 */ 0xAA,
    /* 12 */ 0x66, /* 13 */ 0x88, /* 14 */ 0x88, /* 15 */ 0x77,
};

// Termination values by population code: column 0 for 667 and 800 MT/s, column 1 below.
constexpr uint8_t ChannelTerminationTable[kPopulationCodes][2] = {
    //     >= 667  < 667
    /*  0 */  {0x00, 0x00},
    /*  1 */  {0x2D, 0x2D},
    /*  2 */  {0x2D, 0x2D},
    /*  3 */  {0x2D, 0x2D},
    /*  4 */  {0x2D, 0x2D},
    /*  5 */  {0x2D, 0x09},
    /*  6 */  {0x2D, 0x09},
    /*  7 */  {0x2D, 0x09},
    /*  8 */  {0x2D, 0x2D},
    /*  9 */  {0x2D, 0x09},
    /* 10 */ {0x2D, 0x09},
    /* 11 */ {0x2D, 0x09},
    /* 12 */ {0x2D, 0x2D},
    /* 13 */ {0x2D, 0x09},
    /* 14 */ {0x2D, 0x09},
    /* 15 */ {0x2D, 0x09},
};

constexpr uint8_t SharedTerminationTable[kPopulationCodes][2] = {
    //     >= 667  < 667
    /*  0 */  {0x00, 0x00},
    /*  1 */  {0x18, 0x18},
    /*  2 */  {0x18, 0x18},
    /*  3 */  {0x18, 0x18},
    /*  4 */  {0x03, 0x03},
    /*  5 */  {0x2D, 0x1B},
    /*  6 */  {0x2D, 0x1B},
    /*  7 */  {0x2D, 0x1B},
    /*  8 */  {0x03, 0x03},
    /*  9 */  {0x2D, 0x1B},
    /* 10 */ {0x2D, 0x2D},
    /* 11 */ {0x2D, 0x1B},
    /* 12 */ {0x03, 0x03},
    /* 13 */ {0x2D, 0x1B},
    /* 14 */ {0x2D, 0x1B},
    /* 15 */ {0x2D, 0x1B},
};

struct CompensationSetup {
  uint32_t control[3];  // MC+0x130 by memFreq 1..3
  uint32_t timing[3];   // MC+0x134 by memFreq 1..3
  uint32_t ratio[3];    // MC+0x138 and MC+0x13C by clock-ratio class
};

constexpr CompensationSetup CompensationSetupTable = {
    //          533          667          800
    .control = {0x5840F600, 0x5840F600, 0x5854F600},
    .timing  = {0x21602607, 0x29A02607, 0x32002607},
    //          class 0      class 1      class 2
    .ratio   = {0x0002D980, 0x00025980, 0x00021980},
};
// clang-format on

constexpr uint32_t kTerminationField = 0x3F;  // bits 5..0 of a termination byte

uint32_t TerminationColumn(const DramConfig* config) {
  return config->memFreq >= kRate667 ? 0 : 1;
}

void ProgramPadGroups(uint32_t ch, uint32_t ratioClass, uint8_t population) {
  for (uint32_t j = 0; j < kPadGroups; ++j) {
    const PadGroup& group = PadGroupTable[j];
    uint8_t selector = group.selector;
    uint8_t load = group.load;
    if (group.fromPopulation) {
      selector = (population == 6 || population == 9 || population == 10) ? 2 : 1;
      load = Group1LoadTable[population];
    }
    const PadStrength& strength = PadStrengthTable[ratioClass][selector];
    Write16(reg::kPadGroupStrengthY.Of(ch, j), strength.y);
    Write8(reg::kPadGroupStrengthX.Of(ch, j), strength.x);
    Modify8(reg::kPadGroupStrengthY.Of(ch, j).High8(), 0x80, group.flag ? 0x80 : 0x00);
    Modify8(reg::kPadGroupTermination.Of(ch, j), 0, 0x80);
    Discard8(reg::kPadGroupLoadByte.Of(ch, j));
    Write8(reg::kPadGroupLoadByte.Of(ch, j), load);
    Modify8(reg::kPadGroupEnable.Of(ch, j), 0, 0x02);
    Modify16(reg::kPadGroupLoad.Of(ch, j), static_cast<uint16_t>(Bits(9, 2)),
             static_cast<uint16_t>(load << 2));
  }
}

}  // namespace

void ProgramPadTermination(const DramConfig* config) {
  // The class table covers every bus index up to 3; the rate tables only 533 to 800 MT/s.
  RequireRateRow(config, 1, CompensationSetupTable.control);
  RequireRow(ClockIndex(config), ClockRatioClassTable, kFatalBusIndex);
  RequirePopulationRow(config, 0, ChannelTerminationTable);
  RequirePopulationRow(config, 1, ChannelTerminationTable);
  const uint8_t shared = config->rankMask[0] != 0 ? config->population[0] : config->population[1];
  RequireRow(shared, SharedTerminationTable, kFatalPopulation);

  const uint32_t ratioClass = ClockRatioClassTable[ClockIndex(config)];
  const uint32_t column = TerminationColumn(config);
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (config->rankMask[ch] == 0) continue;
    const uint8_t population = config->population[ch];
    ProgramPadGroups(ch, ratioClass, population);
    const uint8_t v = ChannelTerminationTable[population][column];
    Modify8(reg::kPadSetup450.Of(ch), kTerminationField, v);
    Modify8(reg::kPadSetup454.Of(ch), kTerminationField, v);
  }

  const uint8_t v = SharedTerminationTable[shared][column];
  for (RegAddress8 r : reg::kSharedTermination) Modify8(r, kTerminationField, v);

  const uint32_t rate = config->memFreq - 1u;
  Write32(reg::kClockRatioSetup138, CompensationSetupTable.ratio[ratioClass]);
  Write32(reg::kClockRatioSetup13C, CompensationSetupTable.ratio[ratioClass]);
  Write32(reg::kCompensationSetup, CompensationSetupTable.timing[rate]);
  Write32(reg::kCompensationControl, CompensationSetupTable.control[rate]);
  // A channel without ranks takes no part in the compensation.
  if (config->rankMask[0] == 0) Modify32(reg::kCompensationControl, Bit(27), 0);
  if (config->rankMask[1] == 0) Modify32(reg::kCompensationControl, Bit(28), 0);

  Write8(reg::kClockSetup17C, 1);
  Modify8(reg::kCompensationControl.Low8(), 0, kCompensationBusy);  // start the compensation cycle
}

void TuneSlewRates(const DramConfig* config) {
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (config->rankMask[ch] == 0) continue;
    const uint32_t result = Read32(reg::kCompensationResult.Of(ch));
    const int32_t d =
        static_cast<int32_t>(Field(result, 17, 12)) - static_cast<int32_t>(Field(result, 23, 18));
    uint16_t slew = 0;
    if (d > 25) {
      slew = 0x1120;
    } else if (d > 15) {
      slew = 0x0B14;
    } else if (d > 10) {
      slew = 0x0508;
    } else {
      continue;  // the pads are fast enough as they are
    }
    // Pad groups 4 and 5, whose enable registers are 16-bit: the low byte keeps its bits 1..0,
    // and the high byte takes the high byte of the slew value.
    for (uint32_t group = 0; group < 2; ++group) {
      const RegAddress16 enable = reg::kSlewPadEnable.Of(ch, group);
      const uint8_t kept = Read8(enable.Low8());
      Write16(enable, static_cast<uint16_t>((kept & 0x03) | slew));
    }
  }
  Modify8(reg::kCompensationControl.Low8(), 0, 0x82);
}
