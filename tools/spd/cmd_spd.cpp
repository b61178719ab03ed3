// `meminit spd decode` and `meminit spd check`: what SPD dumps say, and whether this board takes
// the modules they come from.
#include "tools/spd/cmd_spd.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/meminit.h"
#include "core/progress_codes.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "spd/spd.h"
#include "tools/cli/cli_common.h"
#include "tools/cli/code_meanings.h"
#include "tools/cli/shared_options.h"
#include "tools/decode/chosen_view.h"
#include "tools/spd/rate_limits.h"
#include "tools/spd/spd_decode.h"
#include "tools/spd/spd_file.h"

namespace tools {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint8_t kSpdAddresses[kSlots] = {0xA0, 0xA2, 0xA4, 0xA6};

struct DecodeOptions {
  std::vector<std::string> files;
  bool json = false;
};

struct CheckOptions {
  BoardOptions board;                // --slot N=FILE, --set
  std::vector<std::string> inOrder;  // SLOT0 [SLOT1 [SLOT2 [SLOT3]]], '-' for an empty slot
  bool json = false;
};

// Each file on its own: one that cannot be read or is no SPD dump is reported on stderr (and in
// the JSON array as {file, error}) and the others are still decoded; the exit status is then
// that of the worst failure (66 an unreadable file, else 65).
int Decode(const DecodeOptions& options) {
  Json all = Json::array();
  std::string text;
  int status = kExitReturned;
  for (const std::string& file : options.files) {
    const std::string name = file == "-" ? "standard input" : file;
    try {
      const SpdDump dump = LoadSpdDump(file);
      SpdDecode decode = DecodeSpd(dump.bytes);
      decode.note = dump.note;
      if (options.json) {
        all.push_back(DecodeJson(decode, name));
      } else {
        text += (text.empty() ? "" : "\n") + DecodeText(decode, name);
      }
    } catch (const ToolError& e) {
      std::cerr << "meminit: " << e.what() << "\n";
      status = std::max(status, e.exitCode);
      if (options.json) all.push_back({{"file", name}, {"error", e.what()}});
    }
  }
  std::cout << (options.json ? all.dump(2) + "\n" : text);
  return status;
}

// ---- spd check ----

// A DRAM timing as the module derives it: the clocks its field stands for and where its SPD
// minimum lives, for the words of a refusal.
struct TimingStep {
  uint8_t progress;  // code written before the step
  const char* name;
  uint8_t spdByte;
  bool quarterNs;    // the SPD byte counts 0.25 ns (else whole ns)
  int maxClocks;     // the largest count the field holds
  bool zeroRefused;  // an SPD byte of 0 is refused too
};

// clang-format off
constexpr TimingStep TimingStepTable[] = {
    // progress name    byte  quarterNs maxClocks zeroRefused
    {0x11,     "tRAS", 30,   false,    24,       false},
    {0x12,     "tRP",  27,   true,     10,       true},
    {0x13,     "tRCD", 29,   true,     10,       false},
    {0x16,     "tWR",  36,   true,     15,       false},
    {0x17,     "tRFC", 42,   false,    78,       false},
    {0x18,     "tWTR", 37,   true,     15,       true},
    {0x19,     "tRRD", 28,   true,     15,       true},
    {0x20,     "tRTP", 38,   true,     15,       true},
};
// clang-format on

std::string SlotName(int slot) {
  return fmt::format("slot {} (SMBus 0x{:02X} / 0x{:02X})", slot, kSpdAddresses[slot],
                     kSpdAddresses[slot] >> 1);
}

// What a check learnt after the module's discovery ran.
struct CheckResult {
  sim::RunResult run;
  bool accepted = false;
  int lastProgress = -1;
  int fatalCode = -1;  // -1 when the module stopped without a code
  int slot = -1;
  int rank = -1;
  int spdByte = -1;  // the SPD byte the failed check reads, -1 for none
  std::string check;
  std::string detail;
};

// The SPD byte each validation check reads, by the progress code written before it.
int ValidationByte(uint8_t progress, const std::vector<uint8_t>& spd) {
  switch (progress) {
    case kPostCheckType:
      return 2;
    case kPostCheckModule:
      return 20;
    case kPostCheckEcc:
      return 11;
    case kPostCheckRanks:
      return 5;
    case kPostCheckWidth:
      return spd.size() > 13 && spd[13] != 8 && spd[13] != 16 ? 13 : 17;
    default:
      return -1;
  }
}

// The slot whose DIMM a progress code belongs to: the module writes `first` once per present
// DIMM, in slot order, so the number of times it was written counts the DIMMs examined. `extra`
// is how often the code is written outside the per-DIMM steps.
int SlotOfStep(const std::vector<uint8_t>& postCodes, uint8_t first, int extra,
               const std::vector<int>& present) {
  const auto count = std::count(postCodes.begin(), postCodes.end(), first) - extra;
  if (count < 1 || count > static_cast<long>(present.size())) return -1;
  return present[static_cast<size_t>(count - 1)];
}

std::string ValidationDetail(uint8_t progress, const std::vector<uint8_t>& spd,
                             const SpdDecode& d) {
  auto byte = [&spd](size_t i) { return i < spd.size() ? spd[i] : uint8_t{0}; };
  switch (progress) {
    case kPostCheckType:
      return fmt::format("its memory type is {} (byte 2 = 0x{:02x})", d.memoryType, byte(2));
    case kPostCheckModule:
      return fmt::format("its module type is {} (byte 20 = 0x{:02x})", d.moduleType, byte(20));
    case kPostCheckEcc:
      return fmt::format("byte 11 = 0x{:02x}", byte(11));
    case kPostCheckRanks:
      return fmt::format("{} ranks (byte 5 = 0x{:02x})", d.ranks, byte(5));
    case kPostCheckWidth:
      if (byte(13) != 8 && byte(13) != 16) {
        return fmt::format("its devices are x{} (byte 13), not x8 or x16", byte(13));
      }
      return fmt::format("its devices have {} banks (byte 17), not 4 or 8", byte(17));
    default:
      return "";
  }
}

std::string TimingDetail(const TimingStep& step, const std::vector<uint8_t>& spd, uint8_t memFreq) {
  auto byte = [&spd](size_t i) { return i < spd.size() ? spd[i] : uint8_t{0}; };
  const uint8_t raw = byte(step.spdByte);
  if (step.zeroRefused && raw == 0) {
    return fmt::format("SPD byte {} ({}) is 0, which the module does not accept", step.spdByte,
                       step.name);
  }
  double ns = step.quarterNs ? raw / 4.0 : raw;
  if (step.spdByte == 42) ns += (byte(40) & 1) * 256;  // whole ns of tRFC, as the module counts
  return fmt::format("{} of {:.2f} ns (SPD byte {}) at {} MT/s; {} clocks are {:.2f} ns", step.name,
                     ns, step.spdByte, DataRateMts(memFreq), step.maxClocks,
                     step.maxClocks * ClockNs(memFreq));
}

CheckResult Interpret(const sim::Board& board, const sim::RunResult& run,
                      const SpdImageBlock& block, const DramConfig& config,
                      const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd) {
  CheckResult r;
  r.run = run;
  if (!board.postCodes.empty()) r.lastProgress = board.postCodes.back();
  if (run.outcome == sim::Outcome::kReturned) {
    r.accepted = true;
    return r;
  }
  std::vector<int> read, validated;
  for (int d = 0; d < kSlots; ++d) {
    if (block.slot[d].present) read.push_back(d);
    if (config.rankPresent[2 * d]) validated.push_back(d);
  }
  const uint8_t progress = static_cast<uint8_t>(r.lastProgress < 0 ? 0 : r.lastProgress);
  if (run.outcome == sim::Outcome::kNoMemory) {
    r.check = "no module answered on the SMBus: the module beeps and halts (progress 0xE8)";
    return r;
  }
  if (run.outcome == sim::Outcome::kStopped && progress == kPostRankGeometry) {
    for (int rank = 0; rank < kRanks; ++rank) {
      if (config.rankPresent[rank] && !(config.rankMask[rank / 4] & (1u << (rank % 4)))) {
        r.rank = rank;
        r.slot = rank / 2;
        break;
      }
    }
    r.check = "the rank organisation has no geometry code: the module halts showing 0x21";
    r.spdByte = 3;  // rows; columns (byte 4), width (13) and banks (17) complete the code
    if (r.rank >= 0) {
      r.detail =
          fmt::format("rank {}: {} row bits, {} column bits, {}, {} banks", r.rank,
                      config.rankRows[r.rank], config.rankCols[r.rank],
                      config.dimmX16[r.slot] ? "x16" : "x8", config.dimm8Bank[r.slot] ? 8 : 4);
    }
    return r;
  }
  if (run.outcome != sim::Outcome::kFatal) {
    r.check =
        fmt::format("the discovery ended as '{}' {}", sim::OutcomeName(run.outcome), run.detail);
    return r;
  }
  r.fatalCode = board.fatalCode;
  r.check = FailedCheck(progress, board.fatalCode) ? FailedCheck(progress, board.fatalCode)
                                                   : "unknown fatal code";
  if (progress >= kPostCheckType && progress <= kPostCheckWidth) {
    r.slot = SlotOfStep(board.postCodes, kPostCheckType, 0, read);
    if (r.slot >= 0 && spd[r.slot]) {
      r.detail = ValidationDetail(progress, *spd[r.slot], DecodeSpd(*spd[r.slot]));
      r.spdByte = ValidationByte(progress, *spd[r.slot]);
    }
  } else if (progress >= kPostDeriveTimings && progress <= 0x20) {
    // DiscoverDimms writes 0x11 once before the per-DIMM steps begin.
    r.slot = SlotOfStep(board.postCodes, kPostDeriveTimings, 1, validated);
    for (const TimingStep& step : TimingStepTable) {
      if (step.progress == progress && r.slot >= 0 && spd[r.slot]) {
        r.detail = TimingDetail(step, *spd[r.slot], config.memFreq);
        r.spdByte = step.spdByte;
      }
    }
    if (progress == 0x15 && r.slot >= 0 && spd[r.slot]) {
      r.spdByte = 16;
      const SpdDecode d = DecodeSpd(*spd[r.slot]);
      r.detail =
          fmt::format("burst lengths {} (byte 16 = 0x{:02x})",
                      d.burstLengths.empty() ? std::string("none")
                                             : fmt::format("{}", fmt::join(d.burstLengths, ", ")),
                      (*spd[r.slot])[16]);
    }
  } else if (progress == kPostSearchRate) {
    std::vector<std::string> parts;
    for (int d : validated) {
      const SpdDecode decode = DecodeSpd(*spd[d]);
      std::vector<std::string> cls;
      for (const CasTiming& t : decode.casTimings) {
        cls.push_back(fmt::format("CL{} up to DDR2-{}", t.latency, t.maxRateMts));
      }
      parts.push_back(fmt::format(
          "slot {}: {}", d,
          cls.empty() ? "no CAS latency with timings" : fmt::format("{}", fmt::join(cls, ", "))));
    }
    r.detail = fmt::format("{}", fmt::join(parts, "; "));
    r.spdByte = 18;
  } else if (progress == kPostSelectRate) {
    r.detail = fmt::format("MC+0xC00 reads 0x{:02x}", board.PeekMc(0xC00, 1));
  } else if (progress == kPostRankGeometry) {
    for (int ch = 0; ch < kChannels; ++ch) {
      if (config.population[ch] > 15) {
        r.slot = 2 * ch + 1;
        r.detail = fmt::format("channel {} population code {}", ch, config.population[ch]);
        break;
      }
    }
  }
  return r;
}

std::string CodeByte(int code) {
  return code < 0 ? "none" : fmt::format("0x{:02X}", code);
}

using SlotSpd = std::array<std::optional<std::vector<uint8_t>>, kSlots>;

// The module's SPD reading and discovery on a fresh board with these modules.
struct Discovery {
  sim::RunResult run;
  SpdImageBlock block{};
  DramConfig config{};
  CheckResult result;
  uint8_t hostBridgeCap = 0;  // HB+0xE3
  uint8_t busIndex = 0;       // MC+0xC00 bits 2:0
};

Discovery Discover(const SlotSpd& spd, const std::vector<sim::PresetRegister>& presets) {
  sim::BoardSetup setup;
  setup.recordTrace = false;
  setup.spd = spd;
  // The entry point opens the controller window before discovery reads MC+0xC00.
  setup.presets.push_back(sim::ControllerWindowPreset());
  setup.presets.insert(setup.presets.end(), presets.begin(), presets.end());
  auto board = std::make_unique<sim::Board>();
  sim::InstallDevices(*board, setup);
  board->ApplyPresets(setup.presets);
  Discovery d;
  MemoryInitParams params{};
  d.run = sim::RunOnBoard(*board, [&] {
    ReadSpdImages(&d.block);
    DiscoverDimms(&params, &d.block, &d.config);
  });
  d.result = Interpret(*board, d.run, d.block, d.config, spd);
  d.hostBridgeCap = static_cast<uint8_t>(board->Peek(sim::Space::kMem, HB(0xE3), 1));
  d.busIndex = static_cast<uint8_t>(kBusRateSelect.Get(board->PeekMc(0xC00, 1)));
  return d;
}

// A whole cold boot of these modules, for what discovery alone cannot tell: whether the set
// boots to the end.
struct Boot {
  sim::Outcome outcome = sim::Outcome::kReturned;
  int fatalCode = -1;
  int lastProgress = -1;
  int rate = 0;
  int cl = 0;
};

Boot FullBoot(const SlotSpd& spd, const std::vector<sim::PresetRegister>& presets) {
  sim::BoardSetup setup;
  setup.recordTrace = false;
  setup.spd = spd;
  setup.presets = presets;
  auto board = std::make_unique<sim::Board>();
  sim::InstallDevices(*board, setup);
  board->ApplyPresets(setup.presets);
  sim::BootRecords records;
  Boot b;
  b.outcome = sim::RunBoot(*board, records).outcome;
  if (!board->postCodes.empty()) b.lastProgress = board->postCodes.back();
  if (b.outcome == sim::Outcome::kFatal) b.fatalCode = board->fatalCode;
  if (b.outcome == sim::Outcome::kReturned) {
    b.rate = DataRateMts(records.config.memFreq);
    b.cl = records.config.casLatency + 3;
  }
  return b;
}

std::string BootWords(const Boot& b) {
  if (b.outcome == sim::Outcome::kReturned)
    return fmt::format("boots: {} MT/s, CL{}", b.rate, b.cl);
  std::string words = fmt::format("the boot ends as '{}'", sim::OutcomeName(b.outcome));
  if (b.fatalCode >= 0) {
    const char* check = FailedCheck(static_cast<uint8_t>(std::max(b.lastProgress, 0)),
                                    static_cast<uint8_t>(b.fatalCode));
    words += fmt::format(" with fatal code {}", CodeByte(b.fatalCode));
    if (check) words += fmt::format(" ({})", check);
  }
  return words + fmt::format(", last progress code {}", CodeByte(b.lastProgress));
}

Json WholeBootJson(const Boot& b) {
  Json j;
  j["outcome"] = sim::OutcomeName(b.outcome);
  j["fatalCode"] = b.fatalCode < 0 ? Json(nullptr) : Json(b.fatalCode);
  j["lastProgress"] = b.lastProgress < 0 ? Json(nullptr) : Json(b.lastProgress);
  j["dataRateMts"] = b.rate == 0 ? Json(nullptr) : Json(b.rate);
  j["casLatency"] = b.cl == 0 ? Json(nullptr) : Json(b.cl);
  return j;
}

// A set of slots the board boots without.
struct Removal {
  std::vector<int> slots;
  Boot boot;
};

// The smallest sets of modules whose removal leaves a set that boots, each tried as a whole
// boot on the board; larger removals that contain one already found are not listed.
std::vector<Removal> WhatWouldBoot(const SlotSpd& spd,
                                   const std::vector<sim::PresetRegister>& presets) {
  std::vector<int> present;
  for (int d = 0; d < kSlots; ++d) {
    if (spd[d]) present.push_back(d);
  }
  std::vector<Removal> found;
  const unsigned all = 1u << present.size();
  for (size_t size = 1; size < present.size(); ++size) {
    for (unsigned mask = 1; mask < all; ++mask) {
      if (static_cast<size_t>(__builtin_popcount(mask)) != size) continue;
      std::vector<int> removed;
      SlotSpd left = spd;
      for (size_t i = 0; i < present.size(); ++i) {
        if (mask & (1u << i)) {
          removed.push_back(present[i]);
          left[present[i]].reset();
        }
      }
      const bool containsFound = std::any_of(found.begin(), found.end(), [&](const Removal& r) {
        return std::includes(removed.begin(), removed.end(), r.slots.begin(), r.slots.end());
      });
      if (containsFound) continue;
      const Boot boot = FullBoot(left, presets);
      if (boot.outcome == sim::Outcome::kReturned) found.push_back(Removal{removed, boot});
    }
  }
  return found;
}

std::string SlotList(const std::vector<int>& slots) {
  std::string text = slots.size() == 1 ? "slot " : "slots ";
  for (size_t i = 0; i < slots.size(); ++i) {
    text += fmt::format("{}{}", i == 0 ? "" : (i + 1 == slots.size() ? " and " : ", "), slots[i]);
  }
  return text;
}

// What a slot's checksum says; empty when it is right or the dump ends before byte 63.
std::string ChecksumWarning(const SpdDecode& m) {
  if (!m.checksumStored || *m.checksumStored == m.checksumComputed) return "";
  return fmt::format("SPD checksum 0x{:02X}, computed 0x{:02X}", *m.checksumStored,
                     m.checksumComputed);
}

std::string RefusalWords(const CheckResult& r) {
  std::string words = r.check;
  if (!r.detail.empty()) words += " (" + r.detail + ")";
  if (r.spdByte >= 0) words += fmt::format(", SPD byte {}", r.spdByte);
  if (r.fatalCode >= 0) words += fmt::format(", fatal code {}", CodeByte(r.fatalCode));
  return words;
}

Json RefusalJson(const CheckResult& r) {
  Json j;
  j["fatalCode"] = r.fatalCode < 0 ? Json(nullptr) : Json(r.fatalCode);
  j["slot"] = r.slot < 0 ? Json(nullptr) : Json(r.slot);
  j["rank"] = r.rank < 0 ? Json(nullptr) : Json(r.rank);
  j["spdByte"] = r.spdByte < 0 ? Json(nullptr) : Json(r.spdByte);
  j["check"] = r.check;
  j["detail"] = r.detail;
  return j;
}

// Everything `spd check` found out.
struct CheckReport {
  Discovery whole;
  std::optional<Boot> boot;  // the whole boot, when discovery accepted the set
  std::array<std::optional<Discovery>, kSlots> alone;
  std::optional<RateExplanation> rate;
  std::optional<std::vector<Removal>> wouldBoot;  // for a refused set
};

bool Refused(const CheckReport& report) {
  return !report.whole.result.accepted ||
         (report.boot && report.boot->outcome != sim::Outcome::kReturned);
}

// `files`: the file of each slot the command line names, from slot 0 on (any entry for an empty
// slot).
Json CheckJson(const std::vector<std::string>& files, const SlotSpd& spd,
               const CheckReport& report) {
  const CheckResult& r = report.whole.result;
  const DramConfig& c = report.whole.config;
  Json j;
  j["accepted"] = r.accepted;
  j["outcome"] = sim::OutcomeName(r.run.outcome);
  Json slots = Json::array();
  for (int d = 0; d < kSlots; ++d) {
    Json s;
    s["slot"] = d;
    s["smbusAddress"] = kSpdAddresses[d];
    s["file"] = d < static_cast<int>(files.size()) && spd[d] ? Json(files[d]) : Json(nullptr);
    s["read"] = report.whole.block.slot[d].present == 1;
    Json warnings = Json::array();
    if (spd[d]) {
      const SpdDecode decode = DecodeSpd(*spd[d]);
      s["memoryType"] = decode.memoryType;
      s["moduleType"] = decode.ddr2 ? Json(decode.moduleType) : Json(nullptr);
      s["checksum"] = ChecksumJson(decode);
      if (!ChecksumWarning(decode).empty()) warnings.push_back(ChecksumWarning(decode));
    }
    s["warnings"] = warnings;
    if (report.alone[d]) {
      const Discovery& alone = *report.alone[d];
      Json verdict;
      verdict["accepted"] = alone.result.accepted;
      verdict["lastProgress"] =
          alone.result.lastProgress < 0 ? Json(nullptr) : Json(alone.result.lastProgress);
      if (alone.result.accepted) {
        verdict["dataRateMts"] = DataRateMts(alone.config.memFreq);
        verdict["casLatency"] = alone.config.casLatency + 3;
      } else {
        verdict.update(RefusalJson(alone.result));
      }
      s["alone"] = verdict;
    } else {
      s["alone"] = nullptr;
    }
    slots.push_back(s);
  }
  j["slots"] = slots;
  j["lastProgress"] = r.lastProgress < 0 ? Json(nullptr) : Json(r.lastProgress);
  if (r.accepted) {
    // Discovery alone chooses everything but the channel sizes.
    const Json chosen = ChosenJson(c, {true, true, true, false});
    for (const auto& [key, value] : chosen.items()) j[key] = value;
  } else {
    j.update(RefusalJson(r));
  }
  if (report.rate) {
    j["rate"] = {{"text", report.rate->rateText}, {"limits", LimitsJson(report.rate->rateLimits)}};
    j["cas"] = report.rate->casText.empty()
                   ? Json(nullptr)
                   : Json({{"text", report.rate->casText},
                           {"limits", LimitsJson(report.rate->casLimits)}});
  } else {
    j["rate"] = nullptr;
    j["cas"] = nullptr;
  }
  j["boot"] = report.boot ? WholeBootJson(*report.boot) : Json(nullptr);
  if (report.wouldBoot) {
    Json list = Json::array();
    for (const Removal& removal : *report.wouldBoot) {
      list.push_back({{"without", removal.slots}, {"boot", WholeBootJson(removal.boot)}});
    }
    j["wouldBoot"] = list;
  } else {
    j["wouldBoot"] = nullptr;
  }
  return j;
}

std::string CheckText(const std::vector<std::string>& files, const SlotSpd& spd,
                      const CheckReport& report) {
  const CheckResult& r = report.whole.result;
  const DramConfig& c = report.whole.config;
  std::string out;
  for (int d = 0; d < static_cast<int>(files.size()); ++d) {
    if (!spd[d]) {
      out += fmt::format("{}: empty\n", SlotName(d));
      continue;
    }
    const SpdDecode m = DecodeSpd(*spd[d]);
    std::string what =
        m.ddr2 ? fmt::format("DDR2 {}, {} rank{}, x{}, {} banks, {} MiB", m.moduleType, m.ranks,
                             m.ranks == 1 ? "" : "s", m.deviceWidth, m.banks, m.sizeMb)
               : m.memoryType;
    if (m.ddr2 && !m.speedGrade.empty()) what += ", " + m.speedGrade;
    if (!report.whole.block.slot[d].present) {
      what += " (not read: slot masked by HB+0xE9 or SMBus failure)";
    }
    out += fmt::format("{}: {}: {}\n", SlotName(d), files[d], what);
    if (!ChecksumWarning(m).empty()) {
      out += fmt::format("  warning: {} (the module does not check it)\n", ChecksumWarning(m));
    }
    if (report.alone[d]) {
      const Discovery& alone = *report.alone[d];
      out += alone.result.accepted
                 ? fmt::format("  alone: accepted, {} MT/s, CL{}\n",
                               DataRateMts(alone.config.memFreq), alone.config.casLatency + 3)
                 : fmt::format("  alone: refused: {}\n", RefusalWords(alone.result));
    }
  }
  if (r.accepted) {
    out += fmt::format(
        "Accepted: {} MT/s (memory clock {:.2f} ns, front-side bus {} MT/s), CAS "
        "latency {} ({:.2f} ns)\n",
        DataRateMts(c.memFreq), ClockNs(c.memFreq), BusRateTable[std::min<int>(c.fsbFreq, 3)],
        c.casLatency + 3, (c.casLatency + 3) * ClockNs(c.memFreq));
    if (report.rate) {
      out += fmt::format("  rate: {}\n", report.rate->rateText);
      out += fmt::format("  latency: {}\n", report.rate->casText);
    }
    for (const ChosenTiming& t : ChosenTimings(c)) {
      out += fmt::format("  {:<5} {:>3} clocks  {:>7.2f} ns\n", t.name, t.clocks, t.ns);
    }
    out += fmt::format("  refresh {}, population codes {} / {}, rank masks 0x{:x} / 0x{:x}\n",
                       c.fastRefresh ? "at the shortened interval" : "at the standard interval",
                       c.population[0], c.population[1], c.rankMask[0], c.rankMask[1]);
    if (report.boot && report.boot->outcome != sim::Outcome::kReturned) {
      out += fmt::format("But the whole boot does not complete: {}\n", BootWords(*report.boot));
    }
  } else {
    out += "Refused";
    if (r.slot >= 0) out += ": " + SlotName(r.slot);
    if (r.rank >= 0) out += fmt::format(", rank {}", r.rank);
    out += ": " + r.check;
    if (!r.detail.empty()) out += " (" + r.detail + ")";
    out += "\n";
    if (r.fatalCode >= 0) {
      out += fmt::format("  fatal code {} (port 0x80/0x81 show 0xEE{:02X}), last progress code {}",
                         CodeByte(r.fatalCode), r.fatalCode, CodeByte(r.lastProgress));
      const char* step =
          r.lastProgress >= 0 ? ProgressCodeMeaning(static_cast<uint8_t>(r.lastProgress)) : nullptr;
      out += step ? fmt::format(": {}\n", step) : "\n";
    } else {
      out += fmt::format("  no fatal code, last progress code {}\n", CodeByte(r.lastProgress));
    }
    if (report.rate) out += fmt::format("  rate: {}\n", report.rate->rateText);
  }
  if (report.wouldBoot) {
    if (report.wouldBoot->empty()) {
      out += "No set left by removing modules boots.\n";
    }
    for (const Removal& removal : *report.wouldBoot) {
      out += fmt::format("Would boot without {} ({} MT/s, CL{})\n", SlotList(removal.slots),
                         removal.boot.rate, removal.boot.cl);
    }
  }
  return out;
}

// The modules come as SLOT0 [SLOT1 ...] in slot order ('-' an empty slot) or as --slot N=FILE
// like `run` ('-' standard input, a slot not named is empty); both name the same slots, from slot 0
// up to the last one given, so both print the same.
int Check(const CheckOptions& options) {
  const std::vector<std::string>& bySlot = options.board.slots;
  if (!bySlot.empty() && !options.inOrder.empty()) {
    throw ToolError(kExitUsage,
                    "spd check: give the modules either as SLOT0 [SLOT1 ...] or as --slot N=FILE, "
                    "not both");
  }
  if (bySlot.empty() && options.inOrder.empty()) {
    throw ToolError(kExitUsage,
                    "spd check: give the modules, as SLOT0 [SLOT1 [SLOT2 [SLOT3]]] ('-' for an "
                    "empty slot) or as --slot N=FILE");
  }
  if (options.inOrder.size() > kSlots) {
    throw ToolError(kExitUsage,
                    "spd check: give one to four slots (SLOT0 [SLOT1 [SLOT2 [SLOT3]]], "
                    "'-' for an empty slot)");
  }
  SlotSpd spd;
  std::vector<std::string> files = options.inOrder;
  for (size_t d = 0; d < options.inOrder.size(); ++d) {
    if (options.inOrder[d] != "-") spd[d] = LoadSpdFile(options.inOrder[d]);
  }
  ForEachSlot(bySlot, [&](int slot, const std::string& file) {
    spd[slot] = LoadSpdFile(file);
    if (files.size() <= static_cast<size_t>(slot)) files.resize(slot + 1);
    files[slot] = file;
  });
  const std::vector<sim::PresetRegister> presets = options.board.Presets();

  CheckReport report;
  report.whole = Discover(spd, presets);
  const CheckResult& r = report.whole.result;
  int modules = 0;
  for (int d = 0; d < kSlots; ++d) {
    if (!spd[d]) continue;
    ++modules;
    SlotSpd alone;
    alone[d] = spd[d];
    report.alone[d] = Discover(alone, presets);
  }
  // The rate explanation needs every module through validation: an accepted set, or a search
  // that found no rate.
  const bool searched = r.accepted || (r.fatalCode == 0x10 && r.lastProgress == kPostSearchRate);
  if (searched) {
    SlotSpd validated;
    for (int d = 0; d < kSlots; ++d) {
      if (report.whole.config.rankPresent[2 * d] && spd[d]) {
        validated[d] = std::vector<uint8_t>(spd[d]->begin(), spd[d]->begin() + kSpdBytesRead);
      }
    }
    const auto memFreq =
        r.accepted ? std::optional<uint8_t>(report.whole.config.memFreq) : std::nullopt;
    const auto cas =
        r.accepted ? std::optional<uint8_t>(report.whole.config.casLatency) : std::nullopt;
    report.rate =
        ExplainRate(validated, report.whole.hostBridgeCap, report.whole.busIndex, memFreq, cas);
  }
  if (r.accepted) report.boot = FullBoot(spd, presets);
  if (Refused(report) && modules > 1) report.wouldBoot = WhatWouldBoot(spd, presets);

  if (options.json) {
    std::cout << CheckJson(files, spd, report).dump(2) << "\n";
  } else {
    std::cout << CheckText(files, spd, report);
  }
  return r.accepted ? kExitReturned : kExitRefused;
}

}  // namespace

std::string DiscoveryRefusal(const SlotSpd& spd, const std::vector<sim::PresetRegister>& presets) {
  const CheckResult r = Discover(spd, presets).result;
  if (r.accepted) return "";
  std::string words;
  if (r.slot >= 0) words += fmt::format("slot {}", r.slot);
  if (r.rank >= 0) words += fmt::format(", rank {}", r.rank);
  return words + (words.empty() ? "" : ": ") + r.check;
}

DiscoveryVerdict ExplainDiscoveryStop(
    const sim::Board& board, const sim::RunResult& run, const SpdImageBlock& block,
    const DramConfig& config, const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd) {
  const CheckResult r = Interpret(board, run, block, config, spd);
  return DiscoveryVerdict{r.slot, r.rank, r.check, r.detail};
}

void AddSpdCommands(CLI::App& app, std::function<int()>& action) {
  CLI::App* spd = app.add_subcommand("spd", "Decode SPD dumps and check them against this board");
  spd->require_subcommand(1);

  auto decode = std::make_shared<DecodeOptions>();
  CLI::App* dec = spd->add_subcommand("decode", "Decode the DDR2 SPD fields the module uses");
  dec->add_option("FILE", decode->files,
                  "SPD dump ('-' for standard input): raw binary, i2cdump, hexdump -C, xxd, "
                  "xxd -p, od -tx1, or hex bytes")
      ->required()
      ->option_text("FILE...");
  dec->footer(ExitStatusHelp({{kExitOk, "decoded"}}));
  dec->add_flag("--json", decode->json, "Print a JSON array, one object per file (stable keys)");
  dec->callback([decode, &action] { action = [decode] { return Decode(*decode); }; });

  auto check = std::make_shared<CheckOptions>();
  CLI::App* chk = spd->add_subcommand(
      "check", "Run the module's DIMM discovery on the simulated board with these modules");
  chk->footer(ExitStatusHelp({{kExitOk, "accepted"}, {kExitRefused, "refused"}}));
  // One value per option: the SLOT positionals follow.
  check->board
      .AddSlots(*chk,
                "SPD dump for slot N (0 to 3), as N=FILE ('-' for standard input); repeatable; "
                "the slots not named are empty. Instead of the SLOT positionals")
      ->allow_extra_args(false);
  check->board
      .AddPresets(*chk,
                  "Preset a register first, REG=VALUE: MC+0xC00=0x2 (bus rate), HB+0xE3=0x80 "
                  "(top data rate), HB+0xE9=0x10 (slot mask); repeatable")
      ->allow_extra_args(false);
  chk->add_flag("--json", check->json, "Print the result as JSON (stable keys)");
  chk->add_option("SLOT", check->inOrder,
                  "SPD dump of slots 0, 1, 2, 3 in order; '-' for an empty slot")
      ->option_text("FILE|-...");
  chk->callback([check, &action] { action = [check] { return Check(*check); }; });
}

}  // namespace tools
