// Manufacturer names of JEDEC JEP106 identification codes, from the table in jep106.txt.
#ifndef MEMINIT_TOOLS_DECODE_JEP106_H_
#define MEMINIT_TOOLS_DECODE_JEP106_H_

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace tools {

struct Jep106Entry {
  int bank = 0;      // 1 + the number of continuation codes (0x7F) before the code
  uint8_t code = 0;  // with its odd-parity bit 7, as the SPD stores it
  std::string name;
};

// Every entry of the table, in its order.
const std::vector<Jep106Entry>& Jep106Table();

// The manufacturer's name, or nothing when the table does not hold this code.
std::optional<std::string> Jep106Name(int bank, uint8_t code);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_JEP106_H_
