// Bit-for-bit comparison of a board's registers with what meminit's own boot of the same DIMMs
// programs: every byte that boot writes in the controller window, the host bridge and device 31
// function 0, the host bridge's address map, and the sixteen bytes of the saved image in CMOS.
// The differing bits are named by the register catalogue: the register, its fields, and the
// bits outside any named field. Decided bits are apart from measured and status bits, which two
// sound boards with the same DIMMs may differ in.
#ifndef MEMINIT_TOOLS_DECODE_REGISTER_COMPARISON_H_
#define MEMINIT_TOOLS_DECODE_REGISTER_COMPARISON_H_

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/trace.h"
#include "tools/decode/catalogue_lookup.h"
#include "tools/formats/register_image.h"

namespace tools {

// A field of a differing register, as the board and meminit hold it.
struct FieldChange {
  const CatalogueField* field;
  uint32_t board;
  uint32_t meminit;
};

// One register copy whose compared bits differ, with the bits of one kind: its decided bits, or
// its measured and status bits.
struct RegisterChange {
  RegSpace space = RegSpace::kMc;
  uint32_t offset = 0;     // in its space (the image's byte index for the saved image)
  int width = 1;           // bytes
  int channel = -1;        // of a per-channel register
  std::string notation;    // "MC+0x658"
  std::string title;       // "channel 1 read and write timings"; empty when uncatalogued
  uint32_t board = 0;      // the register's value on the board
  uint32_t meminit = 0;    // and as meminit programs it
  uint32_t differing = 0;  // the differing bits of this kind
  bool decided = true;     // decided bits, or measured and status bits
  std::vector<FieldChange> fields;
  std::vector<uint32_t> unnamedBits;  // differing bits outside every named field
};

struct RegisterComparison {
  std::vector<RegisterChange> changes;   // in space and offset order, decided and not
  std::vector<std::string> notCompared;  // what the dumps leave out that meminit programs
  uint32_t comparedBytes = 0;

  size_t DecidedCount() const;
  size_t OtherCount() const;  // registers with measured or status bits that differ
};

// Compares `board` with `meminit` (the registers meminit's boot left, whose trace says which it
// wrote).
RegisterComparison CompareRegisters(const RegisterImage& board, const RegisterImage& meminit,
                                    const sim::Trace& meminitTrace);

// "MC+0x658 channel 1 read and write timings: board 0x00065a00, meminit 0x00055a00, bit 16;
// tRCD: board 6 clocks, meminit 5 clocks".
std::string RegisterChangeLine(const RegisterChange& change);
nlohmann::ordered_json RegisterChangeJson(const RegisterChange& change);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_REGISTER_COMPARISON_H_
