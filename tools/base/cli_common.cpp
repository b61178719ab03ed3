#include "tools/base/cli_common.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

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

const char* ExitCodeMeaning(int code) {
  for (const ExitCodeRow& row : ExitCodeTable) {
    if (row.code == code) return row.meaning;
  }
  return nullptr;
}

std::string ExitStatusHelp(std::initializer_list<std::pair<int, const char*>> own) {
  std::string out = "Exit status (the same table for every meminit command):\n";
  for (const auto& [code, meaning] : own) out += fmt::format("  {:>2}  {}\n", code, meaning);
  for (int code : {kExitUsage, kExitDataError, kExitNoInput, kExitCantCreate, kExitIoError}) {
    out += fmt::format("  {:>2}  {}\n", code, ExitCodeMeaning(code));
  }
  return out;
}

uint64_t ParseNumber(const std::string& text, uint64_t max, const std::string& what) {
  std::string_view digits = text;
  const bool hex = StripHexPrefix(digits);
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
  if (!value) throw ToolError(kExitUsage, fmt::format("{}: {} is above {}", what, text, max));
  return *value;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw ToolError(kExitNoInput, fmt::format("{}: {}", path, std::strerror(errno)));
  }
  if (!S_ISREG(info.st_mode)) {
    throw ToolError(kExitNoInput, fmt::format("{}: not a regular file", path));
  }
  constexpr off_t kLargest = 1 << 20;
  if (info.st_size > kLargest) {
    throw ToolError(kExitDataError, fmt::format("{}: {} bytes is too large", path, info.st_size));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(kExitNoInput, fmt::format("{}: cannot be read", path));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) throw ToolError(kExitNoInput, fmt::format("{}: read error", path));
  return bytes;
}

}  // namespace tools
