#include "tools/sweep_grid/sweep_space.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "sim/spd_builder.h"
#include "tools/base/cli_common.h"
#include "tools/decode/catalogue_lookup.h"
#include "tools/formats/spd_file.h"

namespace tools {

namespace {

// The presets a set makes: the bus-rate strap in its byte of the clock select, the host-bridge
// revision.
constexpr NamedField kBusRateField = Named(RegSpace::kMc, "bus rate");
static_assert(kBusRateField.Bits().hi < 8, "the strap is preset in the clock select's first byte");
constexpr uint32_t kMcBusRate = AddressOfCopy(*kBusRateField.reg);
constexpr uint32_t kHbRevision = AddressOfCopy(RegisterNamed(RegSpace::kHb, "revision"));
constexpr uint64_t kSplitMixGamma = 0x9E3779B97F4A7C15ull;

// splitmix64's output function: a well-mixed 64-bit value of a counter.
uint64_t Mix(uint64_t x) {
  x += kSplitMixGamma;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

__extension__ typedef unsigned __int128 Uint128;

uint64_t CheckedMul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) {
    throw ToolError(kExitUsage,
                    "the space has more than 2^64 DIMM sets: narrow it (--slots, the "
                    "grid axes or --modules)");
  }
  return a * b;
}

// tRFC in ns that DDR2 devices of a density need (JEDEC minimums, rounded down to whole ns).
uint8_t TrfcForDensity(uint64_t mbit) {
  if (mbit <= 256) return 75;
  if (mbit <= 512) return 105;
  if (mbit <= 1024) return 127;
  return 197;
}

std::string SizeText(uint64_t mib) {
  if (mib >= 1024 && mib % 1024 == 0) return fmt::format("{}G", mib / 1024);
  return fmt::format("{}M", mib);
}

struct ModuleChoice {
  int rows, cols, banks, width, ranks;
  const SpeedGrade* speed;
  int ecc, moduleType, burst, memoryType;
};

const SpeedGrade& GradeNamed(const std::string& name) {
  for (const SpeedGrade& grade : SpeedGrades()) {
    if (name == grade.name) return grade;
  }
  std::string known;
  for (const SpeedGrade& grade : SpeedGrades())
    known += std::string(known.empty() ? "" : ", ") + grade.name;
  throw ToolError(kExitUsage, fmt::format("--speed {}: unknown speed grade ({})", name, known));
}

SweepModule MakeModule(const ModuleChoice& c) {
  sim::SpdFields f;
  f.memoryType = static_cast<uint8_t>(c.memoryType);
  f.rows = static_cast<uint8_t>(c.rows);
  f.cols = static_cast<uint8_t>(c.cols);
  f.banks = static_cast<uint8_t>(c.banks);
  f.deviceWidth = static_cast<uint8_t>(c.width);
  f.ranks = static_cast<uint8_t>(c.ranks);
  f.casLatencies = c.speed->casLatencies;
  for (int i = 0; i < 3; ++i) {
    f.tck[i] = c.speed->tck[i];
    f.tac[i] = c.speed->tac[i];
  }
  f.configType = c.ecc ? 0x02 : 0x00;
  f.moduleType = static_cast<uint8_t>(c.moduleType);
  f.burstLengths = static_cast<uint8_t>(c.burst);
  const int bits = c.rows + c.cols;
  const uint64_t deviceMbit =
      bits >= 20 && bits < 40 && c.width > 0 ? (uint64_t{1} << (bits - 20)) * c.banks * c.width : 0;
  f.trfc = TrfcForDensity(deviceMbit);
  // A 64-bit rank of x8 or x16 devices (x4 ranks have sixteen devices, still 64 bits).
  const uint64_t rankMib = bits >= 17 && bits < 40 ? (uint64_t{1} << (bits - 17)) * c.banks : 0;

  std::string name = fmt::format("{}Rx{}-{}b-r{}c{}-{}-{}", c.ranks, c.width, c.banks, c.rows,
                                 c.cols, SizeText(rankMib * c.ranks), c.speed->name);
  if (c.memoryType != 8) name += fmt::format("-type{}", c.memoryType);
  if (c.moduleType == 1) {
    name += "-rdimm";
  } else if (c.moduleType == 2) {
    name += "-udimm";
  } else if (c.moduleType != 4) {
    name += fmt::format("-module{}", c.moduleType);
  }
  if (c.ecc) name += "-ecc";
  if (c.burst != 0x0C) name += fmt::format("-bl0x{:02x}", c.burst);
  return SweepModule{name, sim::BuildSpd(f)};
}

template <typename T>
std::vector<T> OrDefault(const std::vector<T>& values, T reference) {
  return values.empty() ? std::vector<T>{reference} : values;
}

}  // namespace

const std::vector<SpeedGrade>& SpeedGrades() {
  // clang-format off
  static const std::vector<SpeedGrade> grades = {
      // name    CAS latencies  tCK at X, X-1, X-2   tAC at X, X-1, X-2
      {"800",    0x70,          {0x25, 0x30, 0x3D},  {0x40, 0x45, 0x50}},  // CL 4, 5, 6
      {"667",    0x38,          {0x30, 0x3D, 0x50},  {0x45, 0x50, 0x60}},  // CL 3, 4, 5
      {"533",    0x18,          {0x3D, 0x50, 0x00},  {0x50, 0x60, 0x00}},  // CL 3, 4
      {"400",    0x08,          {0x50, 0x00, 0x00},  {0x60, 0x00, 0x00}},  // CL 3: too slow
      {"cl7",    0x80,          {0x25, 0x00, 0x00},  {0x40, 0x00, 0x00}},  // CL 7 only
  };
  // clang-format on
  return grades;
}

std::vector<SweepModule> BuildGrid(const GridAxes& axes) {
  std::vector<const SpeedGrade*> speeds;
  for (const std::string& name : OrDefault<std::string>(axes.speed, "667")) {
    speeds.push_back(&GradeNamed(name));
  }
  std::vector<SweepModule> modules;
  for (int memoryType : OrDefault(axes.memoryType, 8))
    for (int moduleType : OrDefault(axes.moduleType, 4))
      for (int ecc : OrDefault(axes.ecc, 0))
        for (int burst : OrDefault(axes.burst, 0x0C))
          for (const SpeedGrade* speed : speeds)
            for (int ranks : OrDefault(axes.ranks, 1))
              for (int width : OrDefault(axes.width, 8))
                for (int banks : OrDefault(axes.banks, 8))
                  for (int rows : OrDefault(axes.rows, 14))
                    for (int cols : OrDefault(axes.cols, 10)) {
                      modules.push_back(
                          MakeModule(ModuleChoice{rows, cols, banks, width, ranks, speed, ecc,
                                                  moduleType, burst, memoryType}));
                    }
  return modules;
}

std::vector<SweepModule> DefaultGrid() {
  // The rank organisations of the ten geometry codes: rows, columns, banks, device width.
  // clang-format off
  struct Organisation { int rows, cols, banks, width; };
  static constexpr Organisation kOrganisations[] = {
      // rows cols banks width     code
      {13,    10,  4,    8},    // 0: 256 Mbit x8
      {13,    9,   4,    16},   // 1: 256 Mbit x16
      {14,    10,  4,    8},    // 2: 512 Mbit x8, four banks
      {13,    10,  4,    16},   // 3: 512 Mbit x16, four banks
      {13,    10,  8,    8},    // 4: 512 Mbit x8
      {12,    10,  8,    16},   // 5: 512 Mbit x16
      {14,    10,  8,    8},    // 6: 1 Gbit x8
      {13,    10,  8,    16},   // 7: 1 Gbit x16
      {15,    10,  8,    8},    // 8: 2 Gbit x8
      {14,    10,  8,    16},   // 9: 2 Gbit x16
  };
  // clang-format on
  const SpeedGrade& g800 = GradeNamed("800");
  const SpeedGrade& g667 = GradeNamed("667");
  const SpeedGrade& g533 = GradeNamed("533");
  std::vector<SweepModule> modules;
  for (const SpeedGrade* speed : {&g800, &g667, &g533}) {
    for (int ranks : {1, 2}) {
      for (const Organisation& o : kOrganisations) {
        modules.push_back(MakeModule(
            ModuleChoice{o.rows, o.cols, o.banks, o.width, ranks, speed, 0, 4, 0x0C, 8}));
      }
    }
  }
  // The reference module (1 GiB single-rank 1 Gbit x8 DDR2-667 SO-DIMM) with one thing changed.
  const SpeedGrade* cl7 = &GradeNamed("cl7");
  const SpeedGrade* g400 = &GradeNamed("400");
  // clang-format off
  const ModuleChoice refusals[] = {
      // rows cols banks width ranks speed  ecc type burst mem
      {13,    9,   4,    8,    1,    &g667, 0,  4,   0x0C, 8},  // x8, 9 columns: no geometry code
      {15,    10,  8,    16,   1,    &g667, 0,  4,   0x0C, 8},  // x16, 15 rows: no geometry code
      {14,    10,  8,    8,    1,    &g667, 0,  4,   0x0C, 7},  // DDR1
      {14,    10,  8,    8,    1,    &g667, 0,  1,   0x0C, 8},  // registered
      {14,    10,  8,    8,    1,    &g667, 0,  2,   0x0C, 8},  // unbuffered
      {14,    10,  8,    8,    1,    &g667, 1,  4,   0x0C, 8},  // ECC
      {14,    11,  8,    4,    1,    &g667, 0,  4,   0x0C, 8},  // x4 devices
      {14,    10,  8,    8,    4,    &g667, 0,  4,   0x0C, 8},  // four ranks
      {14,    10,  8,    8,    1,    &g667, 0,  4,   0x04, 8},  // no burst of 8
      {14,    10,  8,    8,    1,    cl7,   0,  4,   0x0C, 8},  // no CAS latency 3 to 6
      {14,    10,  8,    8,    1,    g400,  0,  4,   0x0C, 8},  // too slow for 533 MT/s
  };
  // clang-format on
  for (const ModuleChoice& c : refusals) modules.push_back(MakeModule(c));
  return modules;
}

std::vector<SweepModule> ModulesFromDir(const std::string& dir, std::vector<std::string>& skipped) {
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) throw ToolError(kExitNoInput, fmt::format("{}: cannot be read", dir));
  std::vector<std::string> names;
  while (const dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat info {};
    if (stat((dir + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
      names.push_back(name);
  }
  closedir(handle);
  std::sort(names.begin(), names.end());
  std::vector<SweepModule> modules;
  for (const std::string& name : names) {
    try {
      std::string label = name;
      for (char& c : label) {
        if (c == ',' || c == ' ' || c == '"') c = '_';
      }
      modules.push_back(SweepModule{label, LoadSpdFile(dir + "/" + name)});
    } catch (const ToolError& e) {
      skipped.push_back(e.what());
    }
  }
  if (modules.empty()) {
    throw ToolError(kExitDataError, fmt::format("{}: no SPD dump in the folder", dir));
  }
  return modules;
}

void SweepSpace::ApplyPresets(std::vector<sim::PresetRegister> given) {
  presets = std::move(given);
  auto covers = [](const sim::PresetRegister& p, uint32_t address) {
    return p.space == sim::Space::kMem && p.address <= address &&
           address < p.address + static_cast<uint32_t>(p.width);
  };
  for (const sim::PresetRegister& p : presets) {
    if (covers(p, kMcBusRate)) busIndexes.clear();
    if (covers(p, kHbRevision)) revisions.clear();
  }
}

std::optional<uint8_t> SweepSpace::PresetByte(uint32_t address) const {
  std::optional<uint8_t> byte;
  for (const sim::PresetRegister& p : presets) {
    if (p.space == sim::Space::kMem && p.address <= address &&
        address < p.address + static_cast<uint32_t>(p.width)) {
      byte = static_cast<uint8_t>(p.value >> (8 * (address - p.address)));
    }
  }
  return byte;
}

uint64_t SweepSpace::Size() const {
  uint64_t size = 1;
  for (int slot = 0; slot < 4; ++slot) {
    if (slotUsed[slot]) size = CheckedMul(size, modules.size() + 1);
  }
  size = CheckedMul(size, std::max<size_t>(busIndexes.size(), 1));
  return CheckedMul(size, std::max<size_t>(revisions.size(), 1));
}

DimmSet SweepSpace::At(uint64_t index) const {
  // Mixed radix, least significant first: revision, bus rate, slot 3 ... slot 0.
  DimmSet set;
  set.index = index;
  uint64_t rest = index;
  if (!revisions.empty()) {
    set.revision = revisions[rest % revisions.size()];
    rest /= revisions.size();
  }
  if (!busIndexes.empty()) {
    set.busIndex = busIndexes[rest % busIndexes.size()];
    rest /= busIndexes.size();
  }
  const uint64_t choices = modules.size() + 1;
  for (int slot = 3; slot >= 0; --slot) {
    if (!slotUsed[slot]) continue;
    set.module[slot] = static_cast<int>(rest % choices) - 1;
    rest /= choices;
  }
  return set;
}

sim::BoardSetup SweepSpace::DeviceSetup() {
  sim::BoardSetup setup;
  setup.recordTrace = false;
  return setup;
}

void SweepSpace::PresetsOf(const DimmSet& set, std::vector<sim::PresetRegister>& out) const {
  out.assign(presets.begin(), presets.end());
  if (set.busIndex) {
    out.push_back({sim::Space::kMem, kMcBusRate, 1, kBusRateField.Bits().Put(*set.busIndex)});
  }
  if (set.revision) out.push_back({sim::Space::kMem, kHbRevision, 1, *set.revision});
}

sim::BoardSetup SweepSpace::Setup(const DimmSet& set) const {
  sim::BoardSetup setup = DeviceSetup();
  for (int slot = 0; slot < 4; ++slot) {
    if (set.module[slot] >= 0) setup.spd[slot] = modules[set.module[slot]].spd;
  }
  PresetsOf(set, setup.presets);
  return setup;
}

std::string SweepSpace::SlotName(const DimmSet& set, int slot) const {
  return set.module[slot] < 0 ? "empty" : modules[set.module[slot]].name;
}

uint64_t SweepPlan::Rows() const {
  const uint64_t total = sampled ? count : spaceSize;
  return total > shard ? (total - shard + shardCount - 1) / shardCount : 0;
}

uint64_t SweepPlan::SetIndex(uint64_t row) const {
  if (!sampled) return row;
  // A counter-based draw: row r's set depends on the seed and r alone, so shards and workers
  // agree on it without sharing a generator. Multiply-shift maps 64 random bits onto the space.
  const uint64_t r = Mix(seed ^ Mix(row));
  return static_cast<uint64_t>((static_cast<Uint128>(r) * spaceSize) >> 64);
}

}  // namespace tools
