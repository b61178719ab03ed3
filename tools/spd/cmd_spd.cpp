// `meminit spd decode` and `meminit spd check`: what SPD dumps say, and whether this board takes
// the modules they come from.
#include "tools/spd/cmd_spd.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/meminit.h"
#include "core/progress_codes.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "spd/spd.h"
#include "tools/base/cli_common.h"
#include "tools/base/code_meanings.h"
#include "tools/cli/shared_options.h"
#include "tools/decode/catalogue_lookup.h"
#include "tools/decode/chosen_view.h"
#include "tools/decode/discovery_verdict.h"
#include "tools/decode/rate_limits.h"
#include "tools/decode/spd_decode.h"
#include "tools/formats/spd_file.h"

namespace tools {

namespace {

using Json = nlohmann::ordered_json;

// These are 8-bit addresses with the read/write bit clear. SlotName also prints them shifted right
// by one, the 7-bit form that Linux I2C tools use: 0xA2 becomes 0x51.
constexpr uint8_t kSpdAddresses[kSlots] = {0xA0, 0xA2, 0xA4, 0xA6};

struct DecodeOptions {
  std::vector<std::string> files;
  bool json = false;
};

// Check insists that exactly one of board.slots and inOrder is filled.
struct CheckOptions {
  BoardOptions board;                // --slot N=FILE, --set
  std::vector<std::string> inOrder;  // SLOT0 [SLOT1 [SLOT2 [SLOT3]]], '-' for an empty slot
  bool json = false;
};

BoardVerdict AloneVerdict(const std::vector<uint8_t>& spd);

int Decode(const DecodeOptions& options) {
  std::vector<std::string> names;
  for (const std::string& file : options.files) {
    names.push_back(file == "-" ? "standard input" : file);
  }
  const SpdAnswer answer = DecodeDumps(
      names, [&](size_t i) { return LoadSpdDump(options.files[i]); }, options.json);
  std::cerr << answer.err;
  std::cout << answer.out;
  return answer.status;
}

// ---- spd check ----

std::string SlotName(int slot) {
  return fmt::format("slot {} (SMBus 0x{:02X} / 0x{:02X})", slot, kSpdAddresses[slot],
                     kSpdAddresses[slot] >> 1);
}

// Codes are held as int so that -1 can mean "none"; 0 is a byte value like any other and prints as
// 0x00.
std::string CodeByte(int code) {
  return code < 0 ? "none" : fmt::format("0x{:02X}", code);
}

// A whole cold boot of these modules, for what discovery alone cannot tell: whether the set
// boots to the end.
struct Boot {
  // The codes use -1 for "none" because 0 is a possible byte. The rate and latency use 0, which no
  // completed boot has.
  sim::Outcome outcome = sim::Outcome::kReturned;
  int fatalCode = -1;
  int lastProgress = -1;
  int rate = 0;
  int cl = 0;
};

// Each call builds a new board and applies the presets again, so nothing carries over from one
// trial to the next.
Boot FullBoot(const SlotSpd& spd, const std::vector<sim::PresetRegister>& presets) {
  sim::BoardSetup setup;
  // No caller looks at the trace, and WhatWouldBoot may come here many times.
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
  // The rate and latency are taken from the configuration only after a completed boot; a boot that
  // stopped may have left that record half filled.
  if (b.outcome == sim::Outcome::kReturned) {
    b.rate = DataRateMts(records.config.memFreq);
    // The record holds the CAS latency less 3, so a stored 2 is CL5. Every place that prints it
    // adds the 3 back.
    b.cl = records.config.casLatency + 3;
  }
  return b;
}

std::string BootWords(const Boot& b) {
  if (b.outcome == sim::Outcome::kReturned)
    return fmt::format("boots: {} MT/s, CL{}", b.rate, b.cl);
  std::string words = fmt::format("the boot ends as '{}'", sim::OutcomeName(b.outcome));
  if (b.fatalCode >= 0) {
    // With no progress code, lastProgress is -1, and the cast alone would turn it into 0xFF. The
    // max makes the lookup use 0 instead.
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
  j["fatal_code"] = b.fatalCode < 0 ? Json(nullptr) : Json(b.fatalCode);
  j["last_progress"] = b.lastProgress < 0 ? Json(nullptr) : Json(b.lastProgress);
  j["data_rate_mts"] = b.rate == 0 ? Json(nullptr) : Json(b.rate);
  j["cas_latency"] = b.cl == 0 ? Json(nullptr) : Json(b.cl);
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
  // Bits of the mask index `present`, not the slots. With modules in slots 0, 2 and 3, mask 0b101
  // removes slots 0 and 3.
  const unsigned all = 1u << present.size();
  // Sizes go upwards so that a small removal is found before the larger ones that contain it. The
  // loop stops short of removing every module, as an empty board is no answer. Four modules give
  // at most 4 + 6 + 4 = 14 boots.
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
      // std::includes needs both lists sorted. They are, because `present` is filled in slot order
      // and the bits are walked upwards. Once removing slot 2 is known to work, removing 0 and 2
      // is skipped without a boot.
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

// A change to the board or the modules' places that makes a refused set boot, found by a whole
// cold boot on the board with the change made.
struct Suggestion {
  enum class Kind { kMove, kRateCap, kRemove };
  Kind kind = Kind::kMove;
  // kMove: the slot whose module each slot gets (-1 empty); the moves, as (from, to).
  std::array<int, kSlots> from{};
  std::vector<std::pair<int, int>> moves;
  std::vector<int> removed;  // kRemove
  uint8_t hostBridge = 0;    // kRateCap: the byte for HB+0xE3
  int capMts = 0;            // kRateCap: the top rate it allows
  int steps = 0;             // how big the change is: swaps or moves, settings, modules removed
  uint64_t sizeMb = 0;       // the memory the changed set has
  Boot boot;
};

uint64_t SetMb(const SlotSpd& spd) {
  uint64_t mb = 0;
  for (const auto& dump : spd) {
    if (dump) mb += DecodeSpd(*dump).sizeMb;
  }
  return mb;
}

// The same modules in other slots: every arrangement of them over the four slots, fewest swaps
// (or moves into an empty slot) first; arrangements that only exchange identical modules are
// the set itself and are skipped. Only the arrangements of the fewest swaps that boot are kept:
// a bigger rearrangement of a set that boots with a smaller one tells nothing new.
std::vector<Suggestion> OtherSlots(const SlotSpd& spd,
                                   const std::vector<sim::PresetRegister>& presets) {
  std::array<int, kSlots> order = {0, 1, 2, 3};
  std::vector<std::pair<int, std::array<int, kSlots>>> arrangements;
  do {
    // Swaps a permutation takes: slots less the cycles it has.
    std::array<bool, kSlots> seen{};
    int cycles = 0;
    for (int s = 0; s < kSlots; ++s) {
      if (seen[s]) continue;
      ++cycles;
      for (int t = s; !seen[t]; t = order[t]) seen[t] = true;
    }
    if (cycles < kSlots) arrangements.emplace_back(kSlots - cycles, order);
  } while (std::next_permutation(order.begin(), order.end()));
  std::stable_sort(arrangements.begin(), arrangements.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<SlotSpd> tried = {spd};
  std::vector<Suggestion> found;
  for (const auto& [swaps, from] : arrangements) {
    if (!found.empty() && swaps > found.front().steps) break;
    SlotSpd moved;
    for (int s = 0; s < kSlots; ++s) moved[s] = spd[from[s]];
    if (std::find(tried.begin(), tried.end(), moved) != tried.end()) continue;
    tried.push_back(moved);
    const Boot boot = FullBoot(moved, presets);
    if (boot.outcome != sim::Outcome::kReturned) continue;
    Suggestion sg;
    sg.kind = Suggestion::Kind::kMove;
    sg.from = from;
    for (int s = 0; s < kSlots; ++s) {
      if (from[s] != s && moved[s] && moved[s] != spd[s]) sg.moves.emplace_back(from[s], s);
    }
    sg.steps = swaps;
    sg.sizeMb = SetMb(moved);
    sg.boot = boot;
    found.push_back(sg);
  }
  return found;
}

// The host bridge's data-rate cap (2 = 667, 3 = 533 MT/s), in the byte --set writes.
constexpr NamedField kRateCap = Named(RegSpace::kHb, "data-rate cap");

// A lower top rate through the host bridge's cap (the byte's other bits kept as the board has
// them): for a set refused because a timing does not fit in the module's registers at the rate
// it chose. The highest cap that boots is kept.
std::optional<Suggestion> LowerRateCap(const SlotSpd& spd,
                                       const std::vector<sim::PresetRegister>& presets,
                                       uint8_t hostBridge) {
  const uint32_t field = kRateCap.Bits().Get(hostBridge);
  const int top = field <= 1 ? 800 : (field == 2 ? 667 : 533);
  const std::pair<int, int> caps[] = {{2, 667}, {3, 533}};
  for (const auto& [capField, capMts] : caps) {
    if (capMts >= top) continue;
    Suggestion sg;
    sg.kind = Suggestion::Kind::kRateCap;
    sg.hostBridge = static_cast<uint8_t>((hostBridge & ~kRateCap.Bits().Mask()) |
                                         kRateCap.Bits().Put(static_cast<uint32_t>(capField)));
    sg.capMts = capMts;
    std::vector<sim::PresetRegister> capped = presets;
    capped.push_back(
        {sim::Space::kMem, AddressOfCopy(*kRateCap.reg), kRateCap.reg->width, sg.hostBridge});
    sg.boot = FullBoot(spd, capped);
    if (sg.boot.outcome != sim::Outcome::kReturned) continue;
    sg.steps = 1;
    sg.sizeMb = SetMb(spd);
    return sg;
  }
  return std::nullopt;
}

// Gives "slot 0", "slots 0 and 2" or "slots 0, 2 and 3". An empty list does not occur, since each
// removal holds at least one slot.
std::string SlotList(const std::vector<int>& slots) {
  std::string text = slots.size() == 1 ? "slot " : "slots ";
  for (size_t i = 0; i < slots.size(); ++i) {
    text += fmt::format("{}{}", i == 0 ? "" : (i + 1 == slots.size() ? " and " : ", "), slots[i]);
  }
  return text;
}

// Every change found, the smallest first; of changes as big, the one that keeps more memory,
// then the one that moves fewer modules (a move into an empty slot before a swap), then the one
// that boots faster, then the one of the lower slots.
std::vector<Suggestion> WhatWouldWork(const SlotSpd& spd,
                                      const std::vector<sim::PresetRegister>& presets,
                                      uint8_t hostBridge, const std::vector<Removal>& removals) {
  std::vector<Suggestion> all = OtherSlots(spd, presets);
  if (auto capped = LowerRateCap(spd, presets, hostBridge)) all.push_back(*capped);
  for (const Removal& r : removals) {
    Suggestion sg;
    sg.kind = Suggestion::Kind::kRemove;
    sg.removed = r.slots;
    sg.steps = static_cast<int>(r.slots.size());
    SlotSpd left = spd;
    for (int slot : r.slots) left[slot].reset();
    sg.sizeMb = SetMb(left);
    sg.boot = r.boot;
    all.push_back(sg);
  }
  std::stable_sort(all.begin(), all.end(), [](const Suggestion& a, const Suggestion& b) {
    if (a.steps != b.steps) return a.steps < b.steps;
    if (a.sizeMb != b.sizeMb) return a.sizeMb > b.sizeMb;
    if (a.moves.size() != b.moves.size()) return a.moves.size() < b.moves.size();
    if (a.boot.rate != b.boot.rate) return a.boot.rate > b.boot.rate;
    return a.moves < b.moves;
  });
  return all;
}

// "swap slots 1 and 3", "move slot 1 to slot 0", "set HB+0xE3=0x80", "remove slot 0".
std::string ChangeWords(const Suggestion& sg) {
  switch (sg.kind) {
    case Suggestion::Kind::kMove: {
      if (sg.moves.size() == 2 && sg.moves[0].first == sg.moves[1].second &&
          sg.moves[0].second == sg.moves[1].first) {
        return fmt::format("swap slots {} and {}", std::min(sg.moves[0].first, sg.moves[0].second),
                           std::max(sg.moves[0].first, sg.moves[0].second));
      }
      std::string words;
      for (size_t i = 0; i < sg.moves.size(); ++i) {
        words += fmt::format("{}slot {} to slot {}",
                             i == 0 ? "move " : (i + 1 == sg.moves.size() ? " and " : ", "),
                             sg.moves[i].first, sg.moves[i].second);
      }
      return words;
    }
    case Suggestion::Kind::kRateCap:
      return fmt::format("--set {}=0x{:02X} (the host bridge's rate cap at {} MT/s)",
                         Notation(kRateCap), sg.hostBridge, sg.capMts);
    case Suggestion::Kind::kRemove:
      return "remove " + SlotList(sg.removed);
  }
  return "";
}

Json SuggestionJson(const Suggestion& sg) {
  Json j;
  switch (sg.kind) {
    case Suggestion::Kind::kMove:
      j["change"] = "move";
      break;
    case Suggestion::Kind::kRateCap:
      j["change"] = "rate_cap";
      break;
    case Suggestion::Kind::kRemove:
      j["change"] = "remove";
      break;
  }
  j["text"] = ChangeWords(sg);
  j["steps"] = sg.steps;
  Json moves = Json::array();
  for (const auto& [from, to] : sg.moves) moves.push_back({{"from", from}, {"to", to}});
  j["moves"] = sg.kind == Suggestion::Kind::kMove ? moves : Json(nullptr);
  j["set"] = sg.kind == Suggestion::Kind::kRateCap
                 ? Json(fmt::format("{}=0x{:02X}", Notation(kRateCap), sg.hostBridge))
                 : Json(nullptr);
  j["rate_cap_mts"] = sg.kind == Suggestion::Kind::kRateCap ? Json(sg.capMts) : Json(nullptr);
  j["without"] = sg.kind == Suggestion::Kind::kRemove ? Json(sg.removed) : Json(nullptr);
  j["size_mb"] = sg.sizeMb;
  j["boot"] = WholeBootJson(sg.boot);
  return j;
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
  // Tested against 0 and not for truth, because SPD byte 0 is a real position and -1 is the mark
  // for "no byte".
  if (r.spdByte >= 0) words += fmt::format(", SPD byte {}", r.spdByte);
  if (r.fatalCode >= 0) words += fmt::format(", fatal code {}", CodeByte(r.fatalCode));
  return words;
}

// What the module's discovery makes of this module alone in slot 0 on a board as it comes.
BoardVerdict AloneVerdict(const std::vector<uint8_t>& spd) {
  SlotSpd slots;
  slots[0] = spd;
  const Discovery alone = Discover(slots, {});
  BoardVerdict v;
  v.accepted = alone.result.accepted;
  if (v.accepted) {
    v.rateMts = DataRateMts(alone.config.memFreq);
    v.cl = alone.config.casLatency + 3;
  } else {
    const CheckResult& r = alone.result;
    v.refusal = r.check + (r.detail.empty() ? "" : ": " + r.detail);
    if (r.fatalCode >= 0) v.refusal += fmt::format(", fatal code {}", CodeByte(r.fatalCode));
  }
  return v;
}

// The refusal's keys; all null for an accepted set, so that both verdicts have every key.
Json RefusalJson(const CheckResult& r) {
  Json j;
  const bool refused = !r.accepted;
  j["fatal_code"] = refused && r.fatalCode >= 0 ? Json(r.fatalCode) : Json(nullptr);
  j["slot"] = refused && r.slot >= 0 ? Json(r.slot) : Json(nullptr);
  j["rank"] = refused && r.rank >= 0 ? Json(r.rank) : Json(nullptr);
  j["spd_byte"] = refused && r.spdByte >= 0 ? Json(r.spdByte) : Json(nullptr);
  j["check"] = refused ? Json(r.check) : Json(nullptr);
  j["detail"] = refused ? Json(r.detail) : Json(nullptr);
  return j;
}

// Everything `spd check` found out.
struct CheckReport {
  Discovery whole;
  std::optional<Boot> boot;  // the whole boot, when discovery accepted the set
  std::array<std::optional<Discovery>, kSlots> alone;
  std::optional<RateExplanation> rate;
  std::optional<std::vector<Removal>> wouldBoot;     // for a refused set of several modules
  std::optional<std::vector<Suggestion>> wouldWork;  // for a refused set
};

// A refusal whatever the modules: the board's bus-rate strap (MC+0xC00 bits 2:0, here preset
// with --set) names no front-side-bus rate, and discovery stops there before it looks at a
// module. Checking each module alone, or the set without some, cannot tell anything then.
bool BoardRefuses(const CheckResult& r) {
  return !r.accepted && r.fatalCode == kFatalBusIndex;
}

// The last bus-rate index the module's rate selection takes (it stops with 0xE9 above it).
constexpr int kMaxBusIndex = 2;

// "0 (1066 MT/s), 1 (533 MT/s) or 2 (800 MT/s)": the values the strap may hold.
std::string BusStrapValues() {
  std::string out;
  for (int index = 0; index <= kMaxBusIndex; ++index) {
    out += fmt::format("{}{} ({} MT/s)",
                       index == 0              ? ""
                       : index == kMaxBusIndex ? " or "
                                               : ", ",
                       index, BusRateTable[index]);
  }
  return out;
}

// Wider than a refusal by discovery: a set that discovery accepts but whose whole boot does not
// return counts too. `boot` is empty when discovery refused, so it is tested before it is
// dereferenced.
bool Refused(const CheckReport& report) {
  return !report.whole.result.accepted ||
         (report.boot && report.boot->outcome != sim::Outcome::kReturned);
}

// The timings discovery chose that fall short of a module's SPD minimum; none for a refused set.
std::vector<SlotShortfall> Shortfalls(const SlotSpd& spd, const CheckReport& report) {
  if (!report.whole.result.accepted) return {};
  return TimingShortfalls(report.whole.config, spd);
}

// `files`: the file of each slot the command line names, from slot 0 on (any entry for an empty
// slot).
Json CheckJson(const std::vector<std::string>& files, const SlotSpd& spd,
               const CheckReport& report) {
  const CheckResult& r = report.whole.result;
  const DramConfig& c = report.whole.config;
  const std::vector<SlotShortfall> shortfalls = Shortfalls(spd, report);
  Json j;
  j["accepted"] = r.accepted;
  j["outcome"] = sim::OutcomeName(r.run.outcome);
  Json slots = Json::array();
  for (int d = 0; d < kSlots; ++d) {
    Json s;
    s["slot"] = d;
    s["smbus_address"] = kSpdAddresses[d];
    s["file"] = d < static_cast<int>(files.size()) && spd[d] ? Json(files[d]) : Json(nullptr);
    s["read"] = report.whole.block.slot[d].present == 1;
    Json warnings = Json::array();
    s["memory_type"] = nullptr;
    s["module_type"] = nullptr;
    s["checksum"] = nullptr;
    if (spd[d]) {
      const SpdDecode decode = DecodeSpd(*spd[d]);
      s["memory_type"] = decode.memoryType;
      s["module_type"] = decode.ddr2 ? Json(decode.moduleType) : Json(nullptr);
      s["checksum"] = ChecksumJson(decode);
      if (!ChecksumWarning(decode).empty()) warnings.push_back(ChecksumWarning(decode));
      for (const SlotShortfall& shortfall : shortfalls) {
        if (shortfall.slot == d) warnings.push_back(shortfall.shortfall.text);
      }
    }
    s["warnings"] = warnings;
    if (report.alone[d]) {
      const Discovery& alone = *report.alone[d];
      Json verdict;
      verdict["accepted"] = alone.result.accepted;
      verdict["last_progress"] =
          alone.result.lastProgress < 0 ? Json(nullptr) : Json(alone.result.lastProgress);
      const bool accepted = alone.result.accepted;
      verdict["data_rate_mts"] = accepted ? Json(DataRateMts(alone.config.memFreq)) : Json(nullptr);
      verdict["cas_latency"] = accepted ? Json(alone.config.casLatency + 3) : Json(nullptr);
      verdict.update(RefusalJson(alone.result));
      s["alone"] = verdict;
    } else {
      s["alone"] = nullptr;
    }
    slots.push_back(s);
  }
  j["slots"] = slots;
  j["last_progress"] = r.lastProgress < 0 ? Json(nullptr) : Json(r.lastProgress);
  // Discovery alone chooses everything but the channel sizes; a refused set chose nothing (the
  // same keys, null).
  const ChosenStages discovered{true, true, true, false};
  const Json chosen = r.accepted ? ChosenJson(c, discovered) : NullChosenJson();
  for (const auto& [key, value] : chosen.items()) j[key] = value;
  j.update(RefusalJson(r));
  j["timing_shortfalls"] = ShortfallsJson(shortfalls);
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
    j["would_boot"] = list;
  } else {
    j["would_boot"] = nullptr;
  }
  if (report.wouldWork) {
    Json list = Json::array();
    for (const Suggestion& sg : *report.wouldWork) list.push_back(SuggestionJson(sg));
    j["would_work"] = list;
  } else {
    j["would_work"] = nullptr;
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
    // Each timing beside the longest minimum of the modules, as `spd decode` shows it.
    for (const ChosenTiming& t : ChosenTimings(c)) {
      double minimum = 0;
      for (const auto& module : spd) {
        if (module) minimum = std::max(minimum, sim::SpdMinimumNs(t.timing, *module));
      }
      out += fmt::format("  {:<5} {:>3} clocks  {:>7.2f} ns  (SPD minimum {:.2f} ns)\n", t.name,
                         t.clocks, t.ns, minimum);
    }
    for (const SlotShortfall& shortfall : Shortfalls(spd, report)) {
      out += fmt::format("  warning: {}\n", shortfall.text);
    }
    out += fmt::format("  refresh {}, population codes {} / {}, rank masks 0x{:x} / 0x{:x}\n",
                       c.fastRefresh ? "at the shortened interval" : "at the standard interval",
                       c.population[0], c.population[1], c.rankMask[0], c.rankMask[1]);
    if (report.boot && report.boot->outcome != sim::Outcome::kReturned) {
      out += fmt::format("But the whole boot does not complete: {}\n", BootWords(*report.boot));
    }
  } else if (BoardRefuses(r)) {
    out += fmt::format("Refused by the board, not the modules: {} ({})\n", r.check, r.detail);
    out += fmt::format(
        "  the board's bus-rate strap, MC+0xC00 bits 2:0, must read {}; no module is at "
        "fault\n",
        BusStrapValues());
  } else {
    out += "Refused";
    if (r.slot >= 0) out += ": " + SlotName(r.slot);
    if (r.rank >= 0) out += fmt::format(", rank {}", r.rank);
    out += ": " + r.check;
    if (!r.detail.empty()) out += " (" + r.detail + ")";
    out += "\n";
  }
  if (!r.accepted) {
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
  if (report.wouldWork) {
    if (report.wouldWork->empty()) {
      out += report.wouldBoot
                 ? "Neither other slots, a lower rate cap nor removing modules makes it boot.\n"
                 : "Neither another slot nor a lower rate cap makes it boot.\n";
    } else {
      out += "What would work, each tried as a whole boot, smallest change first:\n";
    }
    for (const Suggestion& sg : *report.wouldWork) {
      out +=
          fmt::format("  {}: boots at {} MT/s, CL{}\n", ChangeWords(sg), sg.boot.rate, sg.boot.cl);
    }
  }
  return out;
}

// The word for an empty slot among the SLOT positionals ('-' is standard input, as everywhere).
constexpr const char* kEmptySlot = "empty";

// One slot's module; '-' reads standard input. Standard input that is a terminal or holds
// nothing is refused with a hint: '-' used to mean an empty slot here.
std::vector<uint8_t> LoadModule(int slot, const std::string& file) {
  if (file != "-") return LoadSpdFile(file);
  const bool terminal = isatty(STDIN_FILENO) == 1;
  const std::vector<uint8_t> contents = terminal ? std::vector<uint8_t>{} : ReadDumpInput(file);
  if (contents.empty()) {
    throw ToolError(kExitUsage,
                    fmt::format("spd check: slot {} is '-', standard input, which {}: write `{}` "
                                "for an empty slot",
                                slot, terminal ? "is a terminal" : "holds nothing", kEmptySlot));
  }
  return ReadSpdDump(contents, DumpInputName(file)).bytes;
}

// The modules come as SLOT0 [SLOT1 ...] in slot order (`empty` an empty slot) or as --slot
// N=FILE like `run` (a slot not named is empty); '-' is standard input, for one module at most.
// Both name the same slots, from slot 0 up to the last one given, so both print the same.
int Check(const CheckOptions& options) {
  const std::vector<std::string>& bySlot = options.board.slots;
  if (!bySlot.empty() && !options.inOrder.empty()) {
    throw ToolError(kExitUsage,
                    "spd check: give the modules either as SLOT0 [SLOT1 ...] or as --slot N=FILE, "
                    "not both");
  }
  if (bySlot.empty() && options.inOrder.empty()) {
    throw ToolError(kExitUsage,
                    "spd check: give the modules, as SLOT0 [SLOT1 [SLOT2 [SLOT3]]] (`empty` for an "
                    "empty slot) or as --slot N=FILE");
  }
  if (options.inOrder.size() > kSlots) {
    throw ToolError(kExitUsage,
                    "spd check: give one to four slots (SLOT0 [SLOT1 [SLOT2 [SLOT3]]], "
                    "`empty` for an empty slot)");
  }
  if (std::count(options.inOrder.begin(), options.inOrder.end(), "-") > 1) {
    throw ToolError(kExitUsage,
                    "spd check: only one module can come from standard input ('-'); write `empty` "
                    "for an empty slot");
  }
  SlotSpd spd;
  std::vector<std::string> files(options.inOrder.size());
  for (size_t d = 0; d < options.inOrder.size(); ++d) {
    if (options.inOrder[d] == kEmptySlot) continue;
    spd[d] = LoadModule(static_cast<int>(d), options.inOrder[d]);
    files[d] = DumpInputName(options.inOrder[d]);
  }
  ForEachSlot(bySlot, [&](int slot, const std::string& file) {
    spd[slot] = LoadModule(slot, file);
    if (files.size() <= static_cast<size_t>(slot)) files.resize(slot + 1);
    files[slot] = DumpInputName(file);
  });
  const SpdAnswer answer = CheckModules(files, spd, options.board.Presets(), options.json);
  std::cout << answer.out;
  return answer.status;
}

}  // namespace

SpdAnswer CheckModules(const std::vector<std::string>& files, const SlotSpd& spd,
                       const std::vector<sim::PresetRegister>& presets, bool json) {
  CheckReport report;
  report.whole = Discover(spd, presets);
  const CheckResult& r = report.whole.result;
  int modules = 0;
  for (int d = 0; d < kSlots; ++d) {
    if (!spd[d]) continue;
    ++modules;
    if (BoardRefuses(r)) continue;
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
  if (Refused(report) && modules > 1 && !BoardRefuses(r)) {
    report.wouldBoot = WhatWouldBoot(spd, presets);
  }
  if (Refused(report)) {
    report.wouldWork = WhatWouldWork(spd, presets, report.whole.hostBridgeCap,
                                     report.wouldBoot ? *report.wouldBoot : std::vector<Removal>{});
  }

  SpdAnswer answer;
  answer.out = json ? CheckJson(files, spd, report).dump(2) + "\n" : CheckText(files, spd, report);
  answer.status = r.accepted ? kExitReturned : kExitRefused;
  return answer;
}

// Each dump on its own: one that cannot be read or is no SPD dump is reported in `err` (and in
// the JSON array with its `error`) and the others are still decoded; the status is then that of
// the worst failure (66 an unreadable file, else 65).
SpdAnswer DecodeDumps(const std::vector<std::string>& names,
                      const std::function<SpdDump(size_t)>& load, bool json) {
  Json all = Json::array();
  SpdAnswer answer;
  answer.status = kExitReturned;
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    try {
      const SpdDump dump = load(i);
      SpdDecode decode = DecodeSpd(dump.bytes);
      decode.note = dump.note;
      decode.board = AloneVerdict(dump.bytes);
      if (json) {
        all.push_back(DecodeJson(decode, name));
      } else {
        text += (text.empty() ? "" : "\n") + DecodeText(decode, name);
      }
    } catch (const ToolError& e) {
      answer.err += std::string("meminit: ") + e.what() + "\n";
      answer.status = std::max(answer.status, e.exitCode);
      if (json) all.push_back(DecodeErrorJson(name, e.what()));
    }
  }
  answer.out = json ? all.dump(2) + "\n" : text;
  return answer;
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
  dec->add_flag("--json", decode->json,
                "Print a JSON array, one object per file (docs/schemas/spd-decode.schema.json)");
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
  chk->add_flag("--json", check->json,
                "Print the result as JSON (docs/schemas/spd-check.schema.json)");
  chk->add_option("SLOT", check->inOrder,
                  "SPD dump of slots 0, 1, 2, 3 in order; `empty` for an empty slot, '-' for "
                  "standard input (one module at most; ./empty names a file called empty)")
      ->option_text("FILE|-|empty...");
  chk->callback([check, &action] { action = [check] { return Check(*check); }; });
}

}  // namespace tools
