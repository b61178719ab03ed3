// Named DRAM configurations for the step tests: the rate indices by name, and the configurations
// discovery leaves for the boards the tests use.
#ifndef MEMINIT_TESTS_CONFIGS_H_
#define MEMINIT_TESTS_CONFIGS_H_

#include <stdint.h>

#include "core/meminit.h"

namespace configs {

// Data-rate indices (DramConfig::memFreq), by their DDR2 names.
inline constexpr uint8_t kDdr400 = kRate400, kDdr533 = kRate533, kDdr667 = kRate667,
                         kDdr800 = kRate800, kDdr1066 = kRate1066;
// Bus-rate indices (DramConfig::fsbFreq, the strap in MC+0xC00 bits 2:0): the module's.
using ::kBus1066, ::kBus533, ::kBus800, ::kBus1333;
// CAS latencies (DramConfig::casLatency).
inline constexpr uint8_t kCl3 = 0, kCl4 = 1, kCl5 = 2, kCl6 = 3;

// Nothing but the rates and the CAS latency: what the clock and calibration steps read.
constexpr DramConfig AtRates(uint8_t memFreq, uint8_t fsbFreq, uint8_t casLatency = kCl3) {
  DramConfig c{};
  c.memFreq = memFreq;
  c.fsbFreq = fsbFreq;
  c.casLatency = casLatency;
  return c;
}

// The rates, CAS latency and the tWR in clocks of the SPD builder's DIMMs (15 ns), for the steps
// that talk to the DRAM; the DIMMs themselves come with test::DimmSet::AddDimm.
constexpr DramConfig ForBuiltDimms(uint8_t memFreq, uint8_t fsbFreq, uint8_t casLatency) {
  DramConfig c = AtRates(memFreq, fsbFreq, casLatency);
  c.twr = memFreq == kDdr800 ? 6 : 5;
  return c;
}

// DDR2-667 CL5 on the 800 MT/s bus for DIMMs from the SPD builder: the usual case of the steps
// that talk to the DRAM.
inline constexpr DramConfig kDdr667Cl5Bus800 = ForBuiltDimms(kDdr667, kBus800, kCl5);

// Channel 0 and 1's rank masks with the population code each gets: both ranks of the first slot
// (mask 0x3) a dual-rank DIMM, any other mask one single-rank DIMM.
constexpr DramConfig WithRankMasks(DramConfig c, uint8_t mask0, uint8_t mask1) {
  c.rankMask[0] = mask0;
  c.rankMask[1] = mask1;
  c.population[0] = mask0 ? (mask0 == 0x3 ? 2 : 1) : 0;
  c.population[1] = mask1 ? 1 : 0;
  return c;
}

// The eight timing fields as DramConfig holds them: tRCD and tRP less 3 clocks, tRAS less 9,
// tRFC less 15, the others in clocks.
constexpr void SetTimings(DramConfig& c, uint8_t trcd, uint8_t trp, uint8_t tras, uint8_t twr,
                          uint8_t trfc, uint8_t trrd, uint8_t trtp, uint8_t twtr) {
  c.trcd = trcd;
  c.trp = trp;
  c.tras = tras;
  c.twr = twr;
  c.trfc = trfc;
  c.trrd = trrd;
  c.trtp = trtp;
  c.twtr = twtr;
}

// A channel populated with `ranks` ranks (1 to 4) of geometry `code`, as discovery leaves it.
constexpr void PopulateChannel(DramConfig& c, int ch, int ranks, uint8_t code) {
  for (int q = 0; q < ranks; ++q) {
    c.rankPresent[4 * ch + q] = 1;
    c.rankMask[ch] = static_cast<uint8_t>(c.rankMask[ch] | (1u << q));
    c.rankAttr[ch] |= static_cast<uint32_t>(code) << (8 * q);
  }
}

// What discovery leaves for the built-in board: one single-rank 1 GiB DDR2-667 SO-DIMM on each
// channel (slots 0 and 2), CL5, on a 1066 MT/s bus.
constexpr DramConfig DefaultBoard() {
  DramConfig c = AtRates(kDdr667, kBus1066, kCl5);
  SetTimings(c, 2, 2, 6, 5, 28, 3, 3, 3);
  c.fastRefresh = 1;
  c.slowClockOk = 1;
  for (int ch = 0; ch < 2; ++ch) {
    c.population[ch] = 1;
    c.rankMask[ch] = 1;
    c.rankAttr[ch] = 0x86;
    c.rankPresent[4 * ch] = 1;
    c.dimm8Bank[2 * ch] = 1;
    for (int r = 4 * ch; r < 4 * ch + 2; ++r) {
      c.rankRows[r] = 14;
      c.rankCols[r] = 10;
    }
  }
  return c;
}

// DDR2-667 CL5 on the 1066 MT/s bus with one single-rank 512 MiB x8 DIMM (geometry code 4, eight
// banks) per channel: the configuration the whole sequence is run on by hand.
constexpr DramConfig TwoDimms512MbDdr667() {
  DramConfig c = AtRates(kDdr667, kBus1066, kCl5);
  SetTimings(c, 2, 2, 6, 5, 20, 3, 3, 3);
  PopulateChannel(c, 0, 1, 4);
  PopulateChannel(c, 1, 1, 4);
  c.population[0] = c.population[1] = 1;
  c.dimm8Bank[0] = c.dimm8Bank[2] = 1;
  return c;
}

}  // namespace configs

#endif  // MEMINIT_TESTS_CONFIGS_H_
