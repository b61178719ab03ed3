#include "tools/decode/spd_decode.h"

#include <fmt/format.h>

#include <cmath>

#include "sim/timing_verdict.h"
#include "tools/decode/chosen_view.h"

namespace tools {

namespace {

constexpr uint8_t kTypeDdr2 = 0x08;

uint8_t At(const std::vector<uint8_t>& spd, size_t index) {
  return index < spd.size() ? spd[index] : 0;
}

// tAC bytes (10, 24, 26): tenths of ns in bits 7:4, hundredths in bits 3:0.
double AccessTimeNs(uint8_t code) {
  return (code >> 4) * 0.1 + (code & 0x0F) * 0.01;
}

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
  return static_cast<int>(std::ceil(ns / cycleNs - 1e-6));
}

bool IsBcd(uint8_t value) {
  return (value >> 4) <= 9 && (value & 0x0F) <= 9;
}

int FromBcd(uint8_t value) {
  return (value >> 4) * 10 + (value & 0x0F);
}

}  // namespace

int SpeedGradeMts(double cycleNs) {
  if (cycleNs <= 0) return 0;
  const double exact = 2000.0 / cycleNs;
  // The JEDEC DDR2 speed grades and what their cycle times give exactly.
  constexpr int kGrades[] = {400, 533, 667, 800, 1066};
  for (int grade : kGrades) {
    if (std::fabs(exact - grade) < 1.0) return grade;
  }
  return static_cast<int>(exact + 0.5);
}

std::string ModuleSpeedName(double cycleNs) {
  if (cycleNs <= 0) return "";
  const int mbPerSecond = static_cast<int>(2000.0 / cycleNs * 8 + 1e-6);
  return fmt::format("PC2-{}", mbPerSecond / 100 * 100);
}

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
  d.memoryTypeCode = At(spd, 2);
  d.memoryType = MemoryTypeName(d.memoryTypeCode);
  d.ddr2 = d.memoryTypeCode == kTypeDdr2;
  if (!d.ddr2) return d;

  d.moduleTypeCode = At(spd, 20);
  d.moduleType = ModuleTypeName(d.moduleTypeCode);
  d.rows = At(spd, 3) & 0x1F;
  d.columns = At(spd, 4) & 0x0F;
  d.ranks = (At(spd, 5) & 0x07) + 1;
  d.deviceWidth = At(spd, 13);
  d.banks = At(spd, 17);
  // One rank is 64 bits wide: 8 bytes at every row, column and bank address.
  const uint64_t rankBytes = (uint64_t{1} << (d.rows + d.columns)) * d.banks * 8;
  d.rankMb = rankBytes >> 20;
  d.sizeMb = d.rankMb * static_cast<uint64_t>(d.ranks);
  if (d.deviceWidth != 0) {
    d.deviceMbit = ((uint64_t{1} << (d.rows + d.columns)) * d.banks * d.deviceWidth) >> 20;
  }

  const uint8_t cas = At(spd, 18);
  for (int n = 0; n < 8; ++n) {
    if (cas & (1 << n)) d.casLatencies.push_back(n);
  }
  if (!d.casLatencies.empty()) {
    // The cycle and access times are given at the highest latency and the two below it.
    constexpr size_t kTimingBytes[3][2] = {{9, 10}, {23, 24}, {25, 26}};
    const int highest = d.casLatencies.back();
    for (int k = 0; k < 3; ++k) {
      const int latency = highest - k;
      if (latency < 0 || (cas & (1 << latency)) == 0) continue;
      CasTiming t;
      t.latency = latency;
      t.cycleByte = At(spd, kTimingBytes[k][0]);
      t.accessByte = At(spd, kTimingBytes[k][1]);
      if (t.cycleByte == 0) continue;
      t.cycleNs = CycleTimeNs(t.cycleByte);
      t.accessNs = AccessTimeNs(t.accessByte);
      t.maxRateMts = SpeedGradeMts(t.cycleNs);
      d.casTimings.push_back(t);
    }
  }

  using sim::DramTiming;
  d.trpNs = sim::SpdMinimumNs(DramTiming::kTrp, spd);
  d.trrdNs = sim::SpdMinimumNs(DramTiming::kTrrd, spd);
  d.trcdNs = sim::SpdMinimumNs(DramTiming::kTrcd, spd);
  d.trasNs = sim::SpdMinimumNs(DramTiming::kTras, spd);
  d.twrNs = sim::SpdMinimumNs(DramTiming::kTwr, spd);
  d.twtrNs = sim::SpdMinimumNs(DramTiming::kTwtr, spd);
  d.trtpNs = sim::SpdMinimumNs(DramTiming::kTrtp, spd);
  d.trfcNs = sim::SpdMinimumNs(DramTiming::kTrfc, spd);

  for (CasTiming& t : d.casTimings) {
    t.trcdClocks = Clocks(d.trcdNs, t.cycleNs);
    t.trpClocks = Clocks(d.trpNs, t.cycleNs);
    t.trasClocks = Clocks(d.trasNs, t.cycleNs);
  }
  if (!d.casTimings.empty()) {
    d.speedGrade = fmt::format("DDR2-{}", d.casTimings.front().maxRateMts);
    d.moduleSpeed = ModuleSpeedName(d.casTimings.front().cycleNs);
  }

  d.refreshCode = At(spd, 12) & 0x7F;
  d.refreshInterval = RefreshName(d.refreshCode);
  d.selfRefresh = (At(spd, 12) & 0x80) != 0;
  const uint8_t bursts = At(spd, 16);
  if (bursts & 0x04) d.burstLengths.push_back(4);
  if (bursts & 0x08) d.burstLengths.push_back(8);
  d.parity = (At(spd, 11) & 0x01) != 0;
  d.ecc = (At(spd, 11) & 0x02) != 0;
  d.odt50Ohm = (At(spd, 22) & 0x02) != 0;
  d.tckMaxNs = CycleTimeNs(At(spd, 43));

  if (spd.size() > 63) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 63; ++i) sum += spd[i];
    d.checksumComputed = static_cast<uint8_t>(sum);
    d.checksumStored = spd[63];
  }
  if (spd.size() > 62) d.spdRevision = spd[62];
  if (spd.size() > 71) {
    JedecId id;
    size_t i = 64;
    while (i < 72 && spd[i] == 0x7F) ++i;
    // A bank code of 0 or 0xFF (an erased EEPROM) names no manufacturer.
    if (i < 72 && spd[i] != 0 && spd[i] != 0xFF) {
      id.bank = static_cast<int>(i - 64) + 1;
      id.code = spd[i];
      d.manufacturer = id;
    }
  }
  if (spd.size() > 94 && (spd[93] != 0 || spd[94] != 0)) {
    // Year and week, in BCD on most modules and in binary on some: BCD when both bytes are.
    const bool bcd = IsBcd(spd[93]) && IsBcd(spd[94]);
    const int year = bcd ? FromBcd(spd[93]) : spd[93];
    const int week = bcd ? FromBcd(spd[94]) : spd[94];
    d.date = fmt::format("{}-W{:02}", 2000 + year, week);
  }
  if (spd.size() > 98) {
    const uint32_t serial =
        (uint32_t{spd[95]} << 24) | (uint32_t{spd[96]} << 16) | (uint32_t{spd[97]} << 8) | spd[98];
    if (serial != 0 && serial != 0xFFFFFFFF) d.serialNumber = serial;
  }
  if (spd.size() > 90) {
    for (size_t i = 73; i <= 90; ++i) {
      const uint8_t c = spd[i];
      d.partNumber += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : ' ';
    }
    while (!d.partNumber.empty() && d.partNumber.back() == ' ') d.partNumber.pop_back();
  }
  return d;
}

namespace {

// What the text says of a dump of another memory type; the JSON's `note` says it too.
constexpr const char* kNotDdr2 =
    "not DDR2 SDRAM: the fields of another memory type are not decoded";

// The loader's note and, for another memory type, that its fields are not decoded.
std::string DecodeNote(const SpdDecode& d) {
  std::string note = d.note;
  if (!d.ddr2) {
    note += (note.empty() ? "" : "; ") + std::string(kNotDdr2);
  }
  return note;
}

}  // namespace

std::string DecodeText(const SpdDecode& d, const std::string& file) {
  std::string out = fmt::format("{}:\n", file);
  auto line = [&out](const std::string& label, const std::string& value) {
    out += fmt::format("  {:<26}{}\n", label, value);
  };
  if (!d.note.empty()) line("Note", d.note);
  line("Memory type", fmt::format("{} (byte 2 = 0x{:02x})", d.memoryType, d.memoryTypeCode));
  if (!d.ddr2) {
    line("", kNotDdr2);
    return out;
  }
  line("Module type", fmt::format("{} (byte 20 = 0x{:02x})", d.moduleType, d.moduleTypeCode));
  if (!d.speedGrade.empty()) line("Speed", fmt::format("{} ({})", d.speedGrade, d.moduleSpeed));
  if (d.spdRevision) {
    line("SPD revision", fmt::format("{}.{}", *d.spdRevision >> 4, *d.spdRevision & 0x0F));
  }
  line("Ranks", std::to_string(d.ranks));
  line("Device width", fmt::format("x{}", d.deviceWidth));
  line("Banks", std::to_string(d.banks));
  line("Rows / columns", fmt::format("{} / {} address bits", d.rows, d.columns));
  line("Size",
       fmt::format("{} MiB ({} MiB per rank, {} Mbit devices)", d.sizeMb, d.rankMb, d.deviceMbit));
  std::vector<int> listed(d.casLatencies.rbegin(), d.casLatencies.rend());
  line("CAS latencies", JoinInts(listed));
  for (const CasTiming& t : d.casTimings) {
    line(fmt::format("  at CL {}", t.latency),
         fmt::format("tCK {} (DDR2-{}), tAC {}, {}-{}-{}-{}", Ns(t.cycleNs), t.maxRateMts,
                     Ns(t.accessNs), t.latency, t.trcdClocks, t.trpClocks, t.trasClocks));
  }
  line("tRCD", Ns(d.trcdNs));
  line("tRP", Ns(d.trpNs));
  line("tRAS", Ns(d.trasNs));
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
    line("Checksum", fmt::format("not in the dump ({} bytes)", d.length));
  }
  if (d.manufacturer) {
    line("Manufacturer JEDEC ID",
         fmt::format("bank {}, code 0x{:02X}", d.manufacturer->bank, d.manufacturer->code));
  }
  if (!d.partNumber.empty()) line("Part number", d.partNumber);
  if (d.date) line("Manufacturing date", *d.date);
  if (d.serialNumber) line("Serial number", fmt::format("0x{:08X}", *d.serialNumber));
  return out;
}

nlohmann::ordered_json ChecksumJson(const SpdDecode& d) {
  if (!d.checksumStored) return nullptr;
  return {{"stored", *d.checksumStored},
          {"computed", d.checksumComputed},
          {"valid", *d.checksumStored == d.checksumComputed}};
}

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
  j["module_type_code"] = d.moduleTypeCode;
  j["module_type"] = d.moduleType;
  j["ranks"] = d.ranks;
  j["device_width"] = d.deviceWidth;
  j["banks"] = d.banks;
  j["rows"] = d.rows;
  j["columns"] = d.columns;
  j["rank_mb"] = d.rankMb;
  j["size_mb"] = d.sizeMb;
  j["device_mbit"] = d.deviceMbit;
  j["cas_latencies"] = d.casLatencies;
  nlohmann::ordered_json timings = nlohmann::ordered_json::array();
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
  j["trcd_ns"] = RoundNs(d.trcdNs);
  j["trp_ns"] = RoundNs(d.trpNs);
  j["tras_ns"] = RoundNs(d.trasNs);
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
  j["speed_grade"] = d.speedGrade.empty() ? Json(nullptr) : Json(d.speedGrade);
  j["module_speed"] = d.moduleSpeed.empty() ? Json(nullptr) : Json(d.moduleSpeed);
  j["spd_revision"] = d.spdRevision
                          ? Json(fmt::format("{}.{}", *d.spdRevision >> 4, *d.spdRevision & 0x0F))
                          : Json(nullptr);
  if (d.manufacturer) {
    j["manufacturer"] = {{"bank", d.manufacturer->bank},
                         {"continuation_codes", d.manufacturer->bank - 1},
                         {"code", fmt::format("0x{:02x}", d.manufacturer->code)}};
  } else {
    j["manufacturer"] = nullptr;
  }
  j["manufacturing_date"] = d.date ? Json(*d.date) : Json(nullptr);
  j["serial_number"] =
      d.serialNumber ? Json(fmt::format("0x{:08x}", *d.serialNumber)) : Json(nullptr);
  if (!d.ddr2) {
    // Another memory type's bytes mean other things: only the type is named, every DDR2 field
    // is null (the keys stay, so that a script reads every entry the same way).
    bool typeFields = true;
    for (auto& [key, value] : j.items()) {
      if (key == "module_type_code") typeFields = false;
      if (!typeFields) value = nullptr;
    }
  }
  return j;
}

nlohmann::ordered_json DecodeErrorJson(const std::string& file, const std::string& error) {
  nlohmann::ordered_json j = DecodeJson(SpdDecode{}, file);
  for (auto& [key, value] : j.items()) value = nullptr;
  j["file"] = file;
  j["error"] = error;
  return j;
}

}  // namespace tools
