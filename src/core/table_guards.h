// Guards for the indexes a record puts into the module's tables.
//
// The tables have rows only for the data rates, bus rates, population codes and geometry codes
// the controller is built for. A record that names anything else (a rate the controller reported
// back that no table covers, a bus index from a saved image, a population code above 15 from a
// dual-rank x16 DIMM in a channel's second slot) must never index past a table, so each step
// checks its indexes before its first access, against the table it is about to read, and stops
// with the code the rest of the module uses for the same condition:
//   - 0x40 for a data-rate index with no row (the code 400 MT/s already stops with),
//   - 0xE9 for a bus-rate index with no row (the code of the rate selection's bus check),
//   - 0x70 for a population code with no row on a channel the step programs.
#ifndef MEMINIT_CORE_TABLE_GUARDS_H_
#define MEMINIT_CORE_TABLE_GUARDS_H_

#include <stddef.h>
#include <stdint.h>

#include "core/meminit.h"
#include "core/platform_routines.h"
#include "core/progress_codes.h"

// Stops with `code` unless index < rows.
[[gnu::always_inline]] inline void RequireIndex(uint32_t index, uint32_t rows, uint8_t code) {
  if (index >= rows) FatalStop(code);
}

// The number of rows of a table.
template <typename Row, size_t kRows>
constexpr uint32_t RowsOf(const Row (&)[kRows]) {
  return kRows;
}

// Stops with `code` unless `index` names a row of `table`.
template <typename Row, size_t kRows>
[[gnu::always_inline]] inline void RequireRow(uint32_t index, const Row (&)[kRows], uint8_t code) {
  RequireIndex(index, kRows, code);
}

// The data rate: `table` holds rows for memFreq = first, first + 1, ... (memFreq - first is its
// row; a memFreq below `first` wraps past the last row and stops as well).
template <typename Row, size_t kRows>
[[gnu::always_inline]] inline void RequireRateRow(const DramConfig* config, uint32_t first,
                                                  const Row (&table)[kRows]) {
  RequireRow(config->memFreq - first, table, kFatalRate400);
}

// The bus rate: fsbFreq is the row of `table`.
template <typename Row, size_t kRows>
[[gnu::always_inline]] inline void RequireBusRow(const DramConfig* config,
                                                 const Row (&table)[kRows]) {
  RequireRow(config->fsbFreq, table, kFatalBusIndex);
}

// The population code of `channel`, the row of `table`, when the channel holds ranks.
template <typename Row, size_t kRows>
[[gnu::always_inline]] inline void RequirePopulationRow(const DramConfig* config, uint32_t channel,
                                                        const Row (&table)[kRows]) {
  if (config->rankMask[channel] != 0)
    RequireRow(config->population[channel], table, kFatalPopulation);
}

// The per-pairing tables (one row per ClockIndex) and the per-rate tables of the controller
// steps hold the supported data rates memFreq 1 to 3 (533, 667, 800 MT/s) with the supported bus
// rates fsbFreq 0 to 2 (1066, 533, 800 MT/s).
inline constexpr uint8_t kFirstTableRate = 1;
inline constexpr uint32_t kTableRates = 3;
inline constexpr uint32_t kTableBuses = 3;
inline constexpr uint32_t kClockPairs = kTableRates * kTableBuses;

constexpr bool HasClockPairRow(const DramConfig* config) {
  return static_cast<uint32_t>(config->memFreq - kFirstTableRate) < kTableRates &&
         config->fsbFreq < kTableBuses;
}

// Stops before any access when the pairing has no row. A data rate without one (400 MT/s,
// 1066 MT/s or a select value 5 to 7 read back from the controller) stops with the code that
// names "a data rate the controller cannot be programmed for" (0x40); a bus index above 2 with
// the code discovery raises for the same bus index (0xE9). The rate is checked first: a
// configuration wrong in both shows the rate.
inline void RequireTableClockPair(const DramConfig* config) {
  RequireIndex(config->memFreq - kFirstTableRate, kTableRates, kFatalRate400);
  RequireIndex(config->fsbFreq, kTableBuses, kFatalBusIndex);
}

#endif  // MEMINIT_CORE_TABLE_GUARDS_H_
