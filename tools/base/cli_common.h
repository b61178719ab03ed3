// What the meminit subcommands share: exit codes, the errors that map to them, numbers in option
// values, and whole-file reads (the options themselves are in shared_options.h).
#ifndef MEMINIT_TOOLS_BASE_CLI_COMMON_H_
#define MEMINIT_TOOLS_BASE_CLI_COMMON_H_

#include <stdint.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
  kExitCantCreate = 73,     // an output cannot be created (checked before the work)
  kExitIoError = 74,        // an output could not be written to the end (a full disk, a write
                            // error): the outputs renamed into place are left as they were
  // The names commands use for 0 and 1.
  kExitReturned = kExitOk,
  kExitRefused = kExitNegative,
  kExitDifferent = kExitNegative,
  kExitNotRecovered = kExitNegative,
};

// What a code means, one line, for `--help` and messages; nullptr for a code no command uses.
const char* ExitCodeMeaning(int code);
// The "Exit status: ..." footer of a command's --help: its own meanings of the codes in `own`
// (as "0 the same"), then the error codes 64, 65, 66, 73 and 74 every command shares.
std::string ExitStatusHelp(std::initializer_list<std::pair<int, const char*>> own);

// An error with the exit code it ends the command with; the message is one line.
struct ToolError : std::runtime_error {
  ToolError(int code, const std::string& message) : std::runtime_error(message), exitCode(code) {}
  int exitCode;
};

// A number in decimal or 0x hex that fits `max`.
uint64_t ParseNumber(const std::string& text, uint64_t max, const std::string& what);

// Refuses (66, naming the file and the reason) a path that is no regular file: missing, a
// folder, a device. For readers that stream a file instead of reading it whole.
void RequireRegularFile(const std::string& path);
// Reads a whole regular file of at most `largest` bytes; ToolError(66) naming the file and the
// system's reason when it cannot be read (a folder, a device, a read error), 65 when it is larger.
std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t largest = size_t{1} << 20);

}  // namespace tools

#endif  // MEMINIT_TOOLS_BASE_CLI_COMMON_H_
