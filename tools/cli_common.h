// What the meminit subcommands share: exit codes, the errors that map to them, and the parsers of
// option values.
#ifndef MEMINIT_TOOLS_CLI_COMMON_H_
#define MEMINIT_TOOLS_CLI_COMMON_H_

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/setup.h"

namespace tools {

// Exit codes, stable: scripts rely on them.
enum ExitCode : int {
  kExitReturned = 0,
  kExitFatal = 2,
  kExitNoMemory = 3,
  kExitReset = 4,
  kExitStopped = 5,
  kExitHang = 6,
  kExitFault = 7,  // the firmware engine's processor faulted
  kExitUsage = 64,
  kExitDataError = 65,
  kExitNoInput = 66,
  kExitCantCreate = 73,
};

// An error with the exit code it ends the command with; the message is one line.
struct ToolError : std::runtime_error {
  ToolError(int code, const std::string& message) : std::runtime_error(message), exitCode(code) {}
  int exitCode;
};

// "REG=VALUE" in the register notation. The width is that of the digits written: up to two
// hex digits set a byte, up to four a 16-bit register, more a 32-bit one.
sim::PresetRegister ParsePreset(const std::string& text);
// The board of `--slot N=FILE` options (N from 0 to 3, each slot at most once), or the built-in
// board when there are none.
sim::BoardSetup SetupFromSlots(const std::vector<std::string>& slots);
// A number in decimal or 0x hex that fits `max`.
uint64_t ParseNumber(const std::string& text, uint64_t max, const std::string& what);

// Reads a whole file; ToolError(66) when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Writes a file by writing beside it and renaming over it; ToolError(73) on failure.
void WriteFileAtomically(const std::string& path, const std::string& contents);

}  // namespace tools

#endif  // MEMINIT_TOOLS_CLI_COMMON_H_
