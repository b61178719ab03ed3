// What the meminit subcommands share: exit codes, the errors that map to them, and the parsers of
// option values.
#ifndef MEMINIT_TOOLS_CLI_CLI_COMMON_H_
#define MEMINIT_TOOLS_CLI_CLI_COMMON_H_

#include <stdint.h>

#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/meminit.h"
#include "sim/board.h"
#include "sim/harness.h"
#include "sim/setup.h"

namespace tools {

// Exit codes of every command, stable: scripts rely on them. One code means one thing whatever
// the command: 0 and 1 are the answer of a command that checks something, 2 to 7 how the boot of
// `run` ended, 64 and up the errors of any command (the sysexits.h numbers).
enum ExitCode : int {
  kExitOk = 0,              // the boot returned, the modules are accepted, the traces are the same,
                            // every reset recovered, the sweep ran
  kExitNegative = 1,        // spd check refuses, trace diff differs, check-resets finds a failure
  kExitFatal = 2,           // run: fatal stop (a code on ports 0x80/0x81)
  kExitNoMemory = 3,        // run: no DIMM answered
  kExitReset = 4,           // run: the boot ended in a reset
  kExitStopped = 5,         // run: halted without a fatal code
  kExitHang = 6,            // run: a poll that can never end
  kExitFault = 7,           // run --engine firmware: the emulated processor faulted
  kExitNothingToCheck = 8,  // check-resets: the uninterrupted boot itself does not complete
  kExitUsage = 64,          // bad usage: an option, its value, or a combination
  kExitDataError = 65,      // an input file's contents are not what the option takes
  kExitNoInput = 66,        // an input file cannot be read
  kExitCantCreate = 73,     // an output cannot be written
  // The names commands use for 0 and 1.
  kExitReturned = kExitOk,
  kExitRefused = kExitNegative,
  kExitDifferent = kExitNegative,
  kExitNotRecovered = kExitNegative,
};

// What a code means, one line, for `--help` and messages; nullptr for a code no command uses.
const char* ExitCodeMeaning(int code);
// The "Exit status: ..." footer of a command's --help: its own meanings of the codes in `own`
// (as "0 the same"), then the error codes 64, 65, 66 and 73 every command shares.
std::string ExitStatusHelp(std::initializer_list<std::pair<int, const char*>> own);

// An error with the exit code it ends the command with; the message is one line.
struct ToolError : std::runtime_error {
  ToolError(int code, const std::string& message) : std::runtime_error(message), exitCode(code) {}
  int exitCode;
};

// Adds `--engine host|firmware` to a command: which build of the module boots (the host build, or
// the shipped firmware image on the emulated processor).
void AddEngineOption(CLI::App& command, sim::Engine& engine);
// Makes sure the firmware image can be booted before anything runs; ToolError(66) when not.
void RequireEngine(sim::Engine engine);

// "REG=VALUE" in the register notation. The width is that of the digits written: up to two
// hex digits set a byte, up to four a 16-bit register, more a 32-bit one.
sim::PresetRegister ParsePreset(const std::string& text);
// The board of `--slot N=FILE` options (N from 0 to 3, each slot at most once), or the built-in
// board when there are none.
sim::BoardSetup SetupFromSlots(const std::vector<std::string>& slots);
// What each slot's module of those options came from (the file, or the built-in board's module);
// empty for an empty slot. For options SetupFromSlots accepted.
std::array<std::string, kSlots> SlotFiles(const std::vector<std::string>& slots);
// A number in decimal or 0x hex that fits `max`.
uint64_t ParseNumber(const std::string& text, uint64_t max, const std::string& what);

// Reads a whole file; ToolError(66) when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Writes a file by writing beside it and renaming over it; ToolError(73) on failure.
void WriteFileAtomically(const std::string& path, const std::string& contents);

}  // namespace tools

#endif  // MEMINIT_TOOLS_CLI_CLI_COMMON_H_
