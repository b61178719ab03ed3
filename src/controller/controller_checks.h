// Guards shared by the controller steps: the per-pairing and per-rate tables have entries only
// for the supported clocks and geometry codes, and an index from an unchecked saved image or from
// a controller read-back must stop the machine instead of reading past a table.
#ifndef MEMINIT_CONTROLLER_CONTROLLER_CHECKS_H_
#define MEMINIT_CONTROLLER_CONTROLLER_CHECKS_H_

#include <stdint.h>

#include "core/meminit.h"
#include "core/progress_codes.h"
#include "platform/platform_routines.h"
#include "spd/spd.h"

// Supported data rates are memFreq 1 to 3 (533, 667, 800 MT/s) and supported bus rates fsbFreq
// 0 to 2 (1066, 533, 800 MT/s); the nine-pair tables and the per-rate tables hold nothing else.
inline constexpr uint8_t kFirstTableRate = 1;
inline constexpr uint8_t kLastTableRate = 3;
inline constexpr uint8_t kLastTableBus = 2;
inline constexpr uint32_t kClockPairs = 9;

// Stops before any access when the pairing has no table entry. A data rate without an entry
// (400 MT/s, 1066 MT/s or a select value 5 to 7 read back from the controller) stops with the
// code that already names "a data rate the controller cannot be programmed for" (0x40); a bus
// index above 2 stops with the code discovery raises for the same bus index (0xE9). The data
// rate is checked first, as the 400 MT/s check always came first.
inline void RequireTableClockPair(const DramConfig* config) {
  if (config->memFreq < kFirstTableRate || config->memFreq > kLastTableRate) {
    FatalStop(kFatalRate400);
  }
  if (config->fsbFreq > kLastTableBus) FatalStop(kFatalBusIndex);
}

// Geometry code of a rank-attribute byte (bit 7 is the eight-bank flag).
constexpr uint8_t GeometryCodeOf(uint32_t attrByte) {
  return static_cast<uint8_t>(attrByte & 0x7F);
}

// Byte q of a channel's attribute word.
constexpr uint8_t AttrByte(uint32_t attrWord, uint32_t q) {
  return static_cast<uint8_t>(attrWord >> (8 * q));
}

// Size of a rank in 64 MiB units, or 0 for a code beyond RankGeometryTable (callers decide what
// such a code means for them before using the size).
constexpr uint32_t RankSize64M(uint8_t code) {
  return code < kGeometryCodes ? RankGeometryTable[code].rankSize64M : 0;
}

#endif  // MEMINIT_CONTROLLER_CONTROLLER_CHECKS_H_
