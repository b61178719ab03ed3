// `meminit sweep`: a cold boot for every DIMM set of a space, counted into a compatibility matrix.
#include "tools/sweep/cmd_sweep.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "core/meminit.h"
#include "tools/cli/cli_common.h"
#include "tools/report/sweep_html_report.h"
#include "tools/sweep/sweep_output.h"
#include "tools/sweep/sweep_run.h"
#include "tools/sweep/sweep_space.h"

namespace tools {

namespace {

struct SweepOptions {
  std::string modulesDir;
  std::vector<std::string> rows, cols, banks, width, ranks, speed, ecc, moduleType, burst,
      memoryType;
  std::vector<std::string> slots;
  std::vector<std::string> presets;
  std::string count, seed = "1", shard, jobs;
  std::string jsonFile, csvFile;
  std::string reportFile;
  bool listModules = false;
  sim::Engine engine = sim::Engine::kHost;
};

std::vector<int> Numbers(const std::vector<std::string>& texts, uint64_t max,
                         const std::string& what) {
  std::vector<int> values;
  for (const std::string& text : texts)
    values.push_back(static_cast<int>(ParseNumber(text, max, what)));
  return values;
}

bool AnyAxis(const SweepOptions& o) {
  return !o.rows.empty() || !o.cols.empty() || !o.banks.empty() || !o.width.empty() ||
         !o.ranks.empty() || !o.speed.empty() || !o.ecc.empty() || !o.moduleType.empty() ||
         !o.burst.empty() || !o.memoryType.empty();
}

std::vector<SweepModule> Modules(const SweepOptions& o) {
  if (!o.modulesDir.empty()) {
    if (AnyAxis(o))
      throw ToolError(kExitUsage, "--modules and the grid options exclude each other");
    std::vector<std::string> skipped;
    std::vector<SweepModule> modules = ModulesFromDir(o.modulesDir, skipped);
    for (const std::string& note : skipped) std::cerr << "meminit: skipped " << note << "\n";
    return modules;
  }
  if (!AnyAxis(o)) return DefaultGrid();
  GridAxes axes;
  axes.rows = Numbers(o.rows, 0xFF, "--rows");
  axes.cols = Numbers(o.cols, 0xFF, "--cols");
  axes.banks = Numbers(o.banks, 0xFF, "--banks");
  axes.width = Numbers(o.width, 0xFF, "--width");
  axes.ranks = Numbers(o.ranks, 8, "--ranks");
  for (int ranks : axes.ranks) {
    if (ranks < 1) throw ToolError(kExitUsage, "--ranks: 1 to 8");
  }
  axes.speed = o.speed;
  axes.ecc = Numbers(o.ecc, 1, "--ecc");
  axes.moduleType = Numbers(o.moduleType, 0xFF, "--module-type");
  axes.burst = Numbers(o.burst, 0xFF, "--burst");
  axes.memoryType = Numbers(o.memoryType, 0xFF, "--mem-type");
  return BuildGrid(axes);
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

SweepPlan Plan(const SweepOptions& o, uint64_t spaceSize) {
  SweepPlan plan;
  plan.spaceSize = spaceSize;
  plan.seed = ParseNumber(o.seed, UINT64_MAX, "--seed");
  if (!o.count.empty()) {
    plan.sampled = true;
    plan.count = ParseNumber(o.count, UINT64_MAX, "--count");
  }
  if (!o.shard.empty()) {
    const size_t slash = o.shard.find('/');
    if (slash == std::string::npos) throw ToolError(kExitUsage, "--shard: expected I/N");
    plan.shard = ParseNumber(o.shard.substr(0, slash), UINT64_MAX, "--shard");
    plan.shardCount = ParseNumber(o.shard.substr(slash + 1), UINT64_MAX, "--shard");
    if (plan.shardCount == 0 || plan.shard >= plan.shardCount) {
      throw ToolError(kExitUsage, fmt::format("--shard {}: I must be below N", o.shard));
    }
  }
  return plan;
}

// The progress bar, drawn on stderr when it is a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(uint64_t total)
      : total_(total), shown_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}
  void Update(uint64_t done) {
    if (!shown_) return;
    const auto now = Clock::now();
    if (done != total_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    const double fraction = total_ ? static_cast<double>(done) / total_ : 1;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    const uint64_t left = rate > 0 ? static_cast<uint64_t>((total_ - done) / rate) : 0;
    std::cerr << fmt::format("\r[{}] {:5.1f}% {}/{} {:.0f} sets/s {}:{:02}:{:02} left\033[K", bar,
                             100 * fraction, done, total_, rate, left / 3600, left / 60 % 60,
                             left % 60)
              << std::flush;
  }
  void Finish() {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
  }

 private:
  using Clock = std::chrono::steady_clock;
  uint64_t total_;
  bool shown_;
  Clock::time_point start_, last_;
};

std::ostream* OpenOutput(const std::string& path, std::unique_ptr<std::ofstream>& file) {
  if (path.empty()) return nullptr;
  if (path == "-") return &std::cout;
  file = std::make_unique<std::ofstream>(path, std::ios::trunc);
  if (!*file) throw ToolError(kExitCantCreate, fmt::format("{}: cannot be written", path));
  return file.get();
}

int Sweep(const SweepOptions& o) {
  if (o.jsonFile == "-" && o.csvFile == "-") {
    throw ToolError(kExitUsage, "--json - and --csv - cannot both go to standard output");
  }
  SweepSpace space;
  space.modules = Modules(o);
  if (o.listModules) {
    for (size_t i = 0; i < space.modules.size(); ++i) {
      std::cout << fmt::format("{:4}  {}\n", i, space.modules[i].name);
    }
    return kExitReturned;
  }
  std::vector<std::string> slotNames;
  if (!o.slots.empty()) {
    space.slotUsed = {false, false, false, false};
    for (const std::string& text : o.slots) space.slotUsed[ParseNumber(text, 3, "--slots")] = true;
  }
  for (int slot = 0; slot < 4; ++slot) {
    if (space.slotUsed[slot]) slotNames.push_back(std::to_string(slot));
  }
  std::vector<sim::PresetRegister> presets;
  for (const std::string& text : o.presets) presets.push_back(ParsePreset(text));
  space.ApplyPresets(presets);

  SweepHeader header;
  header.spaceSize = space.Size();
  header.moduleCount = space.modules.size();
  header.slots = Join(slotNames);
  std::vector<std::string> buses, revisions;
  for (uint8_t index : space.busIndexes) buses.push_back(std::to_string(BusRateTable[index]));
  for (uint8_t revision : space.revisions) revisions.push_back(fmt::format("0x{:02x}", revision));
  header.busRates = buses.empty() ? "as preset" : Join(buses);
  header.revisions = revisions.empty() ? "as preset" : Join(revisions);
  header.plan = Plan(o, header.spaceSize);

  int jobs = static_cast<int>(std::thread::hardware_concurrency());
  if (!o.jobs.empty()) jobs = static_cast<int>(ParseNumber(o.jobs, 4096, "-j"));
  if (jobs < 1) jobs = 1;
  RequireEngine(o.engine);

  std::unique_ptr<std::ofstream> csvFile, jsonFile;
  std::ostream* csv = OpenOutput(o.csvFile, csvFile);
  std::ostream* json = OpenOutput(o.jsonFile, jsonFile);
  if (csv) WriteCsvHeader(*csv);

  SweepTally tally;
  std::unique_ptr<SweepPicture> picture;
  if (!o.reportFile.empty()) picture = std::make_unique<SweepPicture>();
  ProgressBar progress(header.plan.Rows());
  const auto start = std::chrono::steady_clock::now();
  RunSweep(
      space, header.plan, jobs,
      [&](const SweepRow& row) {
        tally.Add(row);
        if (picture) picture->Add(row);
        if (csv) WriteCsvRow(*csv, space, row);
        progress.Update(tally.Total());
      },
      o.engine);
  progress.Finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (csv) {
    csv->flush();
    if (!*csv) throw ToolError(kExitCantCreate, fmt::format("{}: cannot be written", o.csvFile));
  }
  if (json) {
    *json << SweepJson(header, space, tally).dump(2) << "\n";
    json->flush();
    if (!*json) throw ToolError(kExitCantCreate, fmt::format("{}: cannot be written", o.jsonFile));
  }
  if (picture) {
    std::unique_ptr<std::ofstream> reportFile;
    std::ostream* report = OpenOutput(o.reportFile, reportFile);
    *report << picture->Html(header, space);
    report->flush();
    if (!*report) {
      throw ToolError(kExitCantCreate, fmt::format("{}: cannot be written", o.reportFile));
    }
  }
  if (o.jsonFile != "-" && o.csvFile != "-" && o.reportFile != "-") {
    std::cout << SweepTable(header, space, tally);
  }
  std::cerr << fmt::format("meminit: {} boots in {:.2f} s on {} job{} ({:.0f} boots/s)\n",
                           tally.Total(), seconds, jobs, jobs == 1 ? "" : "s",
                           seconds > 0 ? tally.Total() / seconds : 0.0);
  return kExitReturned;
}

}  // namespace

void AddSweepCommand(CLI::App& app, std::function<int()>& action) {
  auto o = std::make_shared<SweepOptions>();
  CLI::App* sweep = app.add_subcommand(
      "sweep", "Boot every DIMM set of a space on the simulated board and count the outcomes");
  sweep->add_option("--modules", o->modulesDir,
                    "Modules from the SPD dumps in DIR instead of the built-in grid");
  auto axis = [&](const char* name, std::vector<std::string>& values, const char* help) {
    sweep->add_option(name, values, help)->delimiter(',');
  };
  axis("--rows", o->rows, "Grid axis: row-address bits (SPD byte 3), e.g. 13,14");
  axis("--cols", o->cols, "Grid axis: column-address bits (SPD byte 4)");
  axis("--banks", o->banks, "Grid axis: banks per device (SPD byte 17)");
  axis("--width", o->width, "Grid axis: device width (SPD byte 13), e.g. 8,16");
  axis("--ranks", o->ranks, "Grid axis: ranks per module");
  axis("--speed", o->speed,
       "Grid axis: speed grade: 800 (CL4-6), 667 (CL3-5), 533 (CL3-4), 400 (CL3), cl7 (CL7 only)");
  axis("--ecc", o->ecc, "Grid axis: 0 or 1 (data ECC, SPD byte 11 bit 1)");
  axis("--module-type", o->moduleType,
       "Grid axis: SPD byte 20: 4 SO-DIMM, 1 registered, 2 unbuffered");
  axis("--burst", o->burst, "Grid axis: SPD byte 16: 0x0C bursts of 4 and 8, 0x04 only 4");
  axis("--mem-type", o->memoryType, "Grid axis: SPD byte 2: 8 DDR2, 7 DDR1");
  sweep->add_option("--slots", o->slots, "Slots that take modules (the others stay empty)")
      ->delimiter(',');
  sweep->add_option("--set", o->presets,
                    "Preset a register before every boot, REG=VALUE; MC+0xC00 fixes the bus "
                    "rate and HB+0x08 the host-bridge revision instead of sweeping them");
  sweep->add_option("--count", o->count, "Draw N sets at random instead of running them all");
  sweep->add_option("--seed", o->seed, "Seed of the draw")->default_str("1");
  sweep->add_option("--shard", o->shard, "Run only share I of N (rows r with r % N == I)");
  sweep->add_option("-j,--jobs", o->jobs, "Boots run in parallel (default: every core)");
  sweep->add_option("--json", o->jsonFile, "Write the counts as JSON to FILE ('-' for stdout)");
  sweep->add_option("--csv", o->csvFile, "Write one CSV row per DIMM set to FILE ('-' for stdout)");
  sweep->add_option("--report", o->reportFile,
                    "Write the outcomes as a self-contained HTML picture to FILE ('-' for stdout)");
  sweep->add_flag("--list-modules", o->listModules, "List the modules a slot can hold and stop");
  AddEngineOption(*sweep, o->engine);
  sweep->footer(ExitStatusHelp({{kExitOk, "the sweep ran (whatever the boots' outcomes)"}}));
  sweep->callback([o, &action] { action = [o] { return Sweep(*o); }; });
}

}  // namespace tools
