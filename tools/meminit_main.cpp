// meminit: runs the DRAM initialisation module on a simulated board and explains its inputs.
#include <CLI/CLI.hpp>
#include <exception>
#include <functional>
#include <iostream>
#include <string>

#include "tools/base/cli_common.h"
#include "tools/base/outputs.h"
#include "tools/check_resets/cmd_check_resets.h"
#include "tools/inspect/cmd_inspect.h"
#include "tools/run/cmd_run.h"
#include "tools/spd/cmd_spd.h"
#include "tools/sweep/cmd_sweep.h"
#include "tools/trace/cmd_trace.h"

namespace {

// "meminit spd check": the deepest command the arguments chose, whose --help explains a usage
// error.
std::string CommandPath(const CLI::App& app) {
  // Follows the parsed subcommands down one level at a time, so "spd check" grows the path from
  // "meminit" to "meminit spd" to "meminit spd check". With several at one level the first one
  // counts.
  std::string path = "meminit";
  const CLI::App* at = &app;
  while (true) {
    const auto chosen = at->get_subcommands();
    if (chosen.empty()) return path;
    at = chosen.front();
    path += " " + at->get_name();
  }
}

int UsageError(const CLI::App& app, const std::string& message) {
  std::cerr << "meminit: " << message << "; see `" << CommandPath(app) << " --help`\n";
  return tools::kExitUsage;
}

}  // namespace

namespace {

int Main(int argc, char** argv) {
  CLI::App app{"meminit: the DDR2 memory initialisation module on a simulated board"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "meminit " MEMINIT_VERSION);
  app.footer(tools::ExitStatusHelp({{tools::kExitOk, "success (see each command's --help)"}}));
  std::function<int()> action;
  tools::AddRunCommand(app, action);
  tools::AddSweepCommand(app, action);
  tools::AddCheckResetsCommand(app, action);
  tools::AddTraceCommand(app, action);
  tools::AddSpdCommands(app, action);
  tools::AddInspectCommand(app, action);
  if (argc < 2) {
    std::cout << app.help();
    return tools::kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --version
    return UsageError(app, e.what());
  }
  try {
    return action ? action() : tools::kExitUsage;
  } catch (const tools::ToolError& e) {
    if (e.exitCode == tools::kExitUsage) return UsageError(app, e.what());
    std::cerr << "meminit: " << e.what() << "\n";
    return e.exitCode;
  } catch (const std::exception& e) {
    std::cerr << "meminit: " << e.what() << "\n";
    return tools::kExitDataError;
  }
}

}  // namespace

int main(int argc, char** argv) {
  tools::RouteStandardOutput();
  const int status = Main(argc, argv);
  // Whatever the command printed (its answer, --help, --version) must have reached standard
  // output: a script reading it would otherwise take a lost answer for a given one. An output the
  // command already reported as lost is not reported twice.
  const std::string lost = tools::CloseStandardOutput();
  if (lost.empty() || status == tools::kExitIoError) return status;
  std::cerr << "meminit: " << lost << "\n";
  return tools::kExitIoError;
}
