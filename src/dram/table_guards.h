// Guards for the rate, bus and population indexes of the electrical-setup tables.
//
// The tables of these steps have rows only for the data rates, bus rates and population codes the
// controller is specified for. A record that names anything else (a rate index the controller
// reported back that no table covers, a population code above 15 from a dual-rank x16 DIMM in a
// channel's second slot) must never index past a table, so each step checks its indexes before
// its first access and stops with the code the rest of the module uses for the same condition:
//   - 0x40 for a data-rate index with no table row (the code 400 MT/s already stops with),
//   - 0xE9 for a bus-rate index with no table row (the code of the rate selection's bus check),
//   - 0x70 for a population code above 15 on a channel the step programs.
#ifndef MEMINIT_DRAM_TABLE_GUARDS_H_
#define MEMINIT_DRAM_TABLE_GUARDS_H_

#include <stdint.h>

#include "core/meminit.h"
#include "core/progress_codes.h"
#include "platform/platform_routines.h"

inline constexpr uint8_t kPopulationCodes = 16;

// Stops unless lowest <= memFreq <= highest.
inline void RequireRateRow(const DramConfig* config, uint8_t lowest, uint8_t highest) {
  if (config->memFreq < lowest || config->memFreq > highest) FatalStop(kFatalRate400);
}

// Stops unless fsbFreq <= highest.
inline void RequireBusRow(const DramConfig* config, uint8_t highest) {
  if (config->fsbFreq > highest) FatalStop(kFatalBusIndex);
}

// Stops when `channel` holds ranks and its population code has no table entry.
inline void RequirePopulationRow(const DramConfig* config, uint32_t channel) {
  if (config->rankMask[channel] != 0 && config->population[channel] >= kPopulationCodes) {
    FatalStop(kFatalPopulation);
  }
}

#endif  // MEMINIT_DRAM_TABLE_GUARDS_H_
