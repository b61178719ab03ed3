// The options several commands take, each registered by one function here and turned into what
// the command works on here: the board (--slot, --set, --param, --state, --engine), the outputs
// (--json, --report, ... as FILE|-) and the worker count (-j). A command gives each option the
// help text that says what it means there, and registers it where its --help lists it.
#ifndef MEMINIT_TOOLS_CLI_SHARED_OPTIONS_H_
#define MEMINIT_TOOLS_CLI_SHARED_OPTIONS_H_

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/meminit.h"
#include "sim/harness.h"
#include "sim/setup.h"

namespace tools {

// The simulated board a command boots, as its options describe it. The Add functions return the
// option so that a command whose positionals follow can keep it to one value per use
// (`allow_extra_args(false)`); elsewhere `--set A B` presets both.
struct BoardOptions {
  std::vector<std::string> slots;    // --slot N=FILE
  std::vector<std::string> presets;  // --set REG=VALUE
  std::vector<std::string> params;   // --param NAME=N
  std::string stateFile;             // --state FILE
  sim::Engine engine = sim::Engine::kHost;

  CLI::Option* AddSlots(CLI::App& command, const std::string& help);
  CLI::Option* AddPresets(CLI::App& command, const std::string& help);
  CLI::Option* AddParams(CLI::App& command, const std::string& help);
  CLI::Option* AddState(CLI::App& command, const std::string& help);
  // `--engine host|firmware`: which build of the module boots (the host build, or the shipped
  // firmware image on the emulated processor).
  CLI::Option* AddEngine(CLI::App& command);

  // The board of the --slot options (the built-in board when there are none) with the --set
  // presets; each refusal is a ToolError naming the option (64, or 65/66 for an SPD file).
  sim::BoardSetup Setup() const;
  std::vector<sim::PresetRegister> Presets() const;
  // `params` with the --param values set.
  void ApplyParams(MemoryInitParams& params) const;
  // What each slot's module came from (see SlotFiles below).
  std::array<std::string, kSlots> Files() const;
};

// "REG=VALUE" in the register notation. The width is that of the digits written: up to two
// hex digits set a byte, up to four a 16-bit register, more a 32-bit one.
sim::PresetRegister ParsePreset(const std::string& text);
// Each `--slot N=FILE` option in turn, checked (N from 0 to 3, each slot at most once) and handed
// to `each` before the next is looked at, so that the first bad option is the one refused; two
// modules from standard input (N=-) are refused (64) before any is read.
void ForEachSlot(const std::vector<std::string>& slots,
                 const std::function<void(int slot, const std::string& file)>& each);
// The board of `--slot N=FILE` options, or the built-in board when there are none.
sim::BoardSetup SetupFromSlots(const std::vector<std::string>& slots);
// What each slot's module of those options came from (the file, or the built-in board's module);
// empty for an empty slot. For options SetupFromSlots accepted.
std::array<std::string, kSlots> SlotFiles(const std::vector<std::string>& slots);

// Makes sure the firmware image can be booted before anything runs; ToolError(66) when not.
void RequireEngine(sim::Engine engine);

// The check of an option whose value is one of `choices` (any case), each turned into its
// number; a refusal names every value the option takes.
CLI::Validator OneOf(const std::vector<std::pair<std::string, int>>& choices);

// An output option, `NAME FILE|-` ('-' for standard output); the command adds its path to its
// Outputs before the work.
CLI::Option* AddOutputOption(CLI::App& command, const std::string& name, std::string& path,
                             const std::string& help);

// `-j,--jobs N` (1 to 4096; 0, the default, is every core).
CLI::Option* AddJobsOption(CLI::App& command, int& jobs, const std::string& help);
// The number of workers `-j` asks for: itself, or every core (at least one) for 0.
int WorkerCount(int jobs);

}  // namespace tools

#endif  // MEMINIT_TOOLS_CLI_SHARED_OPTIONS_H_
