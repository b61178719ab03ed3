// The module's shared records and tables: the DRAM configuration record every step reads, the two
// records exchanged with the boot firmware, the SPD image block, and the clock tables most
// per-pairing settings are indexed by.
#ifndef MEMINIT_CORE_MEMINIT_H_
#define MEMINIT_CORE_MEMINIT_H_

#include <stddef.h>
#include <stdint.h>

// Channel, slot and rank numbering: two channels; slots 0 and 1 on channel 0, slots 2 and 3 on
// channel 1; rank r belongs to slot r / 2 and channel r / 4 and is rank r % 4 of its channel.
inline constexpr int kChannels = 2;
inline constexpr int kSlots = 4;
inline constexpr int kRanks = 8;
// Population codes 0 to 15: what each of a channel's two slots holds.
inline constexpr uint8_t kPopulationCodes = 16;

// The data-rate indexes DramConfig::memFreq holds (DataRateTable gives the MT/s).
inline constexpr uint8_t kRate400 = 0;
inline constexpr uint8_t kRate533 = 1;
inline constexpr uint8_t kRate667 = 2;
inline constexpr uint8_t kRate800 = 3;
inline constexpr uint8_t kRate1066 = 4;
// The bus-rate indexes DramConfig::fsbFreq holds (BusRateTable gives the MT/s).
inline constexpr uint8_t kBus1066 = 0;
inline constexpr uint8_t kBus533 = 1;
inline constexpr uint8_t kBus800 = 2;
inline constexpr uint8_t kBus1333 = 3;
// MemoryInitParams::bootMode: 1 takes the resume path, anything else the cold path.
inline constexpr uint8_t kBootCold = 0;
inline constexpr uint8_t kBootResume = 1;

// Everything the module knows about the memory it brings up. Zero-filled by the entry point
// before any step runs, so a field no step sets reads 0.
struct DramConfig {
  uint8_t memFreq;         // data-rate index: 0 = 400, 1 = 533, 2 = 667, 3 = 800, 4 = 1066 MT/s
  uint8_t fsbFreq;         // bus-rate index: 0 = 1066, 1 = 533, 2 = 800, 3 = 1333 MT/s
  uint8_t fastRefresh;     // a DIMM asks for a 3.9 or 7.8 us refresh interval (image only)
  uint8_t eccMode;         // a ninth (check) byte lane exists; only a saved image can set it
  uint8_t casLatency;      // CAS latency - 3 (0 = CL3 ... 3 = CL6)
  uint8_t trcd;            // tRCD - 3 clocks
  uint8_t trp;             // tRP - 3 clocks
  uint8_t tras;            // tRAS - 9 clocks
  uint8_t twr;             // tWR clocks
  uint8_t trfc;            // tRFC - 15 clocks
  uint8_t trrd;            // tRRD clocks
  uint8_t trtp;            // tRTP clocks
  uint8_t twtr;            // tWTR clocks
  uint8_t noInterleave;    // channel 1 stacked above channel 0; only a saved image can set it
  uint8_t population[2];   // per channel, DIMM population code
  uint8_t singleDimmMode;  // at most one DIMM per channel at 533 MT/s (see the sequence)
  uint8_t rankMask[2];     // per channel, bit q = rank q of the channel populated
  uint32_t rankAttr[2];    // per channel, byte q = attribute code of rank q
  uint16_t channelMb[2];   // per channel, MiB
  uint8_t dimmDualRank[4];
  uint8_t dimmX16[4];
  uint8_t dimm8Bank[4];
  uint32_t dimmMb[4];  // per slot, MiB
  uint8_t rankPresent[8];
  uint8_t rankRows[8];  // row-address bits
  uint8_t rankCols[8];  // column-address bits
  uint8_t warmStart;    // the controller kept its settings and a receive-enable value
  uint8_t slowClockOk;  // no DIMM's maximum clock period is below 3.75 ns (image only)
};

// The parameter record the boot firmware passes; its byte layout is fixed by the caller.
struct MemoryInitParams {
  uint8_t bootMode;         // 0: kBootResume = resume path, anything else = cold path
  uint8_t unused1[3];       // 1..3
  uint8_t savedImage[16];   // 4..19: receives the raw saved image on the resume path
  uint8_t unused20[16];     // 20..35
  uint16_t upperReserveMb;  // 36..37
  uint8_t unused38[2];      // 38..39
  uint16_t lowerReserveMb;  // 40..41
  uint8_t unused42[2];      // 42..43
  uint32_t pciHoleMb;       // 44..47: device-memory window below 4 GiB; 0 selects defaults
};
static_assert(sizeof(MemoryInitParams) == 48);
static_assert(offsetof(MemoryInitParams, savedImage) == 4);
static_assert(offsetof(MemoryInitParams, upperReserveMb) == 36);
static_assert(offsetof(MemoryInitParams, lowerReserveMb) == 40);
static_assert(offsetof(MemoryInitParams, pciHoleMb) == 44);

// The result record the module fills on a cold boot; its byte layout is fixed by the caller.
// Bytes 32 to 47 and 51 belong to the caller and are never written.
struct MemoryInitResult {
  uint32_t dimmMb[4];      // 0..15: MiB per DIMM slot
  uint8_t savedImage[16];  // 16..31: the image exactly as written to CMOS
  uint8_t callerArea[16];  // 32..47
  uint8_t noInterleave;    // 48
  uint8_t zero;            // 49: always written 0
  uint8_t memFreq;         // 50
  uint8_t callerByte51;    // 51
};
static_assert(sizeof(MemoryInitResult) == 52);
static_assert(offsetof(MemoryInitResult, savedImage) == 16);
static_assert(offsetof(MemoryInitResult, noInterleave) == 48);
static_assert(offsetof(MemoryInitResult, memFreq) == 50);

// One slot's copy of its SPD EEPROM: SPD byte k is image byte k + 2.
inline constexpr int kSpdBytesRead = 48;
struct SpdImage {
  uint8_t present;  // all 48 bytes read without an SMBus error
  uint8_t spare;    // never written
  uint8_t spd[kSpdBytesRead];
};
static_assert(sizeof(SpdImage) == 50);

// The SPD image block the entry point owns: one image per slot, in slot order.
struct SpdImageBlock {
  SpdImage slot[kSlots];
};
static_assert(sizeof(SpdImageBlock) == 200);

// Memory clock period in units of 10 ps, by memFreq.
inline constexpr uint16_t ClockPeriodTable[5] = {500, 375, 300, 250, 187};

// Clock-ratio class of each pairing of bus and memory clock, by ClockIndex().
// clang-format off
inline constexpr uint8_t ClockRatioClassTable[12] = {
    // memFreq 1 (533)  2 (667)  3 (800)
    0, 2, 2,        // fsbFreq 0 (1066)
    0, 0, 0,        // fsbFreq 1 (533)
    0, 1, 1,        // fsbFreq 2 (800)
    0, 0, 0,        // fsbFreq 3 (1333)
};
// clang-format on

// Index of the (fsbFreq, memFreq) pairing in the per-pairing tables.
constexpr uint32_t ClockIndex(const DramConfig* config) {
  return config->fsbFreq * 3u + (config->memFreq - 1u);
}

// Data rate in MT/s of a memFreq index and bus rate of an fsbFreq index.
inline constexpr uint16_t DataRateTable[5] = {400, 533, 667, 800, 1066};
inline constexpr uint16_t BusRateTable[4] = {1066, 533, 800, 1333};

#endif  // MEMINIT_CORE_MEMINIT_H_
