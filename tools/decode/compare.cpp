/*
 * Checks a real board's decoded registers against what the module programs on a simulated board
 * with the same DIMMs. BootLikeTheBoard recovers the bus-rate index and caller parameters from the
 * dump, presets the read-only registers, runs the boot and keeps the resulting registers and
 * trace. CompareWithBoot then compares twice, register by register and as decoded fields matched
 * by name. The resulting Comparison also carries the boot's outcome, and ComparisonJson and
 * ComparisonSummary render it.
 */
#include "tools/decode/compare.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>

#include "platform/registers.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "tools/base/code_meanings.h"
#include "tools/decode/catalogue_lookup.h"

namespace tools {

namespace {

constexpr uint32_t k4GiBMb = 4096;

// A field of the decoded registers: its name, its value in words, and whether the SPD decides
// it (the other fields follow from the SPD and the caller's parameters together).
struct Field {
  // The name is the key CompareWithBoot matches on, so it must be unique within one list and
  // spelled the same for both boards.
  std::string name;
  std::string value;
  // Affects only the wording of a difference, not whether one is reported.
  bool fromSpd;
};

std::string Mb(uint64_t mb) {
  return fmt::format("{} MiB", mb);
}

// Flattens a view into name and text pairs. Parts whose stage was not reached, or whose map is
// unknown, add no entry, so they later show as absent and not as a misleading zero.
std::vector<Field> DecidedFields(const InspectView& v) {
  std::vector<Field> f;
  const RegisterConfig& rc = v.rc;
  const DramConfig& c = rc.config;
  if (rc.stages.rate) {
    // When the rate is not known, the raw memFreq index is shown instead of a table lookup.
    f.push_back({"data rate",
                 rc.rateKnown ? fmt::format("{} MT/s", DataRateMts(c.memFreq))
                              : fmt::format("select {}", c.memFreq),
                 true});
  }
  if (rc.stages.timings) {
    f.push_back({"CAS latency", fmt::format("CL{}", c.casLatency + 3), true});
    for (const ChosenTiming& t : ChosenTimings(c)) {
      f.push_back({t.name, fmt::format("{} clocks", t.clocks), true});
    }
  }
  if (rc.stages.ranks) {
    for (int ch = 0; ch < kChannels; ++ch) {
      f.push_back(
          {fmt::format("channel {} ranks", ch), fmt::format("0x{:x}", c.rankMask[ch]), true});
      f.push_back({fmt::format("channel {} population code", ch),
                   fmt::format("{}", c.population[ch]), true});
      f.push_back({fmt::format("channel {} size", ch), Mb(c.channelMb[ch]), true});
    }
  }
  if (v.mapKnown) {
    const AddressMapView& m = v.map;
    for (size_t r = 0; r < m.ranks.size(); ++r) {
      // Skipping empty ranks means a rank found on one side only is reported as absent on the
      // other.
      if (!m.ranks[r].present) continue;
      f.push_back({fmt::format("rank {} attribute", r),
                   fmt::format("0x{:02x}", m.ranks[r].attribute), true});
      f.push_back({fmt::format("rank {} boundary", r), Mb(m.ranks[r].boundaryMb), true});
    }
    f.push_back({"DRAM total", Mb(m.totalMb), true});
    f.push_back({"interleaved", Mb(m.interleavedMb), true});
    f.push_back({"single-channel", Mb(m.singleChannelMb), true});
    f.push_back({"channel mode", fmt::format("0x{:02x}", m.channelMode), true});
    f.push_back({"top of low memory", Mb(m.topOfLowMb), false});
    // The 64 added makes the printed end exclusive, taking the limit as the start of the last 64
    // MiB block: a limit of 5056 prints as 5120.
    f.push_back({"remap",
                 m.remapped ? fmt::format("{} to {} MiB", m.remapBaseMb, m.remapLimitMb + 64)
                            : std::string("none"),
                 false});
    f.push_back({"hidden under the device window", Mb(m.hiddenMb), false});
    f.push_back({"upper reserve",
                 fmt::format("{} at 0x{:08x}", Mb(m.upperReserveMb), m.upperReserveAddress),
                 false});
    f.push_back({"lower reserve",
                 fmt::format("{} at 0x{:08x}", Mb(m.lowerReserveMb), m.lowerReserveAddress),
                 false});
  }
  return f;
}

// The registers the module only reads, copied from the dumps: the host bridge's revision and
// capabilities, device 31's revision.
constexpr const CatalogueRegister* kHostBridgeReadOnly[] = {
    &RegisterNamed(RegSpace::kHb, "revision"),
    &RegisterNamed(RegSpace::kHb, "capability: data-rate cap"),
    &RegisterNamed(RegSpace::kHb, "capability"),
};
// RegisterNamed is evaluated at compile time here, so the lookup costs nothing when the tool runs.
constexpr const CatalogueRegister& kD31Revision = RegisterNamed(RegSpace::kD31F0, "revision");

// Copies one register's value from the dump to the same address on the simulated board. It uses
// the default channel 0, and AddressOfCopy rejects an image register.
void Preset(const CatalogueRegister& reg, const RegisterImage& regs,
            std::vector<sim::PresetRegister>& presets) {
  presets.push_back({sim::Space::kMem, AddressOfCopy(reg), reg.width, RegisterValue(regs, reg)});
}

}  // namespace

// Works back from the address map to the caller parameters that would produce it. All zeros stands
// for the defaults and is also the answer when the map is unknown or has no low memory.
MemoryInitParams ParamsFromMap(const InspectView& v) {
  MemoryInitParams p{};
  if (!v.mapKnown || v.map.topOfLowMb == 0) return p;
  const AddressMapView& m = v.map;
  // The defaults: a 1024 MiB window, no upper reserve, 1 MiB lower reserve.
  const uint32_t defaultLow = std::min<uint32_t>(k4GiBMb - 1024, m.totalMb);
  // Low memory may match exactly or rounded down to 64 MiB: with 1000 MiB in total, both 1000 and
  // 960 count as the default.
  const bool defaults = m.upperReserveMb == 0 && m.lowerReserveMb == 1 &&
                        (m.topOfLowMb == defaultLow || m.topOfLowMb == (defaultLow & ~63u));
  // Stopping at 4096 MiB and above keeps the unsigned subtraction below from giving zero or
  // wrapping. A top of 2048 MiB gives a window of 2048 MiB.
  if (defaults || m.topOfLowMb >= k4GiBMb) return p;
  // A window reaching down to the top of low memory gives the same low memory whether the DRAM
  // fills it or not.
  p.pciHoleMb = k4GiBMb - m.topOfLowMb;
  p.upperReserveMb = static_cast<uint16_t>(m.upperReserveMb);
  p.lowerReserveMb = static_cast<uint16_t>(m.lowerReserveMb);
  return p;
}

// Runs one simulated boot under the conditions read from the real board. The result does not hold
// the field or register differences yet; CompareWithBoot adds those to a copy of base.
MeminitBoot BootLikeTheBoard(const InspectView& real,
                             const std::array<std::optional<std::vector<uint8_t>>, 4>& spd) {
  MeminitBoot boot;
  Comparison& cmp = boot.base;
  cmp.busRateIndex = static_cast<uint8_t>(real.rc.config.fsbFreq);
  cmp.params = ParamsFromMap(real);
  sim::BoardSetup setup;
  setup.spd = spd;
  setup.recordTrace = false;
  setup.clockSelect.busRateIndex = cmp.busRateIndex;
  // The revision and capability bytes the module reads from the host bridge and device 31.
  if (real.regs.hbBytes != 0) {
    // Without host bridge bytes in the dump there is nothing to copy, so the simulated board keeps
    // its own values for these registers.
    for (const CatalogueRegister* reg : kHostBridgeReadOnly) Preset(*reg, real.regs, cmp.presets);
  }
  if (real.regs.d31f0Bytes != 0) Preset(kD31Revision, real.regs, cmp.presets);
  // The presets are stored in the comparison as well as the setup, so the result records what the
  // boot was given.
  setup.presets = cmp.presets;
  sim::Board board;
  sim::InstallDevices(board, setup);
  // Recording must be on before RunBoot, because CompareRegisters later needs the trace of the
  // boot's writes.
  board.SetRecordTrace(true);  // which registers the boot writes
  board.ApplyPresets(setup.presets);
  sim::BootRecords records;
  records.params = cmp.params;
  const sim::RunResult run = sim::RunBoot(board, records);
  cmp.outcome = run.outcome;
  if (run.outcome == sim::Outcome::kFatal) {
    // A fatal code is looked up together with the last progress code written; 0 stands in when the
    // boot wrote none.
    const uint8_t last = board.postCodes.empty() ? 0 : board.postCodes.back();
    const char* check = FailedCheck(last, board.fatalCode);
    cmp.outcomeText = fmt::format("fatal stop 0x{:02x}: {}", board.fatalCode,
                                  check ? check : "a code the module does not raise");
  } else if (run.outcome != sim::Outcome::kReturned) {
    // outcomeText stays empty for a boot that returned, which ComparisonJson shows as a null
    // outcome_detail.
    cmp.outcomeText =
        std::string(sim::OutcomeName(run.outcome)) + (run.detail.empty() ? "" : ": " + run.detail);
  }
  // The registers are captured whatever the outcome, so a boot that stopped early can still be
  // compared up to that point.
  boot.programmed = RegisterImageOf(board);
  boot.trace = std::move(board.trace);
  return boot;
}

Comparison CompareWithBoot(const InspectView& real, const MeminitBoot& boot) {
  // Working on a copy leaves the boot result unchanged, so it can be compared again.
  Comparison cmp = boot.base;
  cmp.registers = CompareRegisters(real.regs, boot.programmed, boot.trace);
  // The simulated registers are decoded with the real board's sources, which keeps the two views
  // comparable.
  const InspectView mine = BuildInspectView(boot.programmed, real.sources);
  // Compare by name, in the board's order, then what only meminit programs.
  const std::vector<Field> theirs = DecidedFields(real), ours = DecidedFields(mine);
  // The map points into ours, so that vector must stay alive and unmodified while the map is in
  // use.
  std::map<std::string, const Field*> byName;
  for (const Field& f : ours) byName[f.name] = &f;
  for (const Field& f : theirs) {
    auto it = byName.find(f.name);
    const std::string other = it == byName.end() ? "absent" : it->second->value;
    const bool both = it != byName.end();
    // A matched name is removed even when the values agree. Doing this after the equality test
    // below would make the second loop report equal fields as missing from the board.
    if (both) byName.erase(it);
    if (other == f.value) continue;
    cmp.differences.push_back(
        {f.name, f.value, other,
         !both ? fmt::format("{} {} on the board, not programmed by meminit", f.name, f.value)
               : fmt::format("{} {} on the board, {} {}", f.name, f.value, other,
                             f.fromSpd ? "by the SPD" : "by meminit")});
  }
  // What is left in the map exists only in the simulated boot. Walking ours instead of the map
  // gives decode order and not alphabetical order.
  for (const Field& f : ours) {
    if (!byName.count(f.name)) continue;
    cmp.differences.push_back(
        {f.name, "absent", f.value,
         fmt::format("{} not programmed on the board, {} by meminit", f.name, f.value)});
  }
  return cmp;
}

Comparison CompareWithMeminit(const InspectView& real,
                              const std::array<std::optional<std::vector<uint8_t>>, 4>& spd) {
  return CompareWithBoot(real, BootLikeTheBoard(real, spd));
}

nlohmann::ordered_json ComparisonJson(const Comparison& c) {
  nlohmann::ordered_json j;
  j["agree"] = c.Agree();
  j["bus_rate_index"] = c.busRateIndex;
  j["params"] = {{"upper_reserve_mb", c.params.upperReserveMb},
                 {"lower_reserve_mb", c.params.lowerReserveMb},
                 {"pci_hole_mb", c.params.pciHoleMb}};
  j["outcome"] = sim::OutcomeName(c.outcome);
  // Both branches are wrapped as JSON values because the conditional operator needs one common
  // type.
  j["outcome_detail"] = c.outcomeText.empty() ? nlohmann::ordered_json(nullptr)
                                              : nlohmann::ordered_json(c.outcomeText);
  nlohmann::ordered_json differences = nlohmann::ordered_json::array();
  for (const FieldDifference& d : c.differences) {
    differences.push_back(
        {{"field", d.field}, {"real", d.real}, {"meminit", d.meminit}, {"meaning", d.meaning}});
  }
  j["differences"] = differences;
  nlohmann::ordered_json registers = nlohmann::ordered_json::array();
  for (const RegisterChange& r : c.registers.changes) registers.push_back(RegisterChangeJson(r));
  j["compared_bytes"] = c.registers.comparedBytes;
  j["register_differences"] = registers;
  j["not_compared"] = c.registers.notCompared;
  return j;
}

std::string ComparisonSummary(const Comparison& c) {
  std::string out = fmt::format(
      "meminit with these DIMMs (bus-rate strap {}, {}): ", c.busRateIndex,
      c.params.pciHoleMb == 0
          ? std::string("the default caller parameters")
          : fmt::format("pciHoleMb {}, upperReserveMb {}, lowerReserveMb {}", c.params.pciHoleMb,
                        c.params.upperReserveMb, c.params.lowerReserveMb));
  // The two counts are kept apart because decided bits feed the list of disagreements, while
  // measured or status bits are only added as a remark, even after "programs the same".
  const size_t decided = c.registers.DecidedCount(), other = c.registers.OtherCount();
  if (c.Agree()) {
    out += "programs the same";
  } else {
    std::vector<std::string> parts;
    if (c.outcome != sim::Outcome::kReturned)
      parts.push_back("does not boot (" + c.outcomeText + ")");
    if (decided > 0) {
      // The verb takes its "s" when the noun does not: "1 register differs", "2 registers differ".
      parts.push_back(fmt::format("{} register{} differ{} in decided bits", decided,
                                  decided == 1 ? "" : "s", decided == 1 ? "s" : ""));
    }
    if (!c.differences.empty()) {
      parts.push_back(fmt::format("{} field{} differ{}", c.differences.size(),
                                  c.differences.size() == 1 ? "" : "s",
                                  c.differences.size() == 1 ? "s" : ""));
    }
    out += fmt::format("{}", fmt::join(parts, "; "));
  }
  if (other > 0) {
    out += fmt::format("; {} register{} differ{} in measured or status bits", other,
                       other == 1 ? "" : "s", other == 1 ? "s" : "");
  }
  out += "\n";
  // Decided changes are listed first and the others in a second pass further down, so one list of
  // changes is walked twice.
  for (const RegisterChange& r : c.registers.changes) {
    if (r.decided) out += "  " + RegisterChangeLine(r) + "\n";
  }
  if (!c.differences.empty()) out += "  in the decoded configuration:\n";
  for (const FieldDifference& d : c.differences) {
    out +=
        fmt::format("    {}: board {}, meminit {} ({})\n", d.field, d.real, d.meminit, d.meaning);
  }
  if (other > 0) out += "  measured or status bits, which sound boards may differ in:\n";
  for (const RegisterChange& r : c.registers.changes) {
    if (!r.decided) out += "    " + RegisterChangeLine(r) + "\n";
  }
  for (const std::string& what : c.registers.notCompared) {
    out += "  not compared: " + what + " was not given\n";
  }
  return out;
}

}  // namespace tools
