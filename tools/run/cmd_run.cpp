// `meminit run`: one boot on the simulated board.
#include "tools/run/cmd_run.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <memory>

#include "sim/harness.h"
#include "sim/setup.h"
#include "tools/cli/cli_common.h"
#include "tools/cli/outputs.h"
#include "tools/cli/state_file.h"
#include "tools/inspect/register_dump.h"
#include "tools/report/boot_html_report.h"
#include "tools/run/boot_report.h"

namespace tools {

namespace {

struct RunOptions {
  std::vector<std::string> slots;
  std::vector<std::string> params;
  std::vector<std::string> presets;
  int bootMode = 0;
  std::string stateFile;
  std::string traceFile;
  std::string jsonFile;
  std::string reportFile;
  std::string dumpDir;
  bool ignoreResets = false;
  int64_t resetAt = -1;
  sim::Engine engine = sim::Engine::kHost;
};

void ApplyParam(const std::string& text, MemoryInitParams& params) {
  const size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  if (eq == std::string::npos) throw ToolError(kExitUsage, "--param " + text + ": expected NAME=N");
  const std::string value = text.substr(eq + 1);
  if (name == "upperReserveMb") {
    params.upperReserveMb = static_cast<uint16_t>(ParseNumber(value, 0xFFFF, "--param " + text));
  } else if (name == "lowerReserveMb") {
    params.lowerReserveMb = static_cast<uint16_t>(ParseNumber(value, 0xFFFF, "--param " + text));
  } else if (name == "pciHoleMb") {
    params.pciHoleMb = static_cast<uint32_t>(ParseNumber(value, 0xFFFFFFFFu, "--param " + text));
  } else {
    throw ToolError(kExitUsage, fmt::format("--param {}: unknown parameter '{}' (upperReserveMb, "
                                            "lowerReserveMb, pciHoleMb)",
                                            text, name));
  }
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

int Run(const RunOptions& options) {
  // Everything that can be refused is checked before the boot, so that a refused run leaves the
  // state file untouched.
  sim::BoardSetup setup = SetupFromSlots(options.slots);
  setup.ignoreResets = options.ignoreResets;
  for (const std::string& preset : options.presets) setup.presets.push_back(ParsePreset(preset));
  sim::BootRecords records;
  records.params.bootMode = static_cast<uint8_t>(options.bootMode);
  for (const std::string& param : options.params) ApplyParam(param, records.params);
  RequireEngine(options.engine);

  auto board = std::make_unique<sim::Board>();
  sim::InstallDevices(*board, setup);
  if (!options.stateFile.empty() && FileExists(options.stateFile)) {
    const std::vector<uint8_t> bytes = ReadFileBytes(options.stateFile);
    board->LoadKept(ParseState(std::string(bytes.begin(), bytes.end()), options.stateFile));
  }
  board->ApplyPresets(setup.presets);
  board->resetAt = options.resetAt;
  // Every output is checked (its temporary file made) before the first access, so that a run
  // that could not write one stops before it boots and leaves --state as it was.
  Outputs outputs;
  outputs.Add("--state", options.stateFile, false);
  outputs.Add("--trace", options.traceFile);
  outputs.Add("--json", options.jsonFile);
  outputs.Add("--report", options.reportFile);
  CheckOutputFolder("--dump-registers", options.dumpDir);

  const sim::RunResult run = sim::RunBoot(*board, records, options.engine);
  if (options.resetAt >= 0 && !board->resetInjected) {
    const std::string warning =
        fmt::format("--reset-at {}: the boot ended after {} accesses; no reset was injected",
                    options.resetAt, board->accessCount);
    board->warnings.push_back(warning);
    std::cerr << "meminit: warning: " << warning << "\n";
  }

  if (outputs.Has("--state")) outputs.Write("--state", SerializeState(board->SaveKept()));
  if (outputs.Has("--trace")) sim::WriteTrace(outputs.Stream("--trace"), board->trace);
  if (outputs.Has("--json")) {
    outputs.Write("--json",
                  BootJson(*board, records, run, SlotFiles(options.slots)).dump(2) + "\n");
  }
  if (outputs.Has("--report")) {
    outputs.Write("--report", BootHtmlReport(*board, records, run, SlotFiles(options.slots)));
  }
  outputs.Commit();
  if (!options.dumpDir.empty()) WriteRegisterDumps(options.dumpDir, RegisterImageOf(*board));
  if (!outputs.UsesStdout()) {
    std::cout << BootSummary(*board, records, run, SlotFiles(options.slots));
  }
  return ExitCodeFor(run.outcome);
}

}  // namespace

void AddRunCommand(CLI::App& app, std::function<int()>& action) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand("run", "Run one boot of the module on the simulated board");
  run->add_option("--slot", options->slots,
                  "SPD dump for slot N (0 to 3), as N=FILE; repeatable. Without any, the built-in "
                  "board: two single-rank DDR2 SO-DIMMs in slots 0 and 2")
      ->option_text("N=FILE");
  run->add_option("--boot-mode", options->bootMode, "Boot mode byte (1 = resume)")
      ->option_text("N=0")
      ->check(CLI::Range(0, 255));
  run->add_option("--param", options->params,
                  "Caller parameter: upperReserveMb=N, lowerReserveMb=N or pciHoleMb=N")
      ->option_text("NAME=N");
  run->add_option("--set", options->presets,
                  "Preset a register before the boot, REG=VALUE: MC+0xC00=0x2, HB+0xE3=0x80, "
                  "D31F0+0xA2=0x04, CMOS+0x85=0x22 (the digits written give the width)")
      ->option_text("REG=VALUE");
  run->add_option("--state", options->stateFile,
                  "Load the state that survives resets from FILE (when it exists) and write it "
                  "back after the boot")
      ->option_text("FILE");
  run->add_option("--trace", options->traceFile, "Write the access trace to FILE ('-' for stdout)")
      ->option_text("FILE|-");
  run->add_option("--json", options->jsonFile, "Write the result as JSON to FILE ('-' for stdout)")
      ->option_text("FILE|-");
  run->add_option("--report", options->reportFile,
                  "Write a self-contained HTML report of the boot to FILE ('-' for stdout)")
      ->option_text("FILE|-");
  run->add_option("--dump-registers", options->dumpDir,
                  "Write the final host-bridge and device 31 function 0 configuration spaces "
                  "(lspci -xxxx style), controller window and CMOS (xxd style) into DIR as "
                  "hb.txt, d31f0.txt, mc.txt and cmos.txt, the dumps `meminit inspect` reads")
      ->option_text("DIR");
  run->add_flag("--ignore-resets", options->ignoreResets,
                "Let a write to the reset port go by, so that the module's reset paths return");
  AddEngineOption(*run, options->engine);
  run->add_option("--reset-at", options->resetAt,
                  "Reset the board (as a full reset) just before access N (0-based) of the boot")
      ->option_text("N")
      ->check(CLI::Range(int64_t{0}, int64_t{1} << 40));
  run->footer(ExitStatusHelp({{kExitReturned, "the module returned"},
                              {kExitFatal, "fatal stop"},
                              {kExitNoMemory, "no memory"},
                              {kExitReset, "reset"},
                              {kExitStopped, "stopped without a fatal code"},
                              {kExitHang, "hang"},
                              {kExitFault, "the firmware image faulted (--engine firmware)"}}));
  run->callback([options, &action] { action = [options] { return Run(*options); }; });
}

}  // namespace tools
