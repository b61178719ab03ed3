// What a boot costs on the simulated board, and what the board itself adds to the module's own
// work. After the runs, the figures the board is held to:
//  - speed of a boot without trace relative to the same boot on the lightest board (a replay
//    that answers each read from a recording and keeps writes as plain storage): at least 0.5;
//  - a sweep of 100,000 sampled DIMM sets on 2 jobs, projected from the 1000-set sample: under
//    a minute.
// and, side by side, one cold boot on the firmware engine, on the host build and on the lightest
// board, and the sweep sets one job boots per second on its renewed board.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "sim/setup.h"
#include "tools/sweep_grid/sweep_run.h"
#include "tools/sweep_grid/sweep_space.h"

namespace {

struct BootOnce {
  uint64_t accesses = 0;
  sim::Outcome outcome = sim::Outcome::kReturned;
};

BootOnce ColdBoot(const sim::BoardSetup& setup, sim::Engine engine, uint64_t* instructions) {
  auto board = std::make_unique<sim::Board>();
  sim::InstallDevices(*board, setup);
  board->ApplyPresets(setup.presets);
  sim::BootRecords records;
  const sim::RunResult run = sim::RunBoot(*board, records, engine);
  if (run.firmware) *instructions = run.firmware->instructions;
  return BootOnce{board->accessCount, run.outcome};
}

void BootBench(benchmark::State& state, bool trace, sim::Engine engine = sim::Engine::kHost) {
  sim::BoardSetup setup = sim::DefaultBoardSetup();
  setup.recordTrace = trace;
  uint64_t accesses = 0, instructions = 0;
  for (auto _ : state) {
    const BootOnce boot = ColdBoot(setup, engine, &instructions);
    accesses = boot.accesses;
    benchmark::DoNotOptimize(boot);
  }
  state.counters["accesses"] = static_cast<double>(accesses);
  if (instructions != 0) state.counters["instructions"] = static_cast<double>(instructions);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(accesses));
}

// A whole cold boot of the default board: a fresh board, its models, the boot.
void BM_ColdBootWithTrace(benchmark::State& state) {
  BootBench(state, true);
}
void BM_ColdBootWithoutTrace(benchmark::State& state) {
  BootBench(state, false);
}
// The same boot of the firmware image on the emulated processor (one engine, reused from boot
// to boot, as a sweep thread does), without trace.
void BM_ColdBootFirmwareEngine(benchmark::State& state) {
  BootBench(state, false, sim::Engine::kFirmware);
}

// The module's own work: the default boot replayed on the lightest board.
void BM_ModuleOnLightestBoard(benchmark::State& state) {
  const sim::BoardSetup setup = sim::DefaultBoardSetup();
  auto full = std::make_unique<sim::Board>();
  sim::InstallDevices(*full, setup);
  sim::BootRecords records;
  const sim::RunResult recorded = sim::RunBoot(*full, records);
  const std::vector<uint32_t> reads = sim::ReadValues(full->trace);

  sim::Board light;
  for (auto _ : state) {
    light.StartReplay(&reads, recorded.outcome, full->accessCount);
    sim::BootRecords replayed;
    const sim::RunResult run = sim::RunBoot(light, replayed);
    benchmark::DoNotOptimize(run);
    if (run.outcome != recorded.outcome || light.ReplayPosition() != reads.size()) {
      state.SkipWithError("the replay took another path than the recorded boot");
      break;
    }
  }
  state.counters["accesses"] = static_cast<double>(full->accessCount);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(full->accessCount));
}

// The fixed sample the sweep benchmarks run: 1000 sets drawn with seed 1 from the default grid.
struct SweepSample {
  tools::SweepSpace space;
  tools::SweepPlan plan;
};
SweepSample DefaultSample() {
  SweepSample sample;
  sample.space.modules = tools::DefaultGrid();
  sample.plan.spaceSize = sample.space.Size();
  sample.plan.sampled = true;
  sample.plan.count = 1000;
  sample.plan.seed = 1;
  return sample;
}

// What one sweep job does: the sample's sets one after the other on one board renewed for each,
// as a sweep's worker does.
void BM_SweepSetsOnOneJob(benchmark::State& state) {
  const SweepSample sample = DefaultSample();
  std::vector<tools::DimmSet> sets;
  for (uint64_t r = 0; r < sample.plan.Rows(); ++r)
    sets.push_back(sample.space.At(sample.plan.SetIndex(r)));
  tools::SweepBoard board;
  size_t next = 0;
  for (auto _ : state) {
    const tools::SweepRow row = tools::RunSweepSet(sample.space, sets[next], board);
    benchmark::DoNotOptimize(row);
    next = (next + 1) % sets.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// The sample swept on 2 jobs.
void BM_Sweep1000SetsOn2Jobs(benchmark::State& state) {
  const SweepSample sample = DefaultSample();
  for (auto _ : state) {
    uint64_t rows = 0;
    tools::RunSweep(sample.space, sample.plan, 2, [&](const tools::SweepRow&) { ++rows; });
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_ColdBootWithTrace);
BENCHMARK(BM_ColdBootWithoutTrace);
BENCHMARK(BM_ColdBootFirmwareEngine);
BENCHMARK(BM_ModuleOnLightestBoard);
BENCHMARK(BM_SweepSetsOnOneJob);
BENCHMARK(BM_Sweep1000SetsOn2Jobs)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the time per iteration of every run for the figures at the end: the processor time of a
// benchmark on one thread (on a shared machine its wall time also counts the waits for a core),
// the wall time of one that runs jobs in parallel (UseRealTime).
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The median of repeated runs when there are repetitions, else the one run.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (median || single) {
        seconds[run.run_name.function_name] =
            (run.run_name.time_type == "real_time" ? run.GetAdjustedRealTime()
                                                   : run.GetAdjustedCPUTime()) /
            benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& s = reporter.seconds;
  auto has = [&](const char* name) { return s.count(name) != 0; };
  if (has("BM_ColdBootWithoutTrace") && has("BM_ModuleOnLightestBoard")) {
    fmt::print("\nspeed of a boot without trace / lightest board: {:.2f} (target >= 0.5)\n",
               s.at("BM_ModuleOnLightestBoard") / s.at("BM_ColdBootWithoutTrace"));
  }
  if (has("BM_ColdBootWithTrace") && has("BM_ColdBootWithoutTrace")) {
    fmt::print("cost of the trace: {:.2f} x the boot without trace\n",
               s.at("BM_ColdBootWithTrace") / s.at("BM_ColdBootWithoutTrace"));
  }
  if (has("BM_ColdBootFirmwareEngine") && has("BM_ColdBootWithoutTrace") &&
      has("BM_ModuleOnLightestBoard")) {
    fmt::print(
        "one cold boot: firmware engine {:.0f} us, host {:.1f} us, lightest board {:.1f} us "
        "(firmware engine / host: {:.1f})\n",
        s.at("BM_ColdBootFirmwareEngine") * 1e6, s.at("BM_ColdBootWithoutTrace") * 1e6,
        s.at("BM_ModuleOnLightestBoard") * 1e6,
        s.at("BM_ColdBootFirmwareEngine") / s.at("BM_ColdBootWithoutTrace"));
  }
  if (has("BM_SweepSetsOnOneJob")) {
    const double perJob = 1 / s.at("BM_SweepSetsOnOneJob");
    const double grid = static_cast<double>(DefaultSample().plan.spaceSize);
    fmt::print(
        "sweep sets on one job: {:.0f} per second; the default grid ({:.0f} sets) on 15 "
        "jobs at that rate each: {:.1f} min (target <= 10 min)\n",
        perJob, grid, grid / (15 * perJob) / 60);
  }
  if (has("BM_Sweep1000SetsOn2Jobs")) {
    fmt::print("100,000 sampled sets on 2 jobs, projected: {:.1f} s (target < 60 s)\n",
               s.at("BM_Sweep1000SetsOn2Jobs") * 100);
  }
  return 0;
}
