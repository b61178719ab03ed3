/*
 * Turns the rows of a sweep into a text table, a JSON document and CSV lines. KeyOf reduces a row
 * to an OutcomeKey, and the ordering of that key both groups rows in the maps of SweepTally and
 * SweepMatrix and fixes the order in which classes are printed. SweepTable and SweepJson read
 * those maps, so they come after the rows have been added, while WriteCsvRow needs no tally and
 * formats a row by itself. The bus rate and revision shown for a set are its own values, else
 * those of a board preset, else a default.
 */
#include "tools/sweep_grid/sweep_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "core/meminit.h"
#include "tools/base/code_meanings.h"
#include "tools/decode/catalogue_lookup.h"

namespace tools {

namespace {

constexpr NamedField kBusRateField = Named(RegSpace::kMc, "bus rate");
// BusIndexOf applies the field's bits to a single preset byte, so a field reaching past bit 7
// could not be read that way.
static_assert(kBusRateField.Bits().hi < 8, "the strap is preset in the clock select's first byte");
constexpr uint32_t kMcBusRate = AddressOfCopy(*kBusRateField.reg);
constexpr const CatalogueRegister& kRevision = RegisterNamed(RegSpace::kHb, "revision");
constexpr uint32_t kHbRevision = AddressOfCopy(kRevision);
// The revision a board without a preset reports: the register's reset value.
constexpr uint8_t kResetRevision = static_cast<uint8_t>(kRevision.reset);

// The bus-rate index of a set: its own, or the one a preset gives.
std::optional<uint8_t> BusIndexOf(const SweepSpace& space, const DimmSet& set) {
  // The set's own index wins; the preset is consulted only when the set carries none. With
  // neither, the result is empty and BusRate takes it as index 0.
  if (set.busIndex) return set.busIndex;
  const std::optional<uint8_t> preset = space.PresetByte(kMcBusRate);
  if (preset) return static_cast<uint8_t>(kBusRateField.Bits().Get(*preset));
  return std::nullopt;
}

// Same precedence as the bus index. The result can be empty, and the callers then put
// kResetRevision in its place.
std::optional<uint8_t> RevisionOf(const SweepSpace& space, const DimmSet& set) {
  return set.revision ? set.revision : space.PresetByte(kHbRevision);
}

// MT/s of a bus-rate index; 0 for the reserved indexes 4 to 7 (and none: the board's reset value
// of MC+0xC00 is 0).
uint16_t BusRate(std::optional<uint8_t> index) {
  // An absent index counts as 0, and the bound check keeps the table from being read past its
  // fourth entry.
  const uint8_t i = index.value_or(0);
  return i < 4 ? BusRateTable[i] : 0;
}

// A rate of 0 means the index has no data rate, so the index itself is shown: index 5 gives
// "index5" rather than "0".
std::string BusText(std::optional<uint8_t> index) {
  const uint16_t rate = BusRate(index);
  return rate ? fmt::format("{}", rate) : fmt::format("index{}", index.value_or(0));
}

std::string RevisionText(std::optional<uint8_t> revision) {
  return fmt::format("0x{:02x}", revision.value_or(kResetRevision));
}

// Text without a comma, quote or newline passes unchanged. Otherwise it is wrapped in quotes and
// each inner quote is doubled, so a"b becomes "a""b"; SplitCsvLine reverses this.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

nlohmann::ordered_json ExampleJson(const SweepSpace& space, const SweepRow& row) {
  nlohmann::ordered_json j;
  j["row"] = row.row;
  j["index"] = row.set.index;
  nlohmann::ordered_json slots = nlohmann::ordered_json::array();
  for (int slot = 0; slot < 4; ++slot) slots.push_back(space.SlotName(row.set, slot));
  j["slots"] = slots;
  // Numbers here, not the text forms of ExampleText: a reserved bus index shows as 0 and revision
  // 0x03 as 3.
  j["bus_rate"] = BusRate(BusIndexOf(space, row.set));
  j["revision"] = RevisionOf(space, row.set).value_or(kResetRevision);
  return j;
}

std::string ExampleText(const SweepSpace& space, const SweepRow& row) {
  std::string text = fmt::format("index {}:", row.set.index);
  for (int slot = 0; slot < 4; ++slot) {
    text += fmt::format(" {}={}", slot, space.SlotName(row.set, slot));
  }
  text += fmt::format(" bus={} rev={}", BusText(BusIndexOf(space, row.set)),
                      RevisionText(RevisionOf(space, row.set)));
  return text;
}

}  // namespace

std::string SweepFatalMeaning(uint8_t code) {
  const char* meaning = FatalCodeMeaning(code);
  // The lookup gives null for an unknown code, and a std::string must not be built from a null
  // pointer.
  return meaning ? meaning : "";
}

// Negation turns ascending order into descending: 800 MT/s sorts before 667 because -800 < -667.
// The memory size is widened to a signed 64-bit value first, since negating it unsigned would wrap
// and put 0 MiB ahead of larger sizes. Every field takes part, so two rows share a class only when
// all fields agree.
bool OutcomeKey::operator<(const OutcomeKey& o) const {
  // Boots first, fastest and lowest latency first, more channels and memory first. The text
  // is compared where it lies (cref), not copied: every row of a sweep looks its class up.
  return std::make_tuple(kind, -int{rate}, cl, -int{channels}, -static_cast<int64_t>(mib), code,
                         post, std::cref(where)) <
         std::make_tuple(o.kind, -int{o.rate}, o.cl, -int{o.channels}, -static_cast<int64_t>(o.mib),
                         o.code, o.post, std::cref(o.where));
}

// Fields that do not belong to the outcome keep their defaults. Filling one in for another outcome
// would split its class, because the comparison looks at every field.
OutcomeKey KeyOf(const SweepRow& row) {
  OutcomeKey key;
  key.kind = static_cast<int>(row.outcome);
  switch (row.outcome) {
    case sim::Outcome::kReturned:
      key.rate = row.rate;
      key.cl = row.cl;
      key.channels = row.channels;
      key.mib = row.mib;
      break;
    case sim::Outcome::kFatal:
      // Several fatal codes serve more than one check; the last progress code tells which.
      key.code = row.fatalCode;
      key.post = row.lastPost;
      break;
    case sim::Outcome::kStopped:
    case sim::Outcome::kReset:
      // The progress code goes into code, not post, for these two outcomes; Describe and SweepJson
      // read it from there.
      key.code = row.lastPost;
      break;
    case sim::Outcome::kHang:
      key.where = row.hangAt;
      break;
    case sim::Outcome::kFault:
      key.where = row.faultWhat;
      break;
    case sim::Outcome::kNoMemory:
      break;
  }
  return key;
}

std::string Describe(const OutcomeKey& key) {
  switch (static_cast<sim::Outcome>(key.kind)) {
    case sim::Outcome::kReturned:
      return fmt::format("booted {} MT/s CL{}, {} channel{}, {} MiB", key.rate, key.cl,
                         key.channels, key.channels == 1 ? "" : "s", key.mib);
    case sim::Outcome::kFatal: {
      // The check is looked up by both codes, as one fatal code can stand for several checks. A
      // null result is printed as "unknown code".
      const char* check = FailedCheck(key.post, key.code);
      return fmt::format("fatal 0x{:02X} after 0x{:02X}: {}", key.code, key.post,
                         check ? check : "unknown code");
    }
    case sim::Outcome::kNoMemory:
      return "no memory: no DIMM answered (beep and halt)";
    case sim::Outcome::kStopped: {
      const char* step = ProgressCodeMeaning(key.code);
      return fmt::format("stopped at progress 0x{:02X}{}", key.code,
                         step ? std::string(": ") + step : "");
    }
    case sim::Outcome::kReset:
      return fmt::format("reset after progress 0x{:02X}", key.code);
    case sim::Outcome::kHang:
      return "hang: a poll of " + key.where + " never ends";
    case sim::Outcome::kFault:
      return "fault of the firmware: " + key.where;
  }
  return "?";
}

// Boots that differ only in channels or memory fall together: 667 MT/s CL5 with 1 channel and with
// 2 channels give one key. Such a key should be worded by ClassText, since Describe would print
// its zeroed channels and memory.
OutcomeKey ClassOf(const SweepRow& row) {
  OutcomeKey key = KeyOf(row);
  key.channels = 0;
  key.mib = 0;
  return key;
}

bool IsRefusal(const OutcomeKey& key) {
  return key.kind == static_cast<int>(sim::Outcome::kFatal) ||
         key.kind == static_cast<int>(sim::Outcome::kStopped);
}

void SweepMatrix::Add(const SweepRow& row) {
  const OutcomeKey key = ClassOf(row);
  // Modules of the set, each once, in slot order of first appearance.
  std::array<int, 4> held{};
  size_t kinds = 0;
  int count = 0;
  // held gets the distinct modules and count the filled slots. Slots {2, 2, 5, empty} give held
  // {2, 5}, kinds 2 and count 3. Negative entries are empty slots.
  for (int m : row.set.module) {
    if (m < 0) continue;
    ++count;
    if (std::find(held.begin(), held.begin() + kinds, m) == held.begin() + kinds) held[kinds++] = m;
  }
  // The slot is tested before it is used as an index. If the outcome is no refusal, no slot is
  // known or the slot is empty, blamed is -1 and every module of the set is charged with the
  // outcome.
  const int blamed = IsRefusal(key) && row.failedSlot >= 0 ? row.set.module[row.failedSlot] : -1;
  for (size_t i = 0; i < kinds; ++i) {
    const int m = held[i];
    ModuleCounts& counts = modules_[m];
    // With modules 2 and 5 fitted and 5 refused, 5 gets the class under own and 2 only adds to
    // partnerRefused. A module is counted once per set, however many slots it fills.
    if (blamed >= 0 && m != blamed) {
      ++counts.partnerRefused;
    } else {
      ++counts.own[key];
    }
  }
  // Decided by filled slots, not distinct modules: two of the same module are a pair, not a module
  // alone. Sets of three or four modules enter only the per-module counts.
  if (count == 1) ++alone_[held[0]][key];
  if (count == 2) {
    // Two of the same module leave kinds at 1, so the pair becomes {m, m}.
    const int a = held[0], b = kinds > 1 ? held[1] : held[0];
    // The smaller number goes first, so 5 with 2 and 2 with 5 share the entry {2, 5}. AddPair
    // stores its pair as given, so its callers have to keep the same order.
    ++pairs_[{std::min(a, b), std::max(a, b)}][key];
  }
}

void SweepTally::AddCounted(const OutcomeKey& key, uint64_t count, const SweepRow& example) {
  total_ += count;
  Entry& entry = entries_[key];
  // Keeps the example with the lowest row number, whatever order the counts are merged in. A new
  // entry has no real example to compare with, so its zero count is tested first, before the count
  // is raised.
  if (entry.count == 0 || example.row < entry.example.row) entry.example = example;
  entry.count += count;
}

void SweepTally::Add(const SweepRow& row) {
  ++total_;
  Entry& entry = entries_[KeyOf(row)];
  // The first row added becomes the example, so it is the lowest-numbered one only if rows arrive
  // in order, as RunSweep hands them on.
  if (entry.count++ == 0) entry.example = row;
}

std::string SweepTable(const SweepHeader& header, const SweepSpace& space,
                       const SweepTally& tally) {
  const SweepPlan& plan = header.plan;
  std::string out = fmt::format("{} DIMM sets", tally.Total());
  if (plan.sampled) {
    out += fmt::format(" drawn (seed {}) from {}", plan.seed, header.spaceSize);
  } else {
    out += fmt::format(" of {}", header.spaceSize);
  }
  if (plan.shardCount > 1) out += fmt::format(", shard {}/{}", plan.shard, plan.shardCount);
  out += fmt::format(": {} modules in slots {}, bus {}, host-bridge revision {}\n\n",
                     header.moduleCount, header.slots, header.busRates, header.revisions);
  auto shareOf = [&](uint64_t count) {
    // An empty sweep gives 0.0 instead of dividing by zero; 3 sets of 8 give 37.5.
    return tally.Total() ? 100.0 * static_cast<double>(count) / tally.Total() : 0.0;
  };
  // First the outcomes alone (boots by data rate and CAS latency only), then every class with
  // its channels and memory and an example set.
  std::map<OutcomeKey, uint64_t> coarse;
  for (const auto& [key, entry] : tally.Entries()) {
    // Clearing channels and memory makes detailed classes collide on purpose: 40 boots on one
    // channel and 60 on two, at the same rate and latency, become one line of 100.
    OutcomeKey general = key;
    general.channels = 0;
    general.mib = 0;
    coarse[general] += entry.count;
  }
  auto coarseText = [](const OutcomeKey& key) {
    if (key.kind != static_cast<int>(sim::Outcome::kReturned)) return Describe(key);
    return fmt::format("booted {} MT/s CL{}", key.rate, key.cl);
  };
  // Starts at the length of "outcome". The detailed texts also cover the short ones, since a short
  // boot text is the beginning of its detailed text.
  size_t width = 7;
  for (const auto& [key, entry] : tally.Entries()) width = std::max(width, Describe(key).size());
  out += fmt::format("{:<{}}  {:>10}  {:>6}\n", "outcome", width, "sets", "share");
  for (const auto& [key, count] : coarse) {
    out +=
        fmt::format("{:<{}}  {:>10}  {:>5.1f}%\n", coarseText(key), width, count, shareOf(count));
  }
  out += fmt::format("\n{:<{}}  {:>10}  {:>6}\n", "outcome in detail, with an example", width,
                     "sets", "share");
  for (const auto& [key, entry] : tally.Entries()) {
    out += fmt::format("{:<{}}  {:>10}  {:>5.1f}%\n", Describe(key), width, entry.count,
                       shareOf(entry.count));
    out += fmt::format("  e.g. {}\n", ExampleText(space, entry.example));
  }
  return out;
}

namespace {

std::string ClassDescription(const OutcomeKey& key) {
  if (key.kind != static_cast<int>(sim::Outcome::kReturned)) return Describe(key);
  return fmt::format("booted {} MT/s CL{}", key.rate, key.cl);
}

nlohmann::ordered_json CountsJson(const SweepMatrix::Counts& counts) {
  // Created as an array so that no counts give [] rather than null. The entries follow the key
  // order of the map.
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const auto& [key, count] : counts) {
    all.push_back(
        {{"class", ClassDescription(key)}, {"refusal", IsRefusal(key)}, {"count", count}});
  }
  return all;
}

std::string ModuleName(const SweepSpace& space, int module) {
  // Numbers beyond the module list, which AddModule and its siblings would accept, get a generic
  // name instead of an out-of-range read. The number must not be negative.
  return module < static_cast<int>(space.modules.size()) ? space.modules[module].name
                                                         : fmt::format("module {}", module);
}

}  // namespace

std::string ClassText(const OutcomeKey& key) {
  return ClassDescription(key);
}

nlohmann::ordered_json SweepJson(const SweepHeader& header, const SweepSpace& space,
                                 const SweepTally& tally, const SweepMatrix& matrix) {
  nlohmann::ordered_json j;
  nlohmann::ordered_json s;
  s["size"] = header.spaceSize;
  s["modules"] = header.moduleCount;
  s["slots"] = header.slots;
  s["bus_rates"] = header.busRates;
  s["revisions"] = header.revisions;
  j["space"] = s;
  j["sampled"] = header.plan.sampled;
  // Count and seed describe a drawn sample, so both are null for a sweep that is not sampled. The
  // explicit JSON value lets the two arms of the conditional share a type.
  j["count"] = header.plan.sampled ? nlohmann::ordered_json(header.plan.count) : nullptr;
  j["seed"] = header.plan.sampled ? nlohmann::ordered_json(header.plan.seed) : nullptr;
  j["shard"] = fmt::format("{}/{}", header.plan.shard, header.plan.shardCount);
  j["sets"] = tally.Total();
  nlohmann::ordered_json outcomes = nlohmann::ordered_json::array();
  for (const auto& [key, entry] : tally.Entries()) {
    nlohmann::ordered_json o;
    const auto outcome = static_cast<sim::Outcome>(key.kind);
    o["outcome"] = sim::OutcomeName(outcome);
    // Every outcome has every key; those of another outcome are null.
    for (const char* k : {"rate", "cl", "channels", "mib", "code", "last_post", "meaning", "check",
                          "hang_at", "fault"}) {
      o[k] = nullptr;
    }
    // Assigning to a key that already exists keeps its place, so the key order is the same for
    // every outcome.
    switch (outcome) {
      case sim::Outcome::kReturned:
        o["rate"] = key.rate;
        o["cl"] = key.cl;
        o["channels"] = key.channels;
        o["mib"] = key.mib;
        break;
      case sim::Outcome::kFatal:
        o["code"] = key.code;
        o["last_post"] = key.post;
        // An unknown code leaves an empty string here, while check below stays null when no check
        // is found.
        o["meaning"] = SweepFatalMeaning(key.code);
        if (const char* check = FailedCheck(key.post, key.code)) o["check"] = check;
        break;
      case sim::Outcome::kStopped:
      case sim::Outcome::kReset:
        o["last_post"] = key.code;
        break;
      case sim::Outcome::kHang:
        o["hang_at"] = key.where;
        break;
      case sim::Outcome::kFault:
        o["fault"] = key.where;
        break;
      case sim::Outcome::kNoMemory:
        break;
    }
    o["description"] = Describe(key);
    o["count"] = entry.count;
    o["example"] = ExampleJson(space, entry.example);
    outcomes.push_back(o);
  }
  j["outcomes"] = outcomes;
  nlohmann::ordered_json modules = nlohmann::ordered_json::array();
  // A module that was only ever refused beside another still appears, with an empty classes array
  // and its refused_with_another count.
  for (const auto& [module, counts] : matrix.Modules()) {
    modules.push_back({{"module", module},
                       {"name", ModuleName(space, module)},
                       {"classes", CountsJson(counts.own)},
                       {"refused_with_another", counts.partnerRefused}});
  }
  j["modules"] = modules;
  nlohmann::ordered_json alone = nlohmann::ordered_json::array();
  for (const auto& [module, counts] : matrix.Alone()) {
    alone.push_back(
        {{"module", module}, {"name", ModuleName(space, module)}, {"classes", CountsJson(counts)}});
  }
  j["alone"] = alone;
  nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
  for (const auto& [pair, counts] : matrix.Pairs()) {
    pairs.push_back({{"modules", {pair.first, pair.second}},
                     {"names", {ModuleName(space, pair.first), ModuleName(space, pair.second)}},
                     {"classes", CountsJson(counts)}});
  }
  j["pairs"] = pairs;
  return j;
}

void WriteCsvHeader(std::ostream& out) {
  // CsvHeader returns the names without a line end, which is added here.
  out << CsvHeader() << '\n';
}

// Seventeen columns: the first eight are written by ExpectedCsvPrefix and the other nine by
// WriteCsvRow, so a change of column has to be made in both places.
const char* CsvHeader() {
  return "row,index,slot0,slot1,slot2,slot3,bus_rate,revision,outcome,code,last_post,rate,cl,"
         "channels,mib,failed_slot,detail";
}

std::vector<std::string> SplitCsvLine(const std::string& line) {
  // Starts with one empty field, so an empty line yields one field, and a trailing comma yields an
  // empty last one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // A doubled quote inside a quoted field stands for one quote; the extra step skips the
      // second, which would otherwise close the field.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Ends without a comma, so WriteCsvRow can append the outcome straight after it. Both use this one
// function, which keeps a recomputed prefix identical to the written one.
std::string ExpectedCsvPrefix(const SweepSpace& space, const SweepRow& row) {
  std::string line = fmt::format("{},{}", row.row, row.set.index);
  for (int slot = 0; slot < 4; ++slot) {
    line += ',';
    line += CsvField(space.SlotName(row.set, slot));
  }
  line += fmt::format(",{},{}", BusRate(BusIndexOf(space, row.set)),
                      RevisionText(RevisionOf(space, row.set)));
  return line;
}

void WriteCsvRow(std::ostream& out, const SweepSpace& space, const SweepRow& row) {
  std::string line =
      ExpectedCsvPrefix(space, row) + fmt::format(",{},", sim::OutcomeName(row.outcome));
  if (row.outcome == sim::Outcome::kFatal) line += fmt::format("0x{:02x}", row.fatalCode);
  line += ",";
  // Left empty when no progress code was posted, since lastPost is 0 then and would look like a
  // posted 0x00.
  if (row.anyPost) line += fmt::format("0x{:02x}", row.lastPost);
  if (row.outcome == sim::Outcome::kReturned) {
    line += fmt::format(",{},{},{},{}", row.rate, row.cl, row.channels, row.mib);
  } else {
    // Four commas make four empty fields, matching the rate, cl, channels and mib of a boot, so
    // the later columns keep their places.
    line += ",,,,";
  }
  // The trailing comma opens the detail column, which stays empty unless the outcome is a hang or
  // a fault. A negative slot means none is known.
  line += row.failedSlot >= 0 ? fmt::format(",{},", row.failedSlot) : ",,";
  if (row.outcome == sim::Outcome::kHang) line += CsvField(row.hangAt);
  if (row.outcome == sim::Outcome::kFault) line += CsvField(row.faultWhat);
  out << line << '\n';
}

}  // namespace tools
