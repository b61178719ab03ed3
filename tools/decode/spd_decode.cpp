/*
 * Decodes a module's SPD bytes into an SpdDecode and renders it as text or JSON. DecodeSpd chooses
 * by byte 2: DDR2 is decoded in full, DDR1, DDR3 and FB-DIMM go through smaller decoders and are
 * marked identityOnly, and other types keep little more than their name. The DDR2 steps build on
 * each other, from CAS latencies to cycle times, then minimum times, clock counts and standard
 * speeds. DecodeText and DecodeJson read only the finished struct; its note and board fields are
 * not set by the decoding here, so a caller that wants them shown sets them before rendering.
 */
#include "tools/decode/spd_decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

#include "sim/timing_verdict.h"
#include "tools/decode/chosen_view.h"
#include "tools/decode/jep106.h"

namespace tools {

namespace {

// Values of byte 2 that have a decoder here; MemoryTypeName lists the types that are only named.
constexpr uint8_t kTypeDdr1 = 0x07;
constexpr uint8_t kTypeDdr2 = 0x08;
constexpr uint8_t kTypeFbDimm = 0x09;
constexpr uint8_t kTypeDdr3 = 0x0B;

// The standard DDR2 rates and their cycle times.
struct StandardRate {
  int rateMts;
  double cycleNs;
};
// Fastest first, which is also the order of standardSpeeds in the output.
constexpr StandardRate kStandardRates[] = {{800, 2.5}, {667, 3.0}, {533, 3.75}, {400, 5.0}};

// A byte past the end reads as 0, so a short dump decodes without reading out of bounds. That 0
// looks like a stored 0, which is why fields whose absence matters check the dump's size instead.
uint8_t At(const std::vector<uint8_t>& spd, size_t index) {
  return index < spd.size() ? spd[index] : 0;
}

// tAC bytes (10, 24, 26): tenths of ns in bits 7:4, hundredths in bits 3:0.
double AccessTimeNs(uint8_t code) {
  // Code 0x45 is 0.4 + 0.05 = 0.45 ns.
  return (code >> 4) * 0.1 + (code & 0x0F) * 0.01;
}

// Fractions of a ns that byte 40 bits 6:4 add to tRC (bits 3:1 do the same for tRFC).
constexpr double kTrcFractionTable[8] = {0, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75, 0, 0};

// DDR2 byte 20, compared as a whole. The DDR3 codes differ (SO-DIMM is 4 here and 3 there), so the
// two tables cannot be merged.
std::string ModuleTypeName(uint8_t code) {
  switch (code) {
    case 0x01:
      return "RDIMM";
    case 0x02:
      return "UDIMM";
    case 0x04:
      return "SO-DIMM";
    case 0x06:
      return "72b-SO-CDIMM";
    case 0x07:
      return "72b-SO-RDIMM";
    case 0x08:
      return "Micro-DIMM";
    case 0x10:
      return "Mini-RDIMM";
    case 0x20:
      return "Mini-UDIMM";
    default:
      return fmt::format("unknown (0x{:02x})", code);
  }
}

// Expects the self-refresh flag, bit 7, to be stripped already: byte 12 = 0x82 arrives as 2 and
// gives 7.8 us.
std::string RefreshName(uint8_t code) {
  switch (code) {
    case 0:
      return "15.625 us";
    case 1:
      return "3.9 us";
    case 2:
      return "7.8 us";
    case 3:
      return "31.3 us";
    case 4:
      return "62.5 us";
    case 5:
      return "125 us";
    default:
      return fmt::format("reserved (0x{:02x})", code);
  }
}

std::string Ns(double ns) {
  return fmt::format("{:.2f} ns", ns);
}

std::string JoinInts(const std::vector<int>& values) {
  std::string text;
  for (int v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
  return text.empty() ? "none" : text;
}

// Clocks of `ns` at `cycleNs`, rounded up; a hair below a whole clock counts as that clock, so
// that 45 ns at 3.0 ns is 15 clocks in floating point too.
int Clocks(double ns, double cycleNs) {
  // The tolerance comes off before the ceiling: 12.5 ns at 3.0 ns is 4.17 and gives 5, while a
  // quotient of 15.0000001 left by rounding error still gives 15 and not 16.
  return static_cast<int>(std::ceil(ns / cycleNs - 1e-6));
}

// Printable ASCII of bytes first..last, trailing blanks dropped; empty when the dump ends before.
std::string Text(const std::vector<uint8_t>& spd, size_t first, size_t last) {
  std::string text;
  // The whole range must be in the dump; a partly held text is not returned.
  if (spd.size() <= last) return text;
  for (size_t i = first; i <= last; ++i) {
    const uint8_t c = spd[i];
    // An unprintable byte becomes a blank, so the characters after it keep their positions and
    // zero padding at the end is trimmed with the blanks.
    text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool IsBcd(uint8_t value) {
  return (value >> 4) <= 9 && (value & 0x0F) <= 9;
}

// Does not check its digits: 0x27 gives 27, but 0x1F gives 10 + 15 = 25. IsBcd tells the two cases
// apart.
int FromBcd(uint8_t value) {
  return (value >> 4) * 10 + (value & 0x0F);
}

// Byte 8 of DDR1 and DDR2 SPDs.
std::string VoltageInterfaceName(uint8_t code) {
  switch (code) {
    case 0:
      return "TTL/5V tolerant";
    case 1:
      return "LVTTL (not 5V tolerant)";
    case 2:
      return "HSTL 1.5V";
    case 3:
      return "SSTL 3.3V";
    case 4:
      return "SSTL 2.5V";
    case 5:
      return "SSTL 1.8V";
    default:
      return fmt::format("reserved (0x{:02x})", code);
  }
}

// DDR2 byte 5 bits 7:5.
std::string Ddr2HeightName(uint8_t code) {
  constexpr const char* kHeights[8] = {"less than 25.4 mm", "25.4 mm",     "25.4 to 30.0 mm",
                                       "30.0 mm",           "30.5 mm",     "more than 30.5 mm",
                                       "reserved (6)",      "reserved (7)"};
  // The mask keeps the index inside the eight entries.
  return kHeights[code & 7];
}

// DDR3 byte 3 bits 3:0.
std::string Ddr3ModuleTypeName(uint8_t code) {
  constexpr const char* kTypes[] = {"undefined",    "RDIMM",        "UDIMM",        "SO-DIMM",
                                    "Micro-DIMM",   "Mini-RDIMM",   "Mini-UDIMM",   "Mini-CDIMM",
                                    "72b-SO-UDIMM", "72b-SO-RDIMM", "72b-SO-CDIMM", "LRDIMM"};
  // The table ends at code 0x0B, so 0x0C and above are reported with their raw value instead of
  // being read past the end.
  return code < std::size(kTypes) ? kTypes[code] : fmt::format("unknown (0x{:02x})", code);
}

// The data rate of a cycle time named by the standard grade it lies within 2 MT/s of (3.0 ns is
// 667, 1.875 ns 1066, 1.071 ns 1866), else the plain rate rounded.
int GradeMts(double cycleNs, std::initializer_list<int> grades) {
  if (cycleNs <= 0) return 0;
  // Two transfers per clock and 1000 ns per microsecond: 3.0 ns gives 666.67 MT/s, which the loop
  // names 667.
  const double exact = 2000.0 / cycleNs;
  for (int grade : grades) {
    if (std::fabs(exact - grade) < 2.0) return grade;
  }
  // No grade is near: 2.7 ns gives 740.7 and so 741.
  return static_cast<int>(exact + 0.5);
}

// Banks count from 1, so a code with no continuation bytes before it is in bank 1.
JedecId NamedId(int bank, uint8_t code) {
  return JedecId{bank, code, Jep106Name(bank, code)};
}

// Bytes 62 to 98 of DDR1 and DDR2 SPDs: revision, checksum, manufacturer, part number, date and
// serial number, each when the dump holds it.
void DecodeManufacturing64(const std::vector<uint8_t>& spd, SpdDecode& d) {
  // The checksum is the low byte of the sum of bytes 0 to 62. Stored and computed values are set
  // together, so a set checksumStored also tells the renderers that checksumComputed means
  // something.
  if (spd.size() > 63) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 63; ++i) sum += spd[i];
    d.checksumComputed = static_cast<uint8_t>(sum);
    d.checksumStored = spd[63];
  }
  if (spd.size() > 62) d.spdRevision = spd[62];
  if (spd.size() > 71) {
    // Each leading 0x7F moves on to the next bank: 7F 7F 98 stops at index 66 and gives bank 3,
    // code 0x98. Eight bytes of 0x7F run to index 72 and leave the manufacturer unset.
    size_t i = 64;
    while (i < 72 && spd[i] == 0x7F) ++i;
    // A bank code of 0 or 0xFF (an erased EEPROM) names no manufacturer.
    if (i < 72 && spd[i] != 0 && spd[i] != 0xFF) {
      d.manufacturer = NamedId(static_cast<int>(i - 64) + 1, spd[i]);
    }
  }
  if (spd.size() > 94 && (spd[93] != 0 || spd[94] != 0)) {
    // Year and week, in BCD on most modules and in binary on some: BCD when both bytes are.
    const bool bcd = IsBcd(spd[93]) && IsBcd(spd[94]);
    // Both bytes are read the same way: 08 23 is BCD and gives 2008-W23, while 08 1F is not, so
    // the week is binary and the date is 2008-W31.
    const int year = bcd ? FromBcd(spd[93]) : spd[93];
    const int week = bcd ? FromBcd(spd[94]) : spd[94];
    d.date = fmt::format("{}-W{:02}", 2000 + year, week);
  }
  if (spd.size() > 98) {
    // Most significant byte first. The widening to uint32_t comes before the shift because a
    // uint8_t would be promoted to a signed int, which a top byte of 0x80 or more would overflow.
    const uint32_t serial =
        (uint32_t{spd[95]} << 24) | (uint32_t{spd[96]} << 16) | (uint32_t{spd[97]} << 8) | spd[98];
    // All zeros or all ones is taken as a blank field, so no serial number is reported.
    if (serial != 0 && serial != 0xFFFFFFFF) d.serialNumber = serial;
  }
  // Eighteen characters, present only when the dump holds at least 91 bytes.
  d.partNumber = Text(spd, 73, 90);
}

// DDR3 and FB-DIMM keep the module's manufacturing fields at the same bytes: the manufacturer
// as a count of continuation codes (byte 117 bits 6:0, odd parity in bit 7) and the code (byte
// 118), the date in BCD (120, 121), the serial number (122 to 125), the part number (128 to 145).
void DecodeManufacturing117(const std::vector<uint8_t>& spd, SpdDecode& d) {
  if (spd.size() > 1) d.spdRevision = spd[1];
  if (spd.size() > 118 && spd[118] != 0 && spd[118] != 0xFF) {
    // The mask drops the parity bit: 0x83 is three continuation codes, so the code belongs to bank
    // 4.
    d.manufacturer = NamedId((spd[117] & 0x7F) + 1, spd[118]);
  }
  if (spd.size() > 121 && (spd[120] != 0 || spd[121] != 0)) {
    d.date = fmt::format("{}-W{:02}", 2000 + FromBcd(spd[120]), FromBcd(spd[121]));
  }
  if (spd.size() > 125) {
    const uint32_t serial = (uint32_t{spd[122]} << 24) | (uint32_t{spd[123]} << 16) |
                            (uint32_t{spd[124]} << 8) | spd[125];
    if (serial != 0 && serial != 0xFFFFFFFF) d.serialNumber = serial;
  }
  d.partNumber = Text(spd, 128, 145);
}

// DDR SDRAM: geometry as in DDR2 but the rank count as it stands (byte 5), one cycle time per
// listed latency with byte 9 the fastest.
void DecodeDdr1(const std::vector<uint8_t>& spd, SpdDecode& d) {
  d.rows = At(spd, 3) & 0x0F;
  d.columns = At(spd, 4) & 0x0F;
  d.ranks = At(spd, 5);
  // Low byte first: 0x48 then 0x00 is 72 bits.
  d.dataWidth = At(spd, 6) | (At(spd, 7) << 8);
  d.voltage = VoltageInterfaceName(At(spd, 8));
  d.deviceWidth = At(spd, 13);
  d.banks = At(spd, 17);
  // Eight bytes at every address: 13 rows, 10 columns and 4 banks give 2^23 * 4 * 8 bytes, 256
  // MiB. ECC bits do not count. The four-bit masks above keep the shift at 30 or less.
  d.rankMb = ((uint64_t{1} << (d.rows + d.columns)) * d.banks * 8) >> 20;
  d.sizeMb = d.rankMb * static_cast<uint64_t>(d.ranks);
  const double tck = CycleTimeNs(At(spd, 9));
  // DDR-333 and DDR-266 modules are sold as PC2700 and PC2100, not by eight times their rate.
  struct Grade {
    int rate;
    const char* module;
  };
  constexpr Grade kGrades[] = {{200, "PC1600"}, {266, "PC2100"}, {333, "PC2700"}, {400, "PC3200"}};
  if (tck > 0) {
    // Truncated, not rounded, because the sold names truncate: 7.5 ns is 266.67 and gives 266. The
    // small addition keeps a quotient just under a whole number from losing one.
    const int exact = static_cast<int>(2000.0 / tck + 1e-6);
    d.speedGrade = fmt::format("DDR-{}", exact);
    // Rounded down to a hundred: 333 * 8 = 2664 gives PC2600, which the table below then replaces
    // with PC2700.
    d.moduleSpeed = fmt::format("PC{}", exact * 8 / 100 * 100);
    for (const Grade& g : kGrades) {
      if (g.rate == exact) d.moduleSpeed = g.module;
    }
  }
  DecodeManufacturing64(spd, d);
}

void DecodeDdr3(const std::vector<uint8_t>& spd, SpdDecode& d) {
  d.moduleTypeCode = At(spd, 3) & 0x0F;
  d.moduleType = Ddr3ModuleTypeName(d.moduleTypeCode);
  // Byte 4 packs the bank code in bits 6:4 and the density in bits 3:0: 0x02 is 8 banks and 256 <<
  // 2 = 1024 Mbit.
  d.banks = 8 << ((At(spd, 4) >> 4) & 7);
  d.deviceMbit = uint64_t{256} << (At(spd, 4) & 0x0F);
  // Byte 5 holds offsets from 12 rows and 9 columns: 0x19 is 3 and 1, so 15 rows and 10 columns.
  d.rows = ((At(spd, 5) >> 3) & 7) + 12;
  d.columns = (At(spd, 5) & 7) + 9;
  const uint8_t voltages = At(spd, 6);
  // Bit 0 set means NOT operable at 1.5 V; bits 1 and 2 add 1.35 V and 1.25 V.
  std::string volts = (voltages & 1) ? "" : "1.5V";
  // The separator is added only after an earlier voltage, so 0x02 reads "1.5V, 1.35V" and 0x03
  // just "1.35V".
  if (voltages & 2) volts += std::string(volts.empty() ? "" : ", ") + "1.35V";
  if (voltages & 4) volts += std::string(volts.empty() ? "" : ", ") + "1.25V";
  d.voltage = volts;
  // Byte 7 = 0x09 is width code 1 and rank code 1: x8 devices in two ranks.
  d.deviceWidth = 4 << (At(spd, 7) & 7);
  d.ranks = ((At(spd, 7) >> 3) & 7) + 1;
  const int busWidth = 8 << (At(spd, 8) & 7);
  // Extension code 1 adds eight ECC bits: byte 8 = 0x0B is 64 + 8 = 72.
  d.dataWidth = busWidth + (((At(spd, 8) >> 3) & 3) == 1 ? 8 : 0);
  // Uses busWidth, not dataWidth, so ECC devices add no capacity: 1024 Mbit devices of x8 on 64
  // bits give 128 MiB * 8 = 1024 MiB per rank.
  d.rankMb = d.deviceMbit / 8 * static_cast<uint64_t>(busWidth / d.deviceWidth);
  d.sizeMb = d.rankMb * static_cast<uint64_t>(d.ranks);
  // tCK min in medium time base units (byte 10 / byte 11 ns), corrected by the signed fine
  // offset of byte 34 in fine time base units (byte 9: picoseconds, dividend / divisor).
  const double mtb = At(spd, 11) ? static_cast<double>(At(spd, 10)) / At(spd, 11) : 0;
  // Both time bases fall back to 0 on a zero divisor; a zero medium base with no fine correction
  // then leaves tck at 0 and the speed fields empty.
  const double ftbPs =
      (At(spd, 9) & 0x0F) ? static_cast<double>(At(spd, 9) >> 4) / (At(spd, 9) & 0x0F) : 0;
  // With a base of 1/8 ns, byte 12 = 10 is 1.25 ns. Byte 12 = 9 with a fine offset of -54 at 1 ps
  // is 1.125 - 0.054 = 1.071 ns; read as unsigned, the offset would add time instead.
  const double tck = mtb * At(spd, 12) + static_cast<int8_t>(At(spd, 34)) * ftbPs / 1000.0;
  if (tck > 0) {
    const int rate = GradeMts(tck, {800, 1066, 1333, 1600, 1866, 2133});
    d.speedGrade = fmt::format("DDR3-{}", rate);
    // Computed from the cycle time, not from the rounded grade: 1.5 ns gives 10666 MB/s, shown as
    // PC3-10600.
    const int mbPerSecond = static_cast<int>(2000.0 / tck * 8 + 1e-6);
    d.moduleSpeed = fmt::format("PC3-{}", mbPerSecond / 100 * 100);
  }
  // Height in mm above 15 (byte 60 bits 4:0); thickness front and back, each in mm above 1.
  if (spd.size() > 61) {
    // A code of 15 means 30 mm; code 0 also covers lower modules, hence its own wording.
    const int height = At(spd, 60) & 0x1F;
    d.moduleHeight = height == 0 ? "15 mm or less" : fmt::format("{} mm", height + 15);
    d.moduleThickness =
        fmt::format("{} mm front, {} mm back", (At(spd, 61) & 0x0F) + 1, (At(spd, 61) >> 4) + 1);
  }
  DecodeManufacturing117(spd, d);
}

}  // namespace

// The grades DDR2 rates are matched to: 3.75 ns is 533.33 and becomes 533.
int SpeedGradeMts(double cycleNs) {
  return GradeMts(cycleNs, {400, 533, 667, 800, 1066});
}

std::string ModuleSpeedName(double cycleNs) {
  if (cycleNs <= 0) return "";
  // 3.0 ns gives 5333 MB/s and so PC2-5300; 2.5 ns gives PC2-6400.
  const int mbPerSecond = static_cast<int>(2000.0 / cycleNs * 8 + 1e-6);
  return fmt::format("PC2-{}", mbPerSecond / 100 * 100);
}

// The high digit is whole nanoseconds. The low digit is tenths up to 9, and from 10 to 13 picks a
// fraction tenths cannot express: 0x25 is 2.5 ns and 0x3D is 3.75 ns.
double CycleTimeNs(uint8_t code) {
  constexpr double kTenthsTable[16] = {0,   0.1, 0.2,  0.3,     0.4,     0.5,  0.6, 0.7,
                                       0.8, 0.9, 0.25, 1.0 / 3, 2.0 / 3, 0.75, 0,   0};
  return (code >> 4) + kTenthsTable[code & 0x0F];
}

std::string MemoryTypeName(uint8_t code) {
  switch (code) {
    case 0x01:
      return "FPM DRAM";
    case 0x02:
      return "EDO DRAM";
    case 0x03:
      return "Pipelined Nibble";
    case 0x04:
      return "SDR SDRAM";
    case 0x05:
      return "Multiplexed ROM";
    case 0x06:
      return "DDR SGRAM";
    case 0x07:
      return "DDR SDRAM";
    case 0x08:
      return "DDR2 SDRAM";
    case 0x09:
      return "DDR2 SDRAM FB-DIMM";
    case 0x0A:
      return "DDR2 SDRAM FB-DIMM PROBE";
    case 0x0B:
      return "DDR3 SDRAM";
    case 0x0C:
      return "DDR4 SDRAM";
    case 0x12:
      return "DDR5 SDRAM";
    default:
      return fmt::format("unknown (0x{:02x})", code);
  }
}

SpdDecode DecodeSpd(const std::vector<uint8_t>& spd) {
  SpdDecode d;
  d.length = spd.size();
  // A dump shorter than three bytes reads as type 0, so it gets an unknown type name and returns
  // before the DDR2 decoding.
  d.memoryTypeCode = At(spd, 2);
  d.memoryType = MemoryTypeName(d.memoryTypeCode);
  d.ddr2 = d.memoryTypeCode == kTypeDdr2;
  switch (d.memoryTypeCode) {
    case kTypeDdr1:
      d.identityOnly = true;
      DecodeDdr1(spd, d);
      return d;
    case kTypeDdr3:
      d.identityOnly = true;
      DecodeDdr3(spd, d);
      return d;
    case kTypeFbDimm:
      // The timing and geometry bytes of FB-DIMMs are not decoded: only the manufacturing
      // fields, which sit where DDR3 has them.
      d.identityOnly = true;
      DecodeManufacturing117(spd, d);
      return d;
    default:
      break;
  }
  // Types with no decoder leave here with identityOnly still false, which is how the renderers
  // know that no other field was filled.
  if (!d.ddr2) return d;

  d.moduleTypeCode = At(spd, 20);
  d.moduleType = ModuleTypeName(d.moduleTypeCode);
  d.rows = At(spd, 3) & 0x1F;
  d.columns = At(spd, 4) & 0x0F;
  // Byte 5 also carries the package and the height: 0x61 is two ranks, planar, 30.0 mm.
  d.ranks = (At(spd, 5) & 0x07) + 1;
  d.deviceWidth = At(spd, 13);
  d.banks = At(spd, 17);
  // One rank is 64 bits wide: 8 bytes at every row, column and bank address.
  const uint64_t rankBytes = (uint64_t{1} << (d.rows + d.columns)) * d.banks * 8;
  // 14 rows, 10 columns and 8 banks give 2^24 * 8 * 8 bytes, or 1024 MiB per rank.
  d.rankMb = rankBytes >> 20;
  d.sizeMb = d.rankMb * static_cast<uint64_t>(d.ranks);
  if (d.deviceWidth != 0) {
    // The same address count times the device width in bits: for that rank, x8 devices are 1024
    // Mbit each.
    d.deviceMbit = ((uint64_t{1} << (d.rows + d.columns)) * d.banks * d.deviceWidth) >> 20;
  }

  const uint8_t cas = At(spd, 18);
  for (int n = 0; n < 8; ++n) {
    // Bit n stands for latency n, so 0x38 gives 3, 4, 5. The ascending order matters: the highest
    // latency is taken from the back below.
    if (cas & (1 << n)) d.casLatencies.push_back(n);
  }
  if (!d.casLatencies.empty()) {
    // The cycle and access times are given at the highest latency and the two below it.
    constexpr size_t kTimingBytes[3][2] = {{9, 10}, {23, 24}, {25, 26}};
    const int highest = d.casLatencies.back();
    for (int k = 0; k < 3; ++k) {
      const int latency = highest - k;
      // A latency not offered is skipped but keeps its byte pair: with latencies 5 and 3 only, CL3
      // is still described by bytes 25 and 26, not 23 and 24.
      if (latency < 0 || (cas & (1 << latency)) == 0) continue;
      CasTiming t;
      t.latency = latency;
      t.cycleByte = At(spd, kTimingBytes[k][0]);
      t.accessByte = At(spd, kTimingBytes[k][1]);
      // A zero cycle byte, stored or past the end of the dump, gives no timing for that latency.
      if (t.cycleByte == 0) continue;
      t.cycleNs = CycleTimeNs(t.cycleByte);
      t.accessNs = AccessTimeNs(t.accessByte);
      t.maxRateMts = SpeedGradeMts(t.cycleNs);
      d.casTimings.push_back(t);
    }
  }

  using sim::DramTiming;
  // The minimum times come from the same function the simulator offers, so its reading of these
  // bytes and this report cannot drift apart. They must be set before the clock counts below are
  // derived.
  d.trpNs = sim::SpdMinimumNs(DramTiming::kTrp, spd);
  d.trrdNs = sim::SpdMinimumNs(DramTiming::kTrrd, spd);
  d.trcdNs = sim::SpdMinimumNs(DramTiming::kTrcd, spd);
  d.trasNs = sim::SpdMinimumNs(DramTiming::kTras, spd);
  d.twrNs = sim::SpdMinimumNs(DramTiming::kTwr, spd);
  d.twtrNs = sim::SpdMinimumNs(DramTiming::kTwtr, spd);
  d.trtpNs = sim::SpdMinimumNs(DramTiming::kTrtp, spd);
  d.trfcNs = sim::SpdMinimumNs(DramTiming::kTrfc, spd);
  // Byte 41 holds the whole nanoseconds: 60 with fraction code 3 in byte 40 is 60.5 ns.
  d.trcNs = At(spd, 41) + kTrcFractionTable[(At(spd, 40) >> 4) & 7];
  d.dataWidth = At(spd, 6) | (At(spd, 7) << 8);
  d.voltage = VoltageInterfaceName(At(spd, 8));
  d.moduleHeight = Ddr2HeightName(At(spd, 5) >> 5);
  d.package = (At(spd, 5) & 0x10) ? "stacked" : "planar";

  // A second pass, because the minimum times were not known when casTimings was built. Each count
  // uses that latency's own cycle time: 15 ns at 3.0 ns is 5 clocks.
  for (CasTiming& t : d.casTimings) {
    t.trcdClocks = Clocks(d.trcdNs, t.cycleNs);
    t.trpClocks = Clocks(d.trpNs, t.cycleNs);
    t.trasClocks = Clocks(d.trasNs, t.cycleNs);
  }
  // The front entry is the highest latency listed with a cycle time, so that is what names the
  // module's speed.
  if (!d.casTimings.empty()) {
    d.speedGrade = fmt::format("DDR2-{}", d.casTimings.front().maxRateMts);
    d.moduleSpeed = ModuleSpeedName(d.casTimings.front().cycleNs);
  }
  // At each standard rate the module is fast enough for, the lowest latency whose cycle time
  // fits (casTimings is highest latency first, so the last that fits).
  for (const StandardRate& rate : kStandardRates) {
    // With CL5 at 3.0 ns, CL4 at 3.75 and CL3 at 5.0, the choice is none at 800, CL5 at 667, CL4
    // at 533 and CL3 at 400.
    const CasTiming* chosen = nullptr;
    for (const CasTiming& t : d.casTimings) {
      if (t.cycleNs <= rate.cycleNs + 1e-6) chosen = &t;
    }
    if (!chosen) continue;
    // Clocks are counted at the standard cycle time, not the module's own: 15 ns is 5 clocks at
    // 667 but 4 at 533.
    d.standardSpeeds.push_back(
        StandardSpeed{rate.rateMts, rate.cycleNs, chosen->latency, Clocks(d.trcdNs, rate.cycleNs),
                      Clocks(d.trpNs, rate.cycleNs), Clocks(d.trasNs, rate.cycleNs)});
  }

  d.refreshCode = At(spd, 12) & 0x7F;
  d.refreshInterval = RefreshName(d.refreshCode);
  d.selfRefresh = (At(spd, 12) & 0x80) != 0;
  const uint8_t bursts = At(spd, 16);
  // Bits 2 and 3 stand for bursts of 4 and 8, so 0x0C lists both.
  if (bursts & 0x04) d.burstLengths.push_back(4);
  if (bursts & 0x08) d.burstLengths.push_back(8);
  d.parity = (At(spd, 11) & 0x01) != 0;
  d.ecc = (At(spd, 11) & 0x02) != 0;
  d.odt50Ohm = (At(spd, 22) & 0x02) != 0;
  // Coded like the minimum cycle time: 0x80 is 8.0 ns.
  d.tckMaxNs = CycleTimeNs(At(spd, 43));

  DecodeManufacturing64(spd, d);
  return d;
}

namespace {

std::string ManufacturerText(const JedecId& id) {
  const std::string code = fmt::format("bank {}, code 0x{:02X}", id.bank, id.code);
  // A manufacturer missing from the table is shown by bank and code, so the reader can still look
  // it up.
  return id.name ? *id.name : "not in the JEP106 table (" + code + ")";
}

// One digit per half byte: 0x13 is "1.3".
std::string RevisionText(uint8_t revision) {
  return fmt::format("{}.{}", revision >> 4, revision & 0x0F);
}

std::string BoardText(const BoardVerdict& b) {
  return b.accepted ? fmt::format("accepted alone in slot 0: {} MT/s, CL{}", b.rateMts, b.cl)
                    : "refused alone in slot 0: " + b.refusal;
}

// What the text says of a dump of another memory type; the JSON's `note` says it too.
constexpr const char* kNotDdr2 =
    "not DDR2 SDRAM: the fields of another memory type are not decoded";

std::string NotDdr2(const SpdDecode& d) {
  if (!d.identityOnly) return kNotDdr2;
  // A zero size, as FB-DIMM leaves it, widens the sentence to say that size and speed are missing
  // too.
  return fmt::format(
      "not DDR2 SDRAM: only what identifies the module is decoded, not the timings{}",
      d.sizeMb == 0 ? ", size or speed" : "");
}

// The loader's note and, for another memory type, what of it is decoded.
std::string DecodeNote(const SpdDecode& d) {
  // Joins both remarks with a semicolon for the JSON's single note key; DecodeText prints them as
  // separate lines.
  std::string note = d.note;
  if (!d.ddr2) {
    note += (note.empty() ? "" : "; ") + NotDdr2(d);
  }
  return note;
}

}  // namespace

std::string DecodeText(const SpdDecode& d, const std::string& file) {
  std::string out = fmt::format("{}:\n", file);
  // Labels are padded to 26 columns; an empty label gives a remark aligned with the values.
  auto line = [&out](const std::string& label, const std::string& value) {
    out += fmt::format("  {:<26}{}\n", label, value);
  };
  // Shared by the DDR2 and the identity-only layouts; fields the dump did not give print no line.
  auto manufacturing = [&] {
    if (d.manufacturer) {
      line("Manufacturer", ManufacturerText(*d.manufacturer));
      line("Manufacturer JEDEC ID",
           fmt::format("bank {}, code 0x{:02X}", d.manufacturer->bank, d.manufacturer->code));
    }
    if (!d.partNumber.empty()) line("Part number", d.partNumber);
    if (d.date) line("Manufacturing date", *d.date);
    if (d.serialNumber) line("Serial number", fmt::format("0x{:08X}", *d.serialNumber));
  };
  auto board = [&] {
    if (d.board) line("This board", BoardText(*d.board));
  };
  if (!d.note.empty()) line("Note", d.note);
  line("Memory type", fmt::format("{} (byte 2 = 0x{:02x})", d.memoryType, d.memoryTypeCode));
  // A type with no decoder ends here, since everything below would print defaults as if they were
  // values.
  if (!d.ddr2 && !d.identityOnly) {
    line("", kNotDdr2);
    board();
    return out;
  }
  if (d.identityOnly) {
    if (!d.moduleType.empty()) {
      line("Module type", fmt::format("{} (byte 3 = 0x{:02x})", d.moduleType, d.moduleTypeCode));
    }
    if (!d.speedGrade.empty()) line("Speed", fmt::format("{} ({})", d.speedGrade, d.moduleSpeed));
    if (d.spdRevision) line("SPD revision", RevisionText(*d.spdRevision));
    // Ranks, widths and size stand or fall together: when the size is zero the whole group is left
    // out instead of printed as zeros.
    if (d.sizeMb != 0) {
      line("Ranks", std::to_string(d.ranks));
      line("Device width", fmt::format("x{}", d.deviceWidth));
      line("Size", fmt::format("{} MiB ({} MiB per rank)", d.sizeMb, d.rankMb));
      line("Data width", fmt::format("{} bits", d.dataWidth));
    }
    if (!d.voltage.empty()) {
      line(d.memoryTypeCode == kTypeDdr3 ? "Operable voltages" : "Voltage interface", d.voltage);
    }
    if (!d.moduleHeight.empty()) line("Module height", d.moduleHeight);
    if (!d.moduleThickness.empty()) line("Module thickness", d.moduleThickness);
    // Among the identity-only types just DDR1 sets a checksum; the DDR3 and FB-DIMM decoder leaves
    // it unset.
    if (d.checksumStored) {
      line("Checksum", *d.checksumStored == d.checksumComputed
                           ? fmt::format("valid (0x{:02x})", d.checksumComputed)
                           : fmt::format("INVALID (byte 63 = 0x{:02x}, computed 0x{:02x})",
                                         *d.checksumStored, d.checksumComputed));
    }
    manufacturing();
    line("", NotDdr2(d));
    board();
    return out;
  }
  line("Module type", fmt::format("{} (byte 20 = 0x{:02x})", d.moduleType, d.moduleTypeCode));
  if (!d.speedGrade.empty()) line("Speed", fmt::format("{} ({})", d.speedGrade, d.moduleSpeed));
  if (d.spdRevision) line("SPD revision", RevisionText(*d.spdRevision));
  line("Ranks", std::to_string(d.ranks));
  line("Device width", fmt::format("x{}", d.deviceWidth));
  line("Banks", std::to_string(d.banks));
  line("Rows / columns", fmt::format("{} / {} address bits", d.rows, d.columns));
  line("Size",
       fmt::format("{} MiB ({} MiB per rank, {} Mbit devices)", d.sizeMb, d.rankMb, d.deviceMbit));
  line("Data width", fmt::format("{} bits{}", d.dataWidth, d.ecc ? " (64 data, 8 ECC)" : ""));
  line("Voltage interface", d.voltage);
  line("Module height", d.moduleHeight);
  line("DRAM package", d.package);
  // casLatencies is ascending; reversing it prints the highest first, as casTimings below is
  // ordered.
  std::vector<int> listed(d.casLatencies.rbegin(), d.casLatencies.rend());
  line("CAS latencies", JoinInts(listed));
  for (const CasTiming& t : d.casTimings) {
    line(fmt::format("  at CL {}", t.latency),
         fmt::format("tCK {} (DDR2-{}), tAC {}, {}-{}-{}-{}", Ns(t.cycleNs), t.maxRateMts,
                     Ns(t.accessNs), t.latency, t.trcdClocks, t.trpClocks, t.trasClocks));
  }
  if (!d.standardSpeeds.empty()) line("At standard speeds", "tCL-tRCD-tRP-tRAS");
  for (const StandardSpeed& s : d.standardSpeeds) {
    line(fmt::format("  as DDR2-{}", s.rateMts),
         fmt::format("{}-{}-{}-{}", s.cl, s.trcd, s.trp, s.tras));
  }
  line("tRCD", Ns(d.trcdNs));
  line("tRP", Ns(d.trpNs));
  line("tRAS", Ns(d.trasNs));
  line("tRC", Ns(d.trcNs));
  line("tRFC", Ns(d.trfcNs));
  line("tWR", Ns(d.twrNs));
  line("tWTR", Ns(d.twtrNs));
  line("tRRD", Ns(d.trrdNs));
  line("tRTP", Ns(d.trtpNs));
  line("tCK max", Ns(d.tckMaxNs));
  line("Refresh interval",
       fmt::format("{}{}", d.refreshInterval, d.selfRefresh ? ", self refresh" : ""));
  line("Burst lengths", JoinInts(d.burstLengths));
  line("ECC", d.ecc ? "yes (data ECC)" : (d.parity ? "no (parity)" : "no"));
  line("50-ohm termination", d.odt50Ohm ? "supported" : "not supported");
  if (d.checksumStored) {
    line("Checksum", *d.checksumStored == d.checksumComputed
                         ? fmt::format("valid (0x{:02x})", d.checksumComputed)
                         : fmt::format("INVALID (byte 63 = 0x{:02x}, bytes 0-62 sum to 0x{:02x})",
                                       *d.checksumStored, d.checksumComputed));
  } else {
    // Byte 63 was not reached, so the length is shown to explain why nothing could be checked.
    line("Checksum", fmt::format("not in the dump ({} bytes)", d.length));
  }
  manufacturing();
  board();
  return out;
}

// Null, not "valid": false, when the dump has no stored checksum, so that absent and wrong stay
// distinct.
nlohmann::ordered_json ChecksumJson(const SpdDecode& d) {
  if (!d.checksumStored) return nullptr;
  return {{"stored", *d.checksumStored},
          {"computed", d.checksumComputed},
          {"valid", *d.checksumStored == d.checksumComputed}};
}

namespace {

nlohmann::ordered_json ManufacturerJson(const SpdDecode& d) {
  using Json = nlohmann::ordered_json;
  if (!d.manufacturer) return nullptr;
  // The continuation count undoes the bank's start at 1: bank 3 is two 0x7F codes.
  return {{"bank", d.manufacturer->bank},
          {"continuation_codes", d.manufacturer->bank - 1},
          {"code", fmt::format("0x{:02x}", d.manufacturer->code)},
          {"name", d.manufacturer->name ? Json(*d.manufacturer->name) : Json(nullptr)}};
}

nlohmann::ordered_json OrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace

// Writes every key whatever the memory type, then blanks those that do not apply. The order of
// insertion is kept by ordered_json, and the final pass depends on it.
nlohmann::ordered_json DecodeJson(const SpdDecode& d, const std::string& file) {
  using Json = nlohmann::ordered_json;
  Json j;
  j["file"] = file;
  j["error"] = nullptr;
  j["bytes"] = d.length;
  j["memory_type_code"] = d.memoryTypeCode;
  j["memory_type"] = d.memoryType;
  j["ddr2"] = d.ddr2;
  const std::string note = DecodeNote(d);
  j["note"] = note.empty() ? Json(nullptr) : Json(note);
  if (d.board) {
    j["board"] = {{"accepted", d.board->accepted},
                  {"data_rate_mts", d.board->accepted ? Json(d.board->rateMts) : Json(nullptr)},
                  {"cas_latency", d.board->accepted ? Json(d.board->cl) : Json(nullptr)},
                  {"refusal", d.board->accepted ? Json(nullptr) : Json(d.board->refusal)}};
  } else {
    j["board"] = nullptr;
  }
  // The first key whose meaning depends on the memory type. The last pass starts blanking here, so
  // a key that must survive for other types belongs above it.
  j["module_type_code"] = d.moduleTypeCode;
  j["module_type"] = OrNull(d.moduleType);
  j["ranks"] = d.ranks;
  j["device_width"] = d.deviceWidth;
  j["banks"] = d.banks;
  j["rows"] = d.rows;
  j["columns"] = d.columns;
  j["rank_mb"] = d.rankMb;
  j["size_mb"] = d.sizeMb;
  j["device_mbit"] = d.deviceMbit;
  j["data_width"] = d.dataWidth;
  j["voltage"] = OrNull(d.voltage);
  j["module_height"] = OrNull(d.moduleHeight);
  j["module_thickness"] = OrNull(d.moduleThickness);
  j["dram_package"] = OrNull(d.package);
  j["cas_latencies"] = d.casLatencies;
  Json timings = Json::array();
  for (const CasTiming& t : d.casTimings) {
    timings.push_back({{"cas_latency", t.latency},
                       {"tck_ns", RoundNs(t.cycleNs)},
                       {"tac_ns", RoundNs(t.accessNs)},
                       {"max_rate_mts", t.maxRateMts},
                       {"speed_grade", fmt::format("DDR2-{}", t.maxRateMts)},
                       {"clocks", {t.latency, t.trcdClocks, t.trpClocks, t.trasClocks}},
                       {"tcl_trcd_trp_tras", fmt::format("{}-{}-{}-{}", t.latency, t.trcdClocks,
                                                         t.trpClocks, t.trasClocks)}});
  }
  j["cas_timings"] = timings;
  Json standard = Json::array();
  for (const StandardSpeed& s : d.standardSpeeds) {
    standard.push_back(
        {{"speed_grade", fmt::format("DDR2-{}", s.rateMts)},
         {"data_rate_mts", s.rateMts},
         {"tck_ns", RoundNs(s.cycleNs)},
         {"clocks", {s.cl, s.trcd, s.trp, s.tras}},
         {"tcl_trcd_trp_tras", fmt::format("{}-{}-{}-{}", s.cl, s.trcd, s.trp, s.tras)}});
  }
  j["standard_speeds"] = standard;
  j["trcd_ns"] = RoundNs(d.trcdNs);
  j["trp_ns"] = RoundNs(d.trpNs);
  j["tras_ns"] = RoundNs(d.trasNs);
  j["trc_ns"] = RoundNs(d.trcNs);
  j["trfc_ns"] = RoundNs(d.trfcNs);
  j["twr_ns"] = RoundNs(d.twrNs);
  j["twtr_ns"] = RoundNs(d.twtrNs);
  j["trrd_ns"] = RoundNs(d.trrdNs);
  j["trtp_ns"] = RoundNs(d.trtpNs);
  j["tck_max_ns"] = RoundNs(d.tckMaxNs);
  j["refresh_code"] = d.refreshCode;
  j["refresh_interval"] = d.refreshInterval;
  j["self_refresh"] = d.selfRefresh;
  j["burst_lengths"] = d.burstLengths;
  j["ecc"] = d.ecc;
  j["odt_50_ohm"] = d.odt50Ohm;
  j["checksum"] = ChecksumJson(d);
  j["part_number"] = d.partNumber;
  j["speed_grade"] = OrNull(d.speedGrade);
  j["module_speed"] = OrNull(d.moduleSpeed);
  j["spd_revision"] = d.spdRevision ? Json(RevisionText(*d.spdRevision)) : Json(nullptr);
  j["manufacturer"] = ManufacturerJson(d);
  j["manufacturing_date"] = d.date ? Json(*d.date) : Json(nullptr);
  j["serial_number"] =
      d.serialNumber ? Json(fmt::format("0x{:08x}", *d.serialNumber)) : Json(nullptr);
  if (!d.ddr2) {
    // Another memory type's bytes mean other things: every DDR2 field is null (the keys stay, so
    // that a script reads every entry the same way), but for DDR1, DDR3 and FB-DIMM the fields
    // that identify the module, when they were decoded.
    constexpr const char* kIdentity[] = {
        "module_type",        "ranks",        "device_width",  "rank_mb",          "size_mb",
        "data_width",         "voltage",      "module_height", "module_thickness", "checksum",
        "part_number",        "speed_grade",  "module_speed",  "spd_revision",     "manufacturer",
        "manufacturing_date", "serial_number"};
    // True while the loop is still among the general keys (file, note, type, board), which stay
    // untouched; it turns false at module_type_code, and that key is itself blanked.
    bool typeFields = true;
    for (auto& [key, value] : j.items()) {
      if (key == "module_type_code") typeFields = false;
      if (typeFields) continue;
      // For an FB-DIMM the manufacturer survives as an identity key, while ranks and size_mb are
      // on the list but hold 0 and so become null.
      const bool identity = d.identityOnly && std::find(std::begin(kIdentity), std::end(kIdentity),
                                                        key) != std::end(kIdentity);
      // Zero counts of a layout whose size was not decoded are no answer either.
      if (!identity || value == 0 || value == "") value = nullptr;
    }
  }
  return j;
}

// Decodes nothing: a default SpdDecode supplies the same keys in the same order as a good entry,
// so a script can read failed and decoded files alike.
nlohmann::ordered_json DecodeErrorJson(const std::string& file, const std::string& error) {
  nlohmann::ordered_json j = DecodeJson(SpdDecode{}, file);
  // Blanks every key, so file and error must be written after this loop.
  for (auto& [key, value] : j.items()) value = nullptr;
  j["file"] = file;
  j["error"] = error;
  return j;
}

}  // namespace tools
