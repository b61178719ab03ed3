// Synthetic DDR2 SPD contents, for the built-in default board, tests and sweeps.
#ifndef MEMINIT_SIM_SPD_BUILDER_H_
#define MEMINIT_SIM_SPD_BUILDER_H_

#include <stdint.h>

#include <vector>

namespace sim {

// The SPD fields of a module, in SPD encodings. The defaults describe a 1 GiB single-rank
// DDR2-667 SO-DIMM of 1 Gbit x8 eight-bank devices, CL 3/4/5.
struct SpdFields {
  uint8_t memoryType = 0x08;    // byte 2: DDR2
  uint8_t rows = 14;            // byte 3
  uint8_t cols = 10;            // byte 4
  uint8_t ranks = 1;            // byte 5 bits 2:0 + 1
  uint8_t refresh = 0x82;       // byte 12: 7.8 us, self refresh
  uint8_t configType = 0x00;    // byte 11: bit 1 data ECC
  uint8_t deviceWidth = 8;      // byte 13
  uint8_t burstLengths = 0x0C;  // byte 16: 4 and 8
  uint8_t banks = 8;            // byte 17
  uint8_t casLatencies = 0x38;  // byte 18: bit n = CL n
  uint8_t attributes = 0x03;    // byte 22: bit 1 = 50-ohm on-die termination
  uint8_t moduleType = 0x04;    // byte 20: SO-DIMM
  // Cycle and access time at the highest CAS latency X, X-1, X-2 (bytes 9/10, 23/24, 25/26).
  uint8_t tck[3] = {0x30, 0x3D, 0x50};
  uint8_t tac[3] = {0x45, 0x50, 0x60};
  uint8_t trp = 0x3C;            // byte 27, quarter ns
  uint8_t trrd = 0x1E;           // byte 28
  uint8_t trcd = 0x3C;           // byte 29
  uint8_t tras = 45;             // byte 30, ns
  uint8_t twr = 0x3C;            // byte 36
  uint8_t twtr = 0x1E;           // byte 37
  uint8_t trtp = 0x1E;           // byte 38
  uint8_t trfcExtension = 0x00;  // byte 40: bit 0 adds 256 ns to tRFC
  uint8_t trfc = 127;            // byte 42, ns
  uint8_t tckMax = 0x80;         // byte 43
};

// 128 bytes of SPD with a valid checksum (byte 63).
std::vector<uint8_t> BuildSpd(const SpdFields& fields);

}  // namespace sim

#endif  // MEMINIT_SIM_SPD_BUILDER_H_
