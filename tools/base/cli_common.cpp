/*
 * Turns exit codes into help text, parses numbers from option values, and checks and reads input
 * files. Failures leave as a ToolError that carries both the message and the exit code, so callers
 * need no error returns. Bad numbers give kExitUsage, files that cannot be read give kExitNoInput,
 * and files over the size limit give kExitDataError. Both file functions share one check for
 * folders and other non-regular files, so they refuse them with the same words.
 */
#include "tools/base/cli_common.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/base/hex_text.h"

namespace tools {

namespace {

struct ExitCodeRow {
  int code;
  const char* meaning;
};

// clang-format off
constexpr ExitCodeRow ExitCodeTable[] = {
    // code              meaning
    {kExitOk,            "success: the boot returned, the modules are accepted, the traces are the same, every reset recovered, the sweep ran"},
    {kExitNegative,      "the answer is no: spd check refuses the modules, trace diff finds a difference, check-resets finds a reset that does not recover"},
    {kExitFatal,         "run: the module stopped with a fatal code"},
    {kExitNoMemory,      "run: no DIMM answered (beep and halt)"},
    {kExitReset,         "run: the boot ended in a reset"},
    {kExitStopped,       "run: the module halted without a fatal code"},
    {kExitHang,          "run: a poll that can never end"},
    {kExitFault,         "run: the firmware image faulted on the emulated processor"},
    {kExitNothingToCheck, "check-resets: nothing to check, the uninterrupted boot itself does not complete"},
    {kExitUsage,         "bad usage"},
    {kExitDataError,     "bad input data"},
    {kExitNoInput,       "an input file cannot be read"},
    {kExitCantCreate,    "an output cannot be created"},
    {kExitIoError,       "an output could not be written to the end (write error, disk full)"},
};
// clang-format on

}  // namespace

// Looks the code up by value, so names that share a number, such as kExitOk and kExitReturned, get
// the same row.
const char* ExitCodeMeaning(int code) {
  for (const ExitCodeRow& row : ExitCodeTable) {
    if (row.code == code) return row.meaning;
  }
  return nullptr;
}

// The command's own rows come first, in the order given. The shared codes take their text from
// ExitCodeTable, so a code added to this list needs a row there too.
std::string ExitStatusHelp(std::initializer_list<std::pair<int, const char*>> own) {
  std::string out = "Exit status (the same table for every meminit command):\n";
  for (const auto& [code, meaning] : own) out += fmt::format("  {:>2}  {}\n", code, meaning);
  for (int code : {kExitUsage, kExitDataError, kExitNoInput, kExitCantCreate, kExitIoError}) {
    out += fmt::format("  {:>2}  {}\n", code, ExitCodeMeaning(code));
  }
  return out;
}

// The prefix selects the base: "0x10" gives 16 and "10" gives ten. `what` opens the error message,
// so the user sees which value was refused.
uint64_t ParseNumber(const std::string& text, uint64_t max, const std::string& what) {
  std::string_view digits = text;
  const bool hex = StripHexPrefix(digits);
  // The limit of 16 digits applies to both bases after the prefix is removed, and leading zeros
  // count towards it.
  const bool wellFormed =
      digits.size() <= 16 &&
      (hex ? AllHexDigits(digits)
           : !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos);
  if (!wellFormed) throw ToolError(kExitUsage, fmt::format("{}: '{}' is not a number", what, text));
  std::optional<uint64_t> value;
  if (hex) {
    value = ParseHexDigits(digits, max);
  } else {
    value = 0;
    for (char c : digits) {
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      if (*value > (max - digit) / 10) {
        value.reset();
        break;
      }
      *value = *value * 10 + digit;
    }
  }
  // The form was checked above, so an empty value here means the number was too large, not badly
  // written.
  if (!value) throw ToolError(kExitUsage, fmt::format("{}: {} is above {}", what, text, max));
  return *value;
}

namespace {

// Takes a finished stat result, so it serves a path and an open descriptor alike. The folder test
// comes first to give folders their own message.
void RequireRegular(const std::string& path, const struct stat& info) {
  if (S_ISDIR(info.st_mode)) throw ToolError(kExitNoInput, fmt::format("{}: is a folder", path));
  if (!S_ISREG(info.st_mode)) {
    throw ToolError(kExitNoInput, fmt::format("{}: not a regular file", path));
  }
}

}  // namespace

// stat follows symbolic links, so a link to a regular file passes.
void RequireRegularFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw ToolError(kExitNoInput, fmt::format("{}: {}", path, std::strerror(errno)));
  }
  RequireRegular(path, info);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t largest) {
  // Read with the system calls, so that a failing read names the file and the system's reason
  // (a stream would throw its own words, or stop silently).
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ToolError(kExitNoInput, fmt::format("{}: {}", path, std::strerror(errno)));
  // Closes the descriptor on every way out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks about the open descriptor, not the path, so the check concerns the same file that is read
  // even if the path is replaced meanwhile.
  if (fstat(fd, &info) != 0) {
    throw ToolError(kExitNoInput, fmt::format("{}: {}", path, std::strerror(errno)));
  }
  RequireRegular(path, info);
  const auto tooLarge = [&](uint64_t size) {
    return ToolError(kExitDataError, fmt::format("{}: {} bytes is too large", path, size));
  };
  // Refuses by the reported size before anything is read; a file of exactly `largest` bytes
  // passes.
  if (static_cast<uint64_t>(info.st_size) > largest) throw tooLarge(info.st_size);
  std::vector<uint8_t> bytes;
  uint8_t buffer[1 << 16];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any data arrived; that is no error, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw ToolError(kExitNoInput, fmt::format("{}: {}", path, std::strerror(errno)));
    }
    if (n == 0) break;
    // A file that grows while it is read (or a proc file whose size says 0) is bounded too.
    if (bytes.size() + static_cast<size_t>(n) > largest) throw tooLarge(bytes.size() + n);
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

}  // namespace tools
