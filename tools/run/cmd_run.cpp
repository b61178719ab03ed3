// `meminit run`: one boot on the simulated board.
#include "tools/run/cmd_run.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "sim/setup.h"
#include "tools/base/cli_common.h"
#include "tools/base/outputs.h"
#include "tools/cli/shared_options.h"
#include "tools/decode/boot_report.h"
#include "tools/decode/discovery_verdict.h"
#include "tools/decode/stop_cause.h"
#include "tools/formats/register_dump.h"
#include "tools/formats/state_file.h"
#include "tools/report/boot_html_report.h"

namespace tools {

namespace {

// Carries one simulated boot from command-line options to an exit status. AddRunCommand binds the
// options to a shared RunOptions and stores a call to Run as the caller's action. Run builds the
// board and the boot records, claims the outputs, loads any kept state, boots once, then hands the
// same board and records to the writers. Warnings collect on the board: IgnoredParams adds its own
// before the boot, ResumeMismatch and the unused-reset check after it. The order matters, because
// outputs are claimed before the boot and committed only after the last writer has run.
struct RunOptions {
  BoardOptions board;
  // Held as int and narrowed to uint8_t in Run; the option's 0 to 255 range check is what keeps
  // that cast from losing bits.
  int bootMode = 0;
  std::string traceFile;
  std::string jsonFile;
  std::string reportFile;
  std::string dumpDir;
  bool ignoreResets = false;
  // -1 means no reset was asked for. The option accepts only 0 and above, so the command line
  // cannot produce the marker itself.
  int64_t resetAt = -1;
};

// Any stat failure counts as absent, and a folder counts as existing; Run has already passed the
// path to the outputs check by the time it asks.
bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// --param upperReserveMb/lowerReserveMb count only with a device window given: while pciHoleMb is
// 0 the module places its default map (a 1024 MiB window, reserves of 0 and 1 MiB).
std::vector<std::string> IgnoredParams(const BoardOptions& board, const MemoryInitParams& params) {
  std::vector<std::string> warnings;
  if (params.pciHoleMb != 0) return warnings;
  for (const std::string& param : board.params) {
    // Without an '=', find gives npos and substr keeps the whole string; "upperReserveMb=64" gives
    // "upperReserveMb".
    const std::string name = param.substr(0, param.find('='));
    if (name == "upperReserveMb" || name == "lowerReserveMb") {
      // One warning for each occurrence, in command-line order, so a parameter given twice is
      // reported twice.
      warnings.push_back(fmt::format(
          "--param {} is ignored while pciHoleMb is 0: the module then uses its default map (a "
          "1024 MiB device window, reserves of 0 and 1 MiB)",
          param));
    }
  }
  return warnings;
}

// A resume restores the saved image without reading an SPD, so it cannot know that the modules
// changed; the tool can: what a cold boot's discovery makes of the slots is held against what the
// image restored (the fields the image keeps).
std::optional<std::string> ResumeMismatch(const sim::BoardSetup& setup,
                                          const DramConfig& restored) {
  // Uses the same presets as the resumed board, so that a difference found below comes from the
  // modules or the image and not from another register setup.
  const Discovery cold = Discover(setup.spd, setup.presets);
  // A refused discovery has no complete configuration to compare, so the refusal itself is the
  // answer.
  if (!cold.result.accepted) {
    return fmt::format(
        "the resume restored the saved image, but a cold boot would refuse the modules in the "
        "slots ({}): the saved image was written for other modules",
        DiscoveryRefusal(setup.spd, setup.presets));
  }
  const DramConfig& c = cold.config;
  std::vector<std::string> differences;
  // casLatency is stored as the CAS latency less 3, so a stored 2 prints as CL5. Rate and latency
  // share one message because either one alone is hard to read.
  if (c.memFreq != restored.memFreq || c.casLatency != restored.casLatency) {
    differences.push_back(fmt::format("{} MT/s CL{} where the modules give {} MT/s CL{}",
                                      DataRateMts(restored.memFreq), restored.casLatency + 3,
                                      DataRateMts(c.memFreq), c.casLatency + 3));
  }
  for (int ch = 0; ch < kChannels; ++ch) {
    // Attributes are compared only when the rank masks agree; with different masks the channel is
    // already reported, and it adds one entry at most.
    if (c.rankMask[ch] != restored.rankMask[ch]) {
      differences.push_back(fmt::format("channel {} rank mask 0x{:x} where the modules give 0x{:x}",
                                        ch, restored.rankMask[ch], c.rankMask[ch]));
    } else if (c.rankAttr[ch] != restored.rankAttr[ch]) {
      differences.push_back(
          fmt::format("channel {} rank attributes 0x{:08x} where the modules give 0x{:08x}", ch,
                      restored.rankAttr[ch], c.rankAttr[ch]));
    }
  }
  // The two lists are paired by index below, which needs ChosenTimings to give the same timings in
  // the same order for both configurations.
  const std::vector<ChosenTiming> saved = ChosenTimings(restored);
  const std::vector<ChosenTiming> modules = ChosenTimings(c);
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].clocks != modules[i].clocks) {
      differences.push_back(fmt::format("{} {} clocks where the modules give {}", saved[i].name,
                                        saved[i].clocks, modules[i].clocks));
    }
  }
  if (differences.empty()) return std::nullopt;
  std::string list;
  for (const std::string& d : differences) list += (list.empty() ? "" : "; ") + d;
  return "the saved image does not match the modules in the slots (" + list +
         "): a resume restores the image without reading the SPDs";
}

int Run(const RunOptions& options) {
  // Everything that can be refused is checked before the boot, so that a refused run leaves the
  // state file untouched.
  const BoardOptions& boardOptions = options.board;
  sim::BoardSetup setup = boardOptions.Setup();
  setup.ignoreResets = options.ignoreResets;
  sim::BootRecords records;
  records.params.bootMode = static_cast<uint8_t>(options.bootMode);
  boardOptions.ApplyParams(records.params);
  RequireEngine(boardOptions.engine);
  const std::string& stateFile = boardOptions.stateFile;
  const std::array<std::string, kSlots> slotFiles = boardOptions.Files();

  // Every output is checked (its temporary file made) before the first access, so that a run
  // that could not write one stops before it boots and leaves --state as it was; --state is an
  // output first (a folder there is refused as one, with 73), then the input it holds.
  Outputs outputs;
  outputs.Add("--state", stateFile, false);
  outputs.Add("--trace", options.traceFile);
  outputs.Add("--json", options.jsonFile);
  outputs.Add("--report", options.reportFile);
  CheckOutputFolder("--dump-registers", options.dumpDir);
  auto board = std::make_unique<sim::Board>();
  sim::InstallDevices(*board, setup);
  // A state file that does not exist yet is no error: the boot starts without kept state, and the
  // file is written at the end.
  if (!stateFile.empty() && FileExists(stateFile)) {
    const std::vector<uint8_t> bytes = ReadFileBytes(stateFile);
    board->LoadKept(ParseState(std::string(bytes.begin(), bytes.end()), stateFile));
  }
  // Comes after LoadKept, so that a preset is applied on top of the loaded state and not
  // overwritten by it.
  board->ApplyPresets(setup.presets);
  board->SetResetAt(options.resetAt);

  // The report writers receive the board and not the options, so warnings about the options have
  // to travel on the board.
  for (const std::string& warning : IgnoredParams(boardOptions, records.params)) {
    board->warnings.push_back(warning);
  }

  const sim::RunResult run = sim::RunBoot(*board, records, boardOptions.engine);
  // Only a resume that restored an image this board could have saved is compared with the slots;
  // for any other the stop names the missing image.
  if (options.bootMode == kBootResume && SavedImageProblem(*board).empty() &&
      BootStages(*board, records).ranks) {
    if (auto mismatch = ResumeMismatch(setup, records.config)) board->warnings.push_back(*mismatch);
  }
  // Accesses count from 0, so a boot of 1200 accesses has numbers 0 to 1199, and --reset-at 1200
  // ends here with the warning.
  if (options.resetAt >= 0 && !board->resetInjected) {
    const std::string warning =
        fmt::format("--reset-at {}: the boot ended after {} accesses; no reset was injected",
                    options.resetAt, board->accessCount);
    board->warnings.push_back(warning);
    std::cerr << "meminit: warning: " << warning << "\n";
  }

  // Written whatever the outcome, a fatal stop or a reset included, so the next run with this file
  // starts from what this boot left.
  if (outputs.Has("--state")) outputs.Write("--state", SerializeState(board->SaveKept()));
  if (outputs.Has("--trace")) sim::WriteTrace(outputs.Stream("--trace"), board->trace);
  if (outputs.Has("--json")) {
    outputs.Write("--json", BootJson(*board, records, run, slotFiles).dump(2) + "\n");
  }
  if (outputs.Has("--report")) {
    outputs.Write("--report", BootHtmlReport(*board, records, run, slotFiles));
  }
  // The dumps join the same Outputs object, so they must be added before Commit.
  if (!options.dumpDir.empty()) {
    AddRegisterDumps(outputs, options.dumpDir, RegisterImageOf(*board));
  }
  outputs.Text(BootSummary(*board, records, run, slotFiles));
  // Must stay last: an exception from any writer above skips it.
  outputs.Commit();
  return ExitCodeFor(run.outcome);
}

}  // namespace

void AddRunCommand(CLI::App& app, std::function<int()>& action) {
  // Shared ownership is needed because CLI11 fills these fields during parsing, after this
  // function has returned; the callback's copy keeps them alive until then, and the action's copy
  // until Run reads them.
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand("run", "Run one boot of the module on the simulated board");
  BoardOptions& board = options->board;
  board.AddSlots(*run,
                 "SPD dump for slot N (0 to 3), as N=FILE; repeatable. Without any, the built-in "
                 "board: two single-rank DDR2 SO-DIMMs in slots 0 and 2");
  run->add_option("--boot-mode", options->bootMode, "Boot mode byte (1 = resume)")
      ->option_text("N=0")
      ->check(CLI::Range(0, 255));
  board.AddParams(*run,
                  "Caller parameter: upperReserveMb=N, lowerReserveMb=N or pciHoleMb=N. The "
                  "reserves count only with pciHoleMb not 0: with pciHoleMb 0 the module uses its "
                  "default map (a 1024 MiB window, reserves of 0 and 1 MiB) and says so");
  board.AddPresets(*run,
                   "Preset a register before the boot, REG=VALUE: MC+0xC00=0x2, HB+0xE3=0x80, "
                   "D31F0+0xA2=0x04, CMOS+0x85=0x22 (the digits written give the width)");
  board.AddState(*run,
                 "Load the state that survives resets from FILE (when it exists) and write it "
                 "back after the boot");
  AddOutputOption(*run, "--trace", options->traceFile,
                  "Write the access trace to FILE ('-' for stdout)");
  AddOutputOption(*run, "--json", options->jsonFile,
                  "Write the result as JSON to FILE ('-' for stdout)");
  AddOutputOption(*run, "--report", options->reportFile,
                  "Write a self-contained HTML report of the boot to FILE ('-' for stdout)");
  run->add_option("--dump-registers", options->dumpDir,
                  "Write the final host-bridge and device 31 function 0 configuration spaces "
                  "(lspci -xxxx style), controller window and CMOS (xxd style) into DIR as "
                  "hb.txt, d31f0.txt, mc.txt and cmos.txt, the dumps `meminit inspect` reads")
      ->option_text("DIR");
  run->add_flag("--ignore-resets", options->ignoreResets,
                "Let a write to the reset port go by, so that the module's reset paths return");
  board.AddEngine(*run);
  // The bounds are int64_t to match resetAt; the upper one, 1 << 40, does not fit in 32 bits.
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
  // Parsing only stores the action; the boot starts when the caller invokes it. `action` is
  // captured by reference, so the caller's object must outlive parsing, while `options` is
  // captured by value.
  run->callback([options, &action] { action = [options] { return Run(*options); }; });
}

}  // namespace tools
