// Helpers shared by the controller steps: the geometry code and size of a rank's attributes; the
// table guards they share are in core/table_guards.h.
#ifndef MEMINIT_CONTROLLER_CONTROLLER_CHECKS_H_
#define MEMINIT_CONTROLLER_CONTROLLER_CHECKS_H_

#include <stdint.h>

#include "core/meminit.h"
#include "core/table_guards.h"
#include "spd/spd.h"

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
