// `meminit check-resets`: a reset before every access of a boot, and whether the boots after it
// end where an uninterrupted boot does.
#include "tools/check_resets/cmd_check_resets.h"

#include <fmt/format.h>

#include <iostream>
#include <memory>

#include "sim/reset_recovery.h"
#include "tools/cli/cli_common.h"

namespace tools {

namespace {

struct CheckOptions {
  std::vector<std::string> slots;
  std::vector<std::string> presets;
  bool warm = false;
  uint64_t stride = 1;
  sim::Engine engine = sim::Engine::kHost;
};

int Check(const CheckOptions& options) {
  sim::BoardSetup setup = SetupFromSlots(options.slots);
  for (const std::string& preset : options.presets) setup.presets.push_back(ParsePreset(preset));
  RequireEngine(options.engine);
  sim::RecoveryOptions recovery;
  recovery.stride = options.stride;
  recovery.engine = options.engine;
  if (options.warm) recovery.start = sim::WarmStartState(setup, options.engine);
  const sim::RecoveryReport report = sim::CheckResetRecovery(setup, recovery);
  std::cout << fmt::format("{} boot: {} accesses, {} reset points tried, {} not recovered\n",
                           options.warm ? "warm" : "cold", report.bootAccesses, report.pointsTried,
                           report.failures.size());
  for (const sim::RecoveryFailure& failure : report.failures) {
    std::cout << fmt::format("  reset before access {}: {}\n", failure.point, failure.reason);
  }
  return report.failures.empty() ? kExitOk : kExitNotRecovered;
}

}  // namespace

void AddCheckResetsCommand(CLI::App& app, std::function<int()>& action) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* cmd =
      app.add_subcommand("check-resets",
                         "Reset the board before each access of a boot in turn and check that the "
                         "boots after it end as an uninterrupted boot does");
  cmd->footer(ExitStatusHelp({{kExitOk, "every reset point recovered"},
                              {kExitNotRecovered, "a reset point did not recover"}}));
  cmd->add_option("--slot", options->slots, "SPD dump for slot N, as N=FILE; repeatable")
      ->option_text("N=FILE");
  cmd->add_option("--set", options->presets, "Preset a register, REG=VALUE; repeatable")
      ->option_text("REG=VALUE");
  cmd->add_flag("--warm", options->warm,
                "Start from a warm start (a finished cold boot followed by a warm reset)");
  cmd->add_option("--every", options->stride, "Try every Nth access only (1 to 2^40)")
      ->option_text("N=1")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40));
  AddEngineOption(*cmd, options->engine);
  cmd->callback([options, &action] { action = [options] { return Check(*options); }; });
}

}  // namespace tools
