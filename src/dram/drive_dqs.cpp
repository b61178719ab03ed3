// Channel drive strength and DQS settings: four drive registers from a rate and CAS-latency
// table, a population-dependent drive word, fixed enable bits, the two DQS timing fields, and the
// DRAM command register's return to normal operation.
#include "core/platform_routines.h"
#include "core/table_guards.h"
#include "dram/dram.h"
#include "dram/dram_commands.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kDriveRegisters = 4;
constexpr uint32_t kCasLatencies = 4;

// The drive registers and the bits of each not loaded from the table, in two arrays so that the
// registers take 16 bits each.
struct DriveRegisters {
  ChReg32 regs[kDriveRegisters];
  uint32_t keep[kDriveRegisters];
};

// clang-format off
constexpr DriveRegisters kDriveRegisterTable = {
    {reg::kPopulationSetup, reg::kCasLatency, reg::kDramControl, reg::kDramSetup2C0},
    {0x0000FFFF,            0x00000000,       0xFFFF3FFF,        0xFFFFFFFC},  // keep
};

// Four register values by memFreq 1..3 (rows 0..2) and casLatency 0..3 (CL3..CL6).
constexpr uint32_t DriveTable[3][kCasLatencies][kDriveRegisters] = {
    {   // 533 MT/s
        {0, 0, 0, 0},                                   // CL3
        {0x10A00000, 0x00222200, 0x00000000, 3},        // CL4
        {0, 0, 0, 0},                                   // CL5
        {0, 0, 0, 0},                                   // CL6
    },
    {   // 667 MT/s
        {0, 0, 0, 0},                                   // CL3
        {0x10B00000, 0x00222200, 0x00000000, 3},        // CL4
        {0x10B00000, 0x00342200, 0x00000000, 0},        // CL5
        {0, 0, 0, 0},                                   // CL6
    },
    {   // 800 MT/s
        {0, 0, 0, 0},                                   // CL3
        {0, 0, 0, 0},                                   // CL4
        {0x10B00000, 0x00342200, 0x00000000, 0},        // CL5
        {0x19300000, 0x00462200, 0x00000000, 0},        // CL6
    },
};

// The same in single-DIMM mode, which only 533 MT/s can reach: only its row is stored, and the
// rows of 667 and 800 MT/s (all zero) load zeros like the CAS latencies a row leaves out.
constexpr uint32_t SingleDimmDriveTable[1][kCasLatencies][kDriveRegisters] = {
    {   // 533 MT/s
        {0, 0, 0, 0},                                   // CL3
        {0x10A00000, 0x00222200, 0x00004000, 3},        // CL4
        {0, 0, 0, 0},                                   // CL5
        {0, 0, 0, 0},                                   // CL6
    },
};

// The image holds each distinct row of the two tables once, and per table, rate and CAS latency
// the number of its row (single-DIMM mode's rows of 667 and 800 MT/s are the zero row).
struct DriveRowSet {
  uint32_t rows;
  uint32_t row[8][kDriveRegisters];
  uint8_t index[2][3][kCasLatencies];  // [single-DIMM mode][memFreq - 1][casLatency]
};
constexpr bool SameRow(const uint32_t (&a)[kDriveRegisters], const uint32_t (&b)[kDriveRegisters]) {
  for (uint32_t i = 0; i < kDriveRegisters; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
constexpr DriveRowSet MakeDriveRowSet() {
  DriveRowSet set{};
  set.rows = 1;  // row 0: zeros
  for (uint32_t single = 0; single < 2; ++single) {
    for (uint32_t rate = 0; rate < 3; ++rate) {
      for (uint32_t cas = 0; cas < kCasLatencies; ++cas) {
        if (single == 1 && rate >= 1) continue;  // the zero row
        const uint32_t(&wanted)[kDriveRegisters] =
            single == 1 ? SingleDimmDriveTable[rate][cas] : DriveTable[rate][cas];
        uint32_t n = 0;
        while (n < set.rows && !SameRow(set.row[n], wanted)) ++n;
        if (n == set.rows) {
          for (uint32_t i = 0; i < kDriveRegisters; ++i) set.row[n][i] = wanted[i];
          ++set.rows;
        }
        set.index[single][rate][cas] = static_cast<uint8_t>(n);
      }
    }
  }
  return set;
}
constexpr DriveRowSet kDriveSet = MakeDriveRowSet();
struct DriveRows {
  uint32_t row[kDriveSet.rows][kDriveRegisters];
  uint8_t index[2][3][kCasLatencies];
};
constexpr DriveRows MakeDriveRows() {
  DriveRows rows{};
  for (uint32_t n = 0; n < kDriveSet.rows; ++n) {
    for (uint32_t i = 0; i < kDriveRegisters; ++i) rows.row[n][i] = kDriveSet.row[n][i];
  }
  for (uint32_t single = 0; single < 2; ++single) {
    for (uint32_t rate = 0; rate < 3; ++rate) {
      for (uint32_t cas = 0; cas < kCasLatencies; ++cas)
        rows.index[single][rate][cas] = kDriveSet.index[single][rate][cas];
    }
  }
  return rows;
}
constexpr DriveRows kDriveRows = MakeDriveRows();
constexpr bool DriveRowsMatchTheTables() {
  for (uint32_t rate = 0; rate < 3; ++rate) {
    for (uint32_t cas = 0; cas < kCasLatencies; ++cas) {
      for (uint32_t i = 0; i < kDriveRegisters; ++i) {
        const uint32_t single = rate == 0 ? SingleDimmDriveTable[0][cas][i] : 0;
        if (kDriveRows.row[kDriveRows.index[0][rate][cas]][i] != DriveTable[rate][cas][i] ||
            kDriveRows.row[kDriveRows.index[1][rate][cas]][i] != single)
          return false;
      }
    }
  }
  return true;
}
static_assert(DriveRowsMatchTheTables());

// The overlay of single-DIMM CL4 on a host bridge of revision 0, with the same keep masks.
constexpr uint32_t kRevision0Overlay[kDriveRegisters] = {0x08A00000, 0x00222200, 0x00004000, 2};

// Bits 15..0 of MC+0x298 by population code and data rate.
constexpr uint16_t PopulationDriveTable[kPopulationCodes][3] = {
    //         533     667     800
    /*  0 */ {0x0000, 0x0000, 0x0000},
    /*  1 */ {0x0001, 0x0001, 0x0001},
    /*  2 */ {0x0001, 0x0001, 0x0001},
    /*  3 */ {0x0001, 0x0001, 0x0001},
    /*  4 */ {0x0040, 0x0040, 0x0040},
    /*  5 */ {0x1414, 0x1414, 0x1414},
    /*  6 */ {0x1435, 0x1414, 0x1414},
    /*  7 */ {0x1414, 0x1414, 0x1414},
    /*  8 */ {0x0040, 0x0040, 0x0040},
    /*  9 */ {0x145C, 0x1414, 0x1414},
    /* 10 */ {0x143C, 0x1414, 0x1414},
    /* 11 */ {0x145C, 0x1414, 0x1414},
    /* 12 */ {0x0040, 0x0040, 0x0040},
    /* 13 */ {0x1414, 0x1414, 0x1414},
    /* 14 */ {0x1435, 0x1414, 0x1414},
    /* 15 */ {0x1414, 0x1414, 0x1414},
};

// 667 and 800 MT/s take the same word from every population code, so the image holds two
// columns: 533 MT/s, and 667 and 800 MT/s.
struct PopulationDriveWords {
  uint16_t word[kPopulationCodes][2];
};
constexpr PopulationDriveWords MakePopulationDriveWords() {
  PopulationDriveWords words{};
  for (uint32_t code = 0; code < kPopulationCodes; ++code) {
    words.word[code][0] = PopulationDriveTable[code][0];
    words.word[code][1] = PopulationDriveTable[code][1];
  }
  return words;
}
constexpr PopulationDriveWords kPopulationDriveWords = MakePopulationDriveWords();
constexpr bool PopulationWordsMatchTheTable() {
  for (uint32_t code = 0; code < kPopulationCodes; ++code) {
    for (uint32_t rate = 0; rate < 3; ++rate) {
      if (kPopulationDriveWords.word[code][rate == 0 ? 0 : 1] != PopulationDriveTable[code][rate])
        return false;
    }
  }
  return true;
}
static_assert(PopulationWordsMatchTheTable());

struct DqsSetting {
  uint8_t a;  // bits 18..13 of MC+0x274
  uint8_t b;  // bits 12..8
};

// By fsbFreq 0..2 and memFreq 1..3.
constexpr DqsSetting DqsSettingTable[3][3] = {
    //                 533     667     800
    /* 1066 */ {{5, 9}, {4, 8}, {4, 6}},
    /*  533 */ {{3, 4}, {0, 0}, {0, 0}},
    /*  800 */ {{4, 7}, {3, 5}, {3, 4}},
};
// clang-format on

}  // namespace

void ProgramDriveStrength(const DramConfig* config) {
  // 400 MT/s cannot be driven; 1066 MT/s (a rate the controller may report back) has no rows.
  RequireRateRow(config, 1, DriveTable);
  RequirePopulationRow(config, 0, PopulationDriveTable);
  RequirePopulationRow(config, 1, PopulationDriveTable);
  const uint32_t rate = config->memFreq - 1u;
  // A CAS latency beyond CL6 has no row: like the rows the table leaves out, it loads zeros.
  const bool casRow = config->casLatency < kCasLatencies;
  const uint8_t(*index)[kCasLatencies] = kDriveRows.index[config->singleDimmMode == 1 ? 1 : 0];

  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (config->rankMask[ch] == 0) continue;
    Write16(reg::kPopulationSetup.Of(ch).Low16(),
            kPopulationDriveWords.word[config->population[ch]][rate == 0 ? 0 : 1]);
    for (uint32_t i = 0; i < kDriveRegisters; ++i) {
      const uint32_t value = casRow ? kDriveRows.row[index[rate][config->casLatency]][i] : 0;
      Modify32(kDriveRegisterTable.regs[i].Of(ch), ~kDriveRegisterTable.keep[i], value);
    }
    // Left to right: the revision byte is read only in single-DIMM mode.
    if (config->singleDimmMode == 1 && Read8(reg::kHostBridgeRevision) == 0 &&
        config->casLatency == 1) {
      for (uint32_t i = 0; i < kDriveRegisters; ++i) {
        Modify32(kDriveRegisterTable.regs[i].Of(ch), ~kDriveRegisterTable.keep[i],
                 kRevision0Overlay[i]);
      }
    }
    Modify32(reg::kDramControl.Of(ch), ~0xFBF6CFFFu, 0x03060C00);
    Discard8(reg::kCasLatencyTimings.Of(ch).Low8());
    Write8(reg::kCasLatencyTimings.Of(ch).Low8(), 0xFF);
  }
}

void ProgramDqsSettings(const DramConfig* config) {
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (config->rankMask[ch] == 0) continue;
    RequireRateRow(config, 1, DqsSettingTable[0]);
    RequireBusRow(config, DqsSettingTable);
    const DqsSetting& setting = DqsSettingTable[config->fsbFreq][config->memFreq - 1u];
    uint32_t b = setting.b;
    if (ch == 1 && config->fsbFreq == kBus1066 && config->memFreq == kRate667) b -= 1;
    Modify32(reg::kDramSetup274.Of(ch), Bits(19, 8),
             (static_cast<uint32_t>(setting.a | 0x40) << 13) | (b << 8));
    Modify8(reg::kDramSetup274.Of(ch).Low8(), 0x80, 0);
    Discard32(reg::kDramSetup274.Of(0));  // channel 0's register, for either channel
    Modify8(reg::kDramSetup26C.Of(ch), 0, 0x01);
    Modify32(reg::kDramSetup27C.Of(ch), 0, Bit(8));
    Write8(reg::kDramSetup292.Of(ch), 0xF2);
    // Back to normal operation: command type 7, the mode-register bits left as they are.
    Modify8(reg::kDramCommand.Of(ch), 0, static_cast<uint8_t>(kCommandType.Put(kTypeNormal)));
    if (config->singleDimmMode == 1) Modify8(reg::kDramSetup246.Of(ch), 0, 0x02);
    Modify32(reg::kRefreshSetup.Of(ch), 0, Bit(31) | Bit(30));
    Discard32(reg::kRefreshSetup.Of(ch));
  }
}
