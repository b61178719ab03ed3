// DIMM discovery and timing selection: SPD reading, validation, data-rate and CAS-latency
// selection, timing derivation and rank geometry.
#ifndef MEMINIT_SPD_SPD_H_
#define MEMINIT_SPD_SPD_H_

#include <stdint.h>

#include "core/meminit.h"

// ---- SPD reading over SMBus ----
uint8_t ReadSpdImages(SpdImageBlock* spdBlock);
// Returns 1 when all bytes were read, -1 on the first failed transfer.
int8_t ReadSpdBytes(uint8_t slot, uint8_t offset, uint8_t count, uint8_t* buffer);

// ---- Validation and discovery ----
void DiscoverDimms(const MemoryInitParams* params, const SpdImageBlock* spdBlock,
                   DramConfig* config);
void ValidateDimms(const MemoryInitParams* params, const SpdImageBlock* spdBlock,
                   DramConfig* config);

// ---- Data rate and CAS latency ----
void SelectRateAndCas(const MemoryInitParams* params, const SpdImageBlock* spdBlock,
                      DramConfig* config);
// The largest SPD cycle-time and access-time bytes accepted at each data rate, compared as raw
// bytes (decoded meaning in the comment).
struct RateLimit {
  uint8_t maxCycleTime;
  uint8_t maxAccessTime;
};
// clang-format off
inline constexpr RateLimit RateLimitTable[4] = {
    // cycle  access
    {0x50, 0x70},  // 0: 400 MT/s, 5.0 ns, 0.70 ns
    {0x3D, 0x50},  // 1: 533 MT/s, 3.75 ns, 0.50 ns
    {0x30, 0x45},  // 2: 667 MT/s, 3.0 ns, 0.45 ns
    {0x25, 0x40},  // 3: 800 MT/s, 2.5 ns, 0.40 ns
};
// clang-format on

// SPD byte numbers of the cycle and access time at latency X - k, X being the DIMM's highest
// listed latency. The SPD holds timings for the three highest listed latencies only.
struct CasTimingBytes {
  uint8_t cycleTimeByte;
  uint8_t accessTimeByte;
};
// clang-format off
inline constexpr CasTimingBytes CasTimingByteTable[3] = {
    // cycle access
    { 9, 10},  // k = 0
    {23, 24},  // k = 1
    {25, 26},  // k = 2
};
// clang-format on

uint8_t LowestSetBit(uint8_t value);   // 8 when value is 0
uint8_t HighestSetBit(uint8_t value);  // value must not be 0

// ---- Timings ----
void DeriveTimings(const SpdImageBlock* spdBlock, DramConfig* config);

// ---- Rank geometry ----
struct RankGeometry {
  uint8_t rowsMinus12;
  uint8_t colsMinus9;
  uint8_t eightBank;
  uint8_t deviceWidth;
  uint8_t density;      // 0 = 256 Mbit ... 3 = 2 Gbit
  uint8_t rankSize64M;  // size of one rank in 64 MiB units
};
inline constexpr int kGeometryCodes = 10;
// clang-format off
inline constexpr RankGeometry RankGeometryTable[kGeometryCodes] = {
    // rows-12 cols-9 8bank width density size
    {1, 1, 0,  8, 0,  4},  // 0
    {1, 0, 0, 16, 0,  2},  // 1
    {2, 1, 0,  8, 1,  8},  // 2
    {1, 1, 0, 16, 1,  4},  // 3
    {1, 1, 1,  8, 1,  8},  // 4
    {0, 1, 1, 16, 1,  4},  // 5
    {2, 1, 1,  8, 2, 16},  // 6
    {1, 1, 1, 16, 2,  8},  // 7
    {3, 1, 1,  8, 3, 32},  // 8
    {2, 1, 1, 16, 3, 16},  // 9
};
// clang-format on

void BuildRankGeometry(DramConfig* config);
uint8_t RankGeometryCode(uint8_t rank, const DramConfig* config);

#endif  // MEMINIT_SPD_SPD_H_
