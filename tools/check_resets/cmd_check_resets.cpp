// `meminit check-resets`: a reset before every access of a boot, and whether the boots after it
// end where an uninterrupted boot does.
#include "tools/check_resets/cmd_check_resets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim/reset_recovery.h"
#include "tools/base/cli_common.h"
#include "tools/base/outputs.h"
#include "tools/cli/shared_options.h"
#include "tools/decode/discovery_verdict.h"

namespace tools {

namespace {

using Json = nlohmann::ordered_json;

struct CheckOptions {
  BoardOptions board;
  bool warm = false;
  uint64_t stride = 1;
  int jobs = 0;  // 0: every core
  std::string jsonFile;
};

// How the uninterrupted boot ends when it does not complete: the words of the stop.
struct Stop {
  sim::Outcome outcome;
  // -1 in this field and the next means that no such code was seen; Check prints it as null, so a
  // real code 0 stays distinct.
  int fatalCode = -1;
  int lastProgress = -1;
  std::string words;
};

// Boots again from the same start to learn how the boot ended, since Check only knows that it
// failed. After the loop `board` is the last board that ran, and the words come from its state.
// maxBoots must be 0 or more, or there is no board to read; 2 allows up to three boots.
Stop DescribeStop(const sim::BoardSetup& setup, const sim::KeptState& start, sim::Engine engine,
                  int maxBoots) {
  // As the check follows them: boots again on what survived while the module's own reset paths
  // ask for it, within the same bound.
  std::unique_ptr<sim::Board> board;
  sim::KeptState kept = start;
  Stop stop;
  for (int boot = 0; boot <= maxBoots; ++boot) {
    board = std::make_unique<sim::Board>();
    sim::InstallDevices(*board, setup);
    board->SetRecordTrace(false);
    board->LoadKept(kept);
    board->ApplyPresets(setup.presets);
    sim::BootRecords records;
    stop.outcome = sim::RunBoot(*board, records, engine).outcome;
    // When the last allowed boot also asks for a reset, the outcome stays kReset and the default
    // case below words it.
    if (stop.outcome != sim::Outcome::kReset) break;
    kept = board->SaveKept();
  }
  if (!board->postCodes.empty()) stop.lastProgress = board->postCodes.back();
  const std::string why = DiscoveryRefusal(setup.spd, setup.presets);
  const std::string reason = why.empty() ? "" : " (" + why + ")";
  switch (stop.outcome) {
    case sim::Outcome::kFatal:
      stop.fatalCode = board->fatalCode;
      stop.words = fmt::format("stops with 0x{:02X}{}", board->fatalCode, reason);
      break;
    case sim::Outcome::kStopped:
      // A halt before the first post code leaves lastProgress at -1, shown here as 0x00; the JSON
      // still says null.
      stop.words = fmt::format("halts showing 0x{:02X}{}", std::max(stop.lastProgress, 0), reason);
      break;
    case sim::Outcome::kHang:
      stop.words = fmt::format("hangs: a poll of {} can never end", board->hangAt);
      break;
    default:
      stop.words = fmt::format("ends as '{}'{}", sim::OutcomeName(stop.outcome), reason);
      break;
  }
  return stop;
}

// The reset points are independent: each job takes every jobs-th point of the stride.
sim::RecoveryReport CheckInParallel(const sim::BoardSetup& setup, sim::RecoveryOptions recovery,
                                    int jobs) {
  // One slot per job, sized before the threads start, so each thread writes its own element
  // without a lock. jobs must be at least 1, since parts[0] is read below.
  std::vector<sim::RecoveryReport> parts(static_cast<size_t>(jobs));
  std::vector<std::thread> workers;
  std::exception_ptr error;
  std::mutex errorMutex;
  for (int j = 0; j < jobs; ++j) {
    workers.emplace_back([&, j] {
      // An exception leaving a thread function would terminate the process, so the first one is
      // kept and thrown again on the calling thread after the joins.
      try {
        sim::RecoveryOptions mine = recovery;
        // With first 0, stride 3 and 4 jobs, job 0 takes 0, 12, 24 and job 1 takes 3, 15, 27:
        // disjoint sets that together cover every third point. A stride of 2^40 with 4096 jobs
        // gives a step of 2^52, within 64 bits.
        mine.first = recovery.first + static_cast<uint64_t>(j) * recovery.stride;
        mine.stride = recovery.stride * static_cast<uint64_t>(jobs);
        parts[static_cast<size_t>(j)] = sim::CheckResetRecovery(setup, mine);
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!error) error = std::current_exception();
      }
    });
  }
  // The joins come before `error` and `parts` are read, and before a rethrow too, as destroying a
  // joinable thread terminates the process.
  for (std::thread& worker : workers) worker.join();
  if (error) std::rethrow_exception(error);
  sim::RecoveryReport report;
  report.bootAccesses = parts[0].bootAccesses;
  for (const sim::RecoveryReport& part : parts) {
    report.pointsTried += part.pointsTried;
    report.failures.insert(report.failures.end(), part.failures.begin(), part.failures.end());
  }
  // Parts come in job order, 0, 12, 24, 3, 15 in the example above; sorting by point makes the
  // list the same for any number of jobs.
  std::sort(report.failures.begin(), report.failures.end(),
            [](const sim::RecoveryFailure& x, const sim::RecoveryFailure& y) {
              return x.point < y.point;
            });
  return report;
}

// Commit comes last, once both texts are written; if it reports a lost write, Check's own status
// is not returned.
void Emit(Outputs& outputs, const Json& json, const std::string& text) {
  if (outputs.Has("--json")) outputs.Write("--json", json.dump(2) + "\n");
  outputs.Text(text);
  outputs.Commit();
}

int Check(const CheckOptions& options) {
  sim::BoardSetup setup = options.board.Setup();
  setup.recordTrace = false;
  const sim::Engine engine = options.board.engine;
  RequireEngine(engine);
  Outputs outputs;  // checked before the first boot
  outputs.Add("--json", options.jsonFile);
  sim::RecoveryOptions recovery;
  recovery.stride = options.stride;
  recovery.engine = engine;
  if (options.warm) recovery.start = sim::WarmStartState(setup, engine);
  const char* start = options.warm ? "warm" : "cold";

  Json json;
  json["start"] = start;
  json["every"] = options.stride;
  // Both answers have every key: the checked one null `boot`, the unchecked one null counts.
  json["nothing_to_check"] = false;
  json["boot"] = nullptr;
  json["boot_accesses"] = nullptr;
  json["points_tried"] = nullptr;
  json["recovered"] = nullptr;
  json["failures"] = nullptr;

  // The uninterrupted boot first: with no reset point tried, only it runs.
  sim::RecoveryOptions reference = recovery;
  // No access has this number, so no point is tried, and a failure reported here can only be the
  // boot itself not completing.
  reference.first = UINT64_MAX;
  if (!sim::CheckResetRecovery(setup, reference).failures.empty()) {
    const Stop stop = DescribeStop(setup, recovery.start, engine, recovery.maxBoots);
    json["nothing_to_check"] = true;
    json["boot"] = {
        {"outcome", sim::OutcomeName(stop.outcome)},
        {"fatal_code", stop.fatalCode < 0 ? Json(nullptr) : Json(stop.fatalCode)},
        {"last_progress", stop.lastProgress < 0 ? Json(nullptr) : Json(stop.lastProgress)},
        {"text", stop.words}};
    Emit(outputs, json,
         fmt::format("nothing to check: the {} boot itself {}\n", start, stop.words));
    return kExitNothingToCheck;
  }

  const sim::RecoveryReport report = CheckInParallel(setup, recovery, WorkerCount(options.jobs));
  json["boot_accesses"] = report.bootAccesses;
  json["points_tried"] = report.pointsTried;
  json["recovered"] = report.pointsTried - report.failures.size();
  // An explicit array, so that a run without failures prints [] and not the null that means
  // nothing was checked.
  Json failures = Json::array();
  for (const sim::RecoveryFailure& failure : report.failures) {
    failures.push_back({{"point", failure.point}, {"reason", failure.reason}});
  }
  json["failures"] = failures;

  std::string text =
      fmt::format("{} boot: {} accesses, {} reset points tried, {} not recovered\n", start,
                  report.bootAccesses, report.pointsTried, report.failures.size());
  for (const sim::RecoveryFailure& failure : report.failures) {
    text += fmt::format("  reset before access {}: {}\n", failure.point, failure.reason);
  }
  Emit(outputs, json, text);
  return report.failures.empty() ? kExitOk : kExitNotRecovered;
}

}  // namespace

void AddCheckResetsCommand(CLI::App& app, std::function<int()>& action) {
  // Shared because the parser keeps references into the options and the action runs later; the
  // lambdas' copies of the pointer keep them alive.
  auto options = std::make_shared<CheckOptions>();
  CLI::App* cmd =
      app.add_subcommand("check-resets",
                         "Reset the board before each access of a boot in turn and check that the "
                         "boots after it end as an uninterrupted boot does");
  cmd->footer(ExitStatusHelp(
      {{kExitOk, "every reset point recovered"},
       {kExitNotRecovered, "a reset point did not recover"},
       {kExitNothingToCheck, "nothing to check: the uninterrupted boot does not complete"}}));
  options->board.AddSlots(*cmd, "SPD dump for slot N, as N=FILE; repeatable");
  options->board.AddPresets(*cmd, "Preset a register, REG=VALUE; repeatable");
  cmd->add_flag("--warm", options->warm,
                "Start from a warm start (a finished cold boot followed by a warm reset)");
  // 0 is refused since it would give each job the same first point and a step of 0.
  cmd->add_option("--every", options->stride, "Try every Nth access only (1 to 2^40)")
      ->option_text("N=1")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40));
  AddJobsOption(*cmd, options->jobs,
                "Reset points tried in parallel, 1 to 4096 (default: every core); the output is "
                "the same whatever the number");
  AddOutputOption(
      *cmd, "--json", options->jsonFile,
      "Write the result as JSON to FILE ('-' for standard output, instead of the text)");
  options->board.AddEngine(*cmd);
  // Parsing only stores the action, for the caller to run afterwards. `action` is held by
  // reference and must outlive the parse.
  cmd->callback([options, &action] { action = [options] { return Check(*options); }; });
}

}  // namespace tools
