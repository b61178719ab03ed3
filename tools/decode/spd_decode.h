// The DDR2 SPD fields the memory initialisation looks at, decoded into human units.
#ifndef MEMINIT_TOOLS_DECODE_SPD_DECODE_H_
#define MEMINIT_TOOLS_DECODE_SPD_DECODE_H_

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// Timing at one supported CAS latency (one of the three highest the module lists).
struct CasTiming {
  int latency = 0;
  uint8_t cycleByte = 0;   // SPD byte 9, 23 or 25
  uint8_t accessByte = 0;  // SPD byte 10, 24 or 26
  double cycleNs = 0;
  double accessNs = 0;
  int maxRateMts = 0;  // the DDR2 data rate of that cycle time, as sold (667, not 666)
  // Clocks at this cycle time, each SPD minimum rounded up: tCL-tRCD-tRP-tRAS.
  int trcdClocks = 0, trpClocks = 0, trasClocks = 0;
};

// JEDEC manufacturer ID (DDR1 and DDR2 bytes 64 to 71: continuation codes 0x7F, then the code of
// the bank; DDR3 and FB-DIMM bytes 117 and 118: the count of continuation codes, then the code).
struct JedecId {
  int bank = 0;  // 1 + the number of continuation codes
  uint8_t code = 0;
  std::optional<std::string> name;  // from the JEP106 table, when it holds the code
};

// tCL-tRCD-tRP-tRAS at one standard DDR2 rate: the lowest CAS latency whose cycle time is short
// enough for the rate, and each SPD minimum in clocks of that rate's cycle time.
struct StandardSpeed {
  int rateMts = 0;  // 400, 533, 667, 800
  double cycleNs = 0;
  int cl = 0, trcd = 0, trp = 0, tras = 0;
};

// What the board makes of a module alone in slot 0 (filled by `spd decode`).
struct BoardVerdict {
  bool accepted = false;
  int rateMts = 0, cl = 0;  // when accepted
  std::string refusal;      // when refused: the check, what the SPD says, byte and fatal code
};

struct SpdDecode {
  size_t length = 0;  // bytes in the dump
  uint8_t memoryTypeCode = 0;
  std::string memoryType;  // "DDR2 SDRAM", "DDR SDRAM", "DDR3 SDRAM", ...
  bool ddr2 = false;       // the timing fields below are filled only for DDR2
  // DDR1, DDR3 and FB-DIMM: what identifies the module (type, ranks, size, speed and the
  // manufacturing fields) is decoded; the layout of their timings is not.
  bool identityOnly = false;
  uint8_t moduleTypeCode = 0;
  std::string moduleType;  // "SO-DIMM", "UDIMM", "RDIMM", ...
  int ranks = 0;
  int deviceWidth = 0;
  int banks = 0;
  int rows = 0;
  int columns = 0;
  uint64_t rankMb = 0;  // rows x columns x banks x 8 bytes (a 64-bit rank)
  uint64_t sizeMb = 0;
  uint64_t deviceMbit = 0;            // density of one device
  std::vector<int> casLatencies;      // every set bit of byte 18, ascending
  std::vector<CasTiming> casTimings;  // highest latency first
  double trcdNs = 0, trpNs = 0, trasNs = 0, trfcNs = 0, twrNs = 0, twtrNs = 0, trrdNs = 0,
         trtpNs = 0;
  uint8_t refreshCode = 0;      // byte 12 bits 6:0
  std::string refreshInterval;  // "7.8 us", ...
  bool selfRefresh = false;
  std::vector<int> burstLengths;
  bool ecc = false;                           // byte 11 bit 1, data ECC
  bool parity = false;                        // byte 11 bit 0
  bool odt50Ohm = false;                      // byte 22 bit 1
  double tckMaxNs = 0;                        // byte 43
  double trcNs = 0;                           // byte 41 and byte 40 bits 6:4
  int dataWidth = 0;                          // bytes 6 and 7: 64, or 72 with ECC
  std::string voltage;                        // byte 8 (DDR1/DDR2 interface level), byte 6 (DDR3)
  std::string moduleHeight;                   // DDR2 byte 5 bits 7:5, DDR3 byte 60
  std::string moduleThickness;                // DDR3 byte 61; DDR2 SPDs do not give it
  std::string package;                        // DDR2 byte 5 bit 4: "planar" or "stacked"
  std::vector<StandardSpeed> standardSpeeds;  // fastest first
  std::optional<BoardVerdict> board;
  std::optional<uint8_t> checksumStored;  // byte 63, when the dump holds it
  uint8_t checksumComputed = 0;
  std::string partNumber;                // bytes 73 to 90, when the dump holds them
  std::optional<uint8_t> spdRevision;    // byte 62: major in bits 7:4, minor in bits 3:0
  std::optional<JedecId> manufacturer;   // bytes 64 to 71, when they name one
  std::optional<std::string> date;       // bytes 93 and 94: "2008-W13"
  std::optional<uint32_t> serialNumber;  // bytes 95 to 98, when not all 0 or all 0xFF
  std::string speedGrade;                // "DDR2-667", from the shortest cycle time
  std::string moduleSpeed;               // "PC2-5300"
  std::string note;                      // what the dump loader noted, if anything
};

// The data rate of a DDR2 cycle time as the industry names it: 2000 / tCK, where the standard
// rates are named by their round figure (3.0 ns is DDR2-667, 1.875 ns DDR2-1066).
int SpeedGradeMts(double cycleNs);
// The PC2 module name of a cycle time: eight bytes per transfer, in MB/s, to the hundred below
// (PC2-4200, PC2-5300, PC2-6400).
std::string ModuleSpeedName(double cycleNs);

// Decodes what the dump holds; fields beyond its length stay at their defaults.
SpdDecode DecodeSpd(const std::vector<uint8_t>& spd);

// DDR2 cycle-time byte (bytes 9, 23, 25, 43) in ns: whole ns in bits 7:4, tenths in bits 3:0 with
// 0xA to 0xD standing for .25, .33, .66 and .75.
double CycleTimeNs(uint8_t code);
// Name of an SPD memory type code (byte 2).
std::string MemoryTypeName(uint8_t code);

// Human text, several lines, and the --json object (docs/schemas/spd-decode.schema.json: every
// key in every entry, null where it does not apply).
std::string DecodeText(const SpdDecode& decode, const std::string& file);
nlohmann::ordered_json DecodeJson(const SpdDecode& decode, const std::string& file);
// The --json entry of a file that could not be read or is no SPD dump: the same keys, null but
// `file` and `error`.
nlohmann::ordered_json DecodeErrorJson(const std::string& file, const std::string& error);
// The checksum as --json gives it: {stored, computed, valid}, null when the dump ends before
// byte 63.
nlohmann::ordered_json ChecksumJson(const SpdDecode& decode);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_SPD_DECODE_H_
