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
#include "tools/cli/outputs.h"
#include "tools/report/sweep_html_report.h"
#include "tools/sweep/sweep_output.h"
#include "tools/sweep/sweep_run.h"
#include "tools/sweep/sweep_space.h"

namespace tools {

namespace {

struct SweepOptions {
  std::string modulesDir;
  std::vector<int> rows, cols, banks, width, ranks, ecc, moduleType, burst, memoryType;
  std::vector<std::string> speed;
  std::vector<int> slots;
  std::vector<std::string> presets;
  int64_t count = 0;  // 0: every set
  uint64_t seed = 1;
  std::string shard;
  int jobs = 0;  // 0: every core
  bool all = false;
  std::string jsonFile, csvFile;
  std::string reportFile;
  bool listModules = false;
  sim::Engine engine = sim::Engine::kHost;
};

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
  axes.rows = o.rows;
  axes.cols = o.cols;
  axes.banks = o.banks;
  axes.width = o.width;
  axes.ranks = o.ranks;
  axes.speed = o.speed;
  axes.ecc = o.ecc;
  axes.moduleType = o.moduleType;
  axes.burst = o.burst;
  axes.memoryType = o.memoryType;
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
  plan.seed = o.seed;
  if (o.count > 0) {
    plan.sampled = true;
    plan.count = static_cast<uint64_t>(o.count);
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

// Sets a sweep runs without --all: a larger one is hours of work, asked for on purpose.
constexpr uint64_t kLargestWithoutAll = 10'000'000;
// A whole cold boot without trace takes about 0.1 ms on one core of a usual machine.
constexpr double kSecondsPerBoot = 1e-4;

double EstimatedSeconds(uint64_t sets, int jobs) {
  return static_cast<double>(sets) * kSecondsPerBoot / jobs;
}

std::string Duration(double seconds) {
  if (seconds < 1) return "a second";
  if (seconds < 90) return fmt::format("{:.0f} s", seconds);
  if (seconds < 5400) return fmt::format("{:.0f} min", seconds / 60);
  return fmt::format("{:.1f} h", seconds / 3600);
}

// 161243136 as 161,243,136.
std::string Thousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

int Sweep(const SweepOptions& o) {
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
    for (int slot : o.slots) space.slotUsed[static_cast<size_t>(slot)] = true;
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

  int jobs = o.jobs > 0 ? o.jobs : static_cast<int>(std::thread::hardware_concurrency());
  if (jobs < 1) jobs = 1;
  RequireEngine(o.engine);
  const uint64_t rows = header.plan.Rows();
  if (rows > kLargestWithoutAll && !o.all) {
    throw ToolError(
        kExitUsage,
        fmt::format("this space holds {} sets, more than {}: give --all to boot every one, or "
                    "--count N to draw a sample (--count 100000 takes about {})",
                    Thousands(rows), Thousands(kLargestWithoutAll),
                    Duration(EstimatedSeconds(100000, jobs))));
  }

  // Every output is checked before the first boot, and each file is written whole.
  Outputs outputs;
  outputs.Add("--csv", o.csvFile);
  outputs.Add("--json", o.jsonFile);
  outputs.Add("--report", o.reportFile);
  std::ostream* csv = outputs.Has("--csv") ? &outputs.Stream("--csv") : nullptr;
  if (csv) WriteCsvHeader(*csv);
  std::cerr << fmt::format("meminit: sweep of {} sets{} on {} job{}, about {}\n", Thousands(rows),
                           rows == header.spaceSize
                               ? ""
                               : fmt::format(" (of a space of {})", Thousands(header.spaceSize)),
                           jobs, jobs == 1 ? "" : "s", Duration(EstimatedSeconds(rows, jobs)));

  SweepTally tally;
  SweepMatrix matrix;
  std::unique_ptr<SweepPicture> picture;
  if (!o.reportFile.empty()) picture = std::make_unique<SweepPicture>();
  ProgressBar progress(header.plan.Rows());
  const auto start = std::chrono::steady_clock::now();
  RunSweep(
      space, header.plan, jobs,
      [&](const SweepRow& row) {
        tally.Add(row);
        matrix.Add(row);
        if (picture) picture->Add(row);
        if (csv) WriteCsvRow(*csv, space, row);
        progress.Update(tally.Total());
      },
      o.engine);
  progress.Finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (outputs.Has("--json")) {
    outputs.Write("--json", SweepJson(header, space, tally, matrix).dump(2) + "\n");
  }
  if (picture) outputs.Write("--report", picture->Html(header, space, matrix));
  outputs.Commit();
  if (!outputs.UsesStdout()) std::cout << SweepTable(header, space, tally);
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
  sweep
      ->add_option("--modules", o->modulesDir,
                   "Modules from the SPD dumps in DIR instead of the built-in grid")
      ->option_text("DIR");
  auto axis = [&](const char* name, std::vector<int>& values, int low, int high, const char* help) {
    sweep->add_option(name, values, fmt::format("{} ({} to {})", help, low, high))
        ->delimiter(',')
        ->option_text("N,...")
        ->check(CLI::Range(low, high));
  };
  axis("--rows", o->rows, 0, 255, "Grid axis: row-address bits (SPD byte 3), e.g. 13,14");
  axis("--cols", o->cols, 0, 255, "Grid axis: column-address bits (SPD byte 4)");
  axis("--banks", o->banks, 0, 255, "Grid axis: banks per device (SPD byte 17)");
  axis("--width", o->width, 0, 255, "Grid axis: device width (SPD byte 13), e.g. 8,16");
  axis("--ranks", o->ranks, 1, 8, "Grid axis: ranks per module");
  sweep
      ->add_option("--speed", o->speed,
                   "Grid axis: speed grade: 800 (CL4-6), 667 (CL3-5), 533 (CL3-4), 400 (CL3), "
                   "cl7 (CL7 only)")
      ->delimiter(',')
      ->option_text("GRADE,...");
  axis("--ecc", o->ecc, 0, 1, "Grid axis: data ECC, SPD byte 11 bit 1");
  axis("--module-type", o->moduleType, 0, 255,
       "Grid axis: SPD byte 20: 4 SO-DIMM, 1 registered, 2 unbuffered");
  axis("--burst", o->burst, 0, 255, "Grid axis: SPD byte 16: 0x0C bursts of 4 and 8, 0x04 only 4");
  axis("--mem-type", o->memoryType, 0, 255, "Grid axis: SPD byte 2: 8 DDR2, 7 DDR1");
  sweep->add_option("--slots", o->slots, "Slots that take modules, 0 to 3 (the others stay empty)")
      ->delimiter(',')
      ->option_text("N,...")
      ->check(CLI::Range(0, 3));
  sweep
      ->add_option("--set", o->presets,
                   "Preset a register before every boot, REG=VALUE; MC+0xC00 fixes the bus "
                   "rate and HB+0x08 the host-bridge revision instead of sweeping them")
      ->option_text("REG=VALUE");
  sweep->add_option("--count", o->count, "Draw N sets at random instead of running them all")
      ->option_text("N")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
  sweep->add_option("--seed", o->seed, "Seed of the draw")->option_text("S=1");
  sweep->add_option("--shard", o->shard, "Run only share I of N (rows r with r % N == I)")
      ->option_text("I/N");
  sweep->add_option("-j,--jobs", o->jobs, "Boots run in parallel, 1 to 4096 (default: every core)")
      ->option_text("N")
      ->check(CLI::Range(1, 4096));
  sweep->add_flag("--all", o->all,
                  "Boot every set even when there are more than ten million (hours of work)");
  sweep->add_option("--json", o->jsonFile, "Write the counts as JSON to FILE ('-' for stdout)")
      ->option_text("FILE|-");
  sweep->add_option("--csv", o->csvFile, "Write one CSV row per DIMM set to FILE ('-' for stdout)")
      ->option_text("FILE|-");
  sweep
      ->add_option("--report", o->reportFile,
                   "Write the outcomes as a self-contained HTML picture to FILE ('-' for stdout)")
      ->option_text("FILE|-");
  sweep->add_flag("--list-modules", o->listModules, "List the modules a slot can hold and stop");
  AddEngineOption(*sweep, o->engine);
  sweep->footer(ExitStatusHelp({{kExitOk, "the sweep ran (whatever the boots' outcomes)"}}));
  sweep->callback([o, &action] { action = [o] { return Sweep(*o); }; });
}

}  // namespace tools
