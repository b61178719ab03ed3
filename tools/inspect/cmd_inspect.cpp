/*
 * Adds the `inspect` subcommand and carries it out: register dumps are loaded into one register
 * image, decoded into a view, compared with a simulated boot when DIMMs are given, and written as
 * text, JSON or HTML. One table of dump inputs drives the options, the folder lookup, the count of
 * standard-input uses and the loading. Conflicting arguments are refused first, then the SPD dumps
 * are read, the outputs registered and the register dumps loaded. The outputs are committed last,
 * once each has been rendered.
 */
#include "tools/inspect/cmd_inspect.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <optional>

#include "tools/base/cli_common.h"
#include "tools/base/outputs.h"
#include "tools/cli/shared_options.h"
#include "tools/decode/compare.h"
#include "tools/decode/inspect_view.h"
#include "tools/formats/register_dump.h"
#include "tools/report/inspect_html_report.h"

namespace tools {

namespace {

struct InspectOptions {
  // An empty string means the option was not given; the code below tests for that throughout.
  std::string hb, mc, d31f0, cmos, dir;
  BoardOptions board;  // --slot
  std::string jsonFile, reportFile;
};

// The register dumps inspect reads: the option, the file `--dir` finds it in, what it holds.
struct DumpInput {
  const char* option;
  // A pointer to member, so that one row serves both the object the parser fills and the copy
  // Inspect works on, as `o.*input.path`.
  std::string InspectOptions::*path;
  const char* inFolder;
  DumpKind kind;
  const char* help;
};

// clang-format off
constexpr DumpInput kDumpInputs[] = {
    {"--hb",    &InspectOptions::hb,    kHbDumpName,    DumpKind::kHostBridge,
     "Host bridge configuration space, as `lspci -xxxx -s 00:00.0` prints it (256 or 4096 bytes; "
     "any hex-dump form or raw bytes; '-' for standard input)"},
    {"--mc",    &InspectOptions::mc,    kMcDumpName,    DumpKind::kMcWindow,
     "Controller window (4 KiB at the MCHBAR base) as xxd, hexdump -C or raw bytes"},
    {"--d31f0", &InspectOptions::d31f0, kD31f0DumpName, DumpKind::kD31f0,
     "Device 31 function 0's configuration space, as `lspci -xxxx -s 00:1f.0` prints it"},
    {"--cmos",  &InspectOptions::cmos,  kCmosDumpName,  DumpKind::kCmos,
     "CMOS: the 16 saved-image bytes, or the 256-byte bank by index"},
};
// clang-format on

bool IsFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts; a folder, a pipe or a missing
  // path does not.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Takes its options by value because the --dir lookup fills in paths; the parsed set held by the
// callback stays unchanged.
int Inspect(InspectOptions o) {
  if (!o.dir.empty()) {
    struct stat info {};
    if (stat(o.dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      throw ToolError(kExitNoInput, fmt::format("--dir {}: not a folder", o.dir));
    }
    // Files named on the command line win over the folder's.
    for (const DumpInput& input : kDumpInputs) {
      const std::string path = o.dir + "/" + input.inFolder;
      if ((o.*input.path).empty() && IsFile(path)) o.*input.path = path;
    }
  }
  // Tested after the folder lookup, since the folder may be what supplies either file. The other
  // two dumps do not suffice alone.
  if (o.hb.empty() && o.mc.empty()) {
    throw ToolError(kExitUsage,
                    "inspect: give at least --hb or --mc (or --dir with hb.txt or "
                    "mc.txt)");
  }
  // Two empty names are no conflict, but '-' given for both is one.
  if (!o.jsonFile.empty() && o.jsonFile == o.reportFile) {
    throw ToolError(kExitUsage, "inspect: --json and --report cannot both go to " + o.jsonFile);
  }
  // Standard input can be consumed once, so its uses are counted over dumps and slots together. A
  // slot counts when it is one character followed by "=-", such as "2=-".
  int stdinUses = 0;
  for (const DumpInput& input : kDumpInputs) stdinUses += o.*input.path == "-";
  for (const std::string& slot : o.board.slots)
    stdinUses += slot.size() == 3 && slot.substr(1) == "=-";
  if (stdinUses > 1) throw ToolError(kExitUsage, "inspect: only one input can be '-'");

  // The SPD dumps are read before anything is decoded, so that a bad one is refused first.
  std::optional<sim::BoardSetup> modules;
  if (!o.board.slots.empty()) modules = o.board.Setup();

  // Outputs are checked before the work, as every command does.
  Outputs outputs;
  outputs.Add("--json", o.jsonFile);
  outputs.Add("--report", o.reportFile);

  // The dumps share one image, so the view can draw on several of them; inputs with an empty path
  // are skipped.
  RegisterImage regs;
  for (const DumpInput& input : kDumpInputs) {
    if (!(o.*input.path).empty()) LoadRegisterDump(input.kind, o.*input.path, regs);
  }
  const InspectView view = BuildInspectView(regs, {o.hb, o.mc, o.d31f0, o.cmos});

  std::optional<Comparison> comparison;
  if (modules) comparison = CompareWithMeminit(view, modules->spd);

  if (outputs.Has("--json")) {
    nlohmann::ordered_json j = InspectJson(view);
    // The key is present in either case, null without --slot, so a reader of the JSON need not
    // test for it.
    j["comparison"] = comparison ? ComparisonJson(*comparison) : nlohmann::ordered_json(nullptr);
    outputs.Write("--json", j.dump(2) + "\n");
  }
  if (outputs.Has("--report")) {
    outputs.Write("--report",
                  InspectHtmlReport(view, modules ? modules->spd : decltype(sim::BoardSetup::spd){},
                                    comparison));
  }
  outputs.Text(InspectSummary(view) + (comparison ? ComparisonSummary(*comparison) : ""));
  // An exception from loading, decoding or rendering leaves the function before this point.
  outputs.Commit();
  // A disagreement is a result and not an error: the outputs are already committed when the
  // differing status is returned.
  if (comparison) return comparison->Agree() ? kExitOk : kExitDifferent;
  return kExitOk;
}

}  // namespace

void AddInspectCommand(CLI::App& app, std::function<int()>& action) {
  // The parser writes into these strings after this function has returned, so they live on the
  // heap; the callback's copy of the pointer keeps them alive.
  auto options = std::make_shared<InspectOptions>();
  CLI::App* cmd = app.add_subcommand(
      "inspect", "Decode a real board's register dumps as a simulated boot's registers");
  for (const DumpInput& input : kDumpInputs) {
    cmd->add_option(input.option, (*options).*input.path, input.help)->option_text("FILE|-");
  }
  cmd->add_option("--dir", options->dir,
                  "Read hb.txt, mc.txt, d31f0.txt and cmos.txt from DIR where present (the names "
                  "`run --dump-registers` writes)")
      ->option_text("DIR");
  options->board.AddSlots(
      *cmd,
      "SPD dump of the DIMM in slot N (0 to 3), as N=FILE (raw EEPROM as under "
      "/sys/bus/i2c/devices/*/eeprom, i2cdump output, ...); repeatable. Boots these DIMMs on the "
      "simulated board like the dumped one and lists every field where the two differ");
  AddOutputOption(*cmd, "--json", options->jsonFile,
                  "Write the decoded registers as JSON to FILE ('-' for stdout)");
  AddOutputOption(*cmd, "--report", options->reportFile,
                  "Write an HTML page of the boot report's sections the dumps can fill to FILE "
                  "('-' for stdout)");
  cmd->footer(ExitStatusHelp({{kExitOk, "the dumps were decoded (with --slot: and meminit agrees)"},
                              {kExitDifferent, "with --slot: the board and meminit differ"}}));
  // The callback runs during parsing and just stores the work in `action`, which the caller runs
  // afterwards. `action` is held by reference and must outlive the parse.
  cmd->callback([options, &action] { action = [options] { return Inspect(*options); }; });
}

}  // namespace tools
