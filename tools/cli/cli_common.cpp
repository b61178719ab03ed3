/*
 * Turns the text of command-line options into checked values and reports refusals as a ToolError,
 * whose code picks the exit status. A command's slots pass through SetupFromSlots, which checks
 * them and loads their files; SlotFiles reads the same list without checks, so it relies on that
 * call having succeeded. ParsePreset splits its text and leaves the number to ParseNumber. The
 * functions keep no state between calls; the help text draws on a constant table of exit codes.
 */
#include "tools/cli/cli_common.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "sim/firmware_engine.h"
#include "tools/cli/hex_text.h"
#include "tools/spd/spd_file.h"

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
    {kExitCantCreate,    "an output cannot be written"},
};
// clang-format on

}  // namespace

// default_str changes only the help text: without the option, `engine` keeps the value the caller
// gave it. The parser writes through the reference, so `engine` must outlive the parse.
void AddEngineOption(CLI::App& command, sim::Engine& engine) {
  command
      .add_option("--engine", engine,
                  "Which build of the module boots: host (compiled for this machine) or firmware "
                  "(the flat firmware image on an emulated i386 processor)")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, sim::Engine>{{"host", sim::Engine::kHost},
                                             {"firmware", sim::Engine::kFirmware}},
          CLI::ignore_case))
      ->option_text("host|firmware")
      ->default_str("host");
}

void RequireEngine(sim::Engine engine) {
  if (engine != sim::Engine::kFirmware) return;
  try {
    // Called for its exception alone; the result is dropped.
    sim::BuiltFirmwareImage();
  } catch (const std::exception& e) {
    throw ToolError(kExitNoInput, fmt::format("the firmware image cannot be booted: {} (set "
                                              "MEMINIT_FIRMWARE_IMAGE to the image's .bin)",
                                              e.what()));
  }
}

const char* ExitCodeMeaning(int code) {
  for (const ExitCodeRow& row : ExitCodeTable) {
    if (row.code == code) return row.meaning;
  }
  return nullptr;
}

std::string ExitStatusHelp(std::initializer_list<std::pair<int, const char*>> own) {
  std::string out = "Exit status (the same table for every meminit command):\n";
  for (const auto& [code, meaning] : own) out += fmt::format("  {:>2}  {}\n", code, meaning);
  // A code listed here needs a row in the table: otherwise its meaning is a null pointer handed to
  // the formatter.
  for (int code : {kExitUsage, kExitDataError, kExitNoInput, kExitCantCreate}) {
    out += fmt::format("  {:>2}  {}\n", code, ExitCodeMeaning(code));
  }
  return out;
}

uint64_t ParseNumber(const std::string& text, uint64_t max, const std::string& what) {
  std::string_view digits = text;
  const bool hex = StripHexPrefix(digits);
  // At most 16 digits, leading zeros included, which keeps hex within 64 bits; a sign, a space or
  // an empty decimal fails here as not a number.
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
      // Tests before multiplying, so the product cannot overflow. With max 255, '256' reaches
      // value 25 and digit 6: (255 - 6) / 10 is 24, and 25 is above it. For '255' the limit is 25,
      // which passes.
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

sim::PresetRegister ParsePreset(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    throw ToolError(kExitUsage, fmt::format("--set {}: expected REG=VALUE", text));
  }
  const std::string reg = text.substr(0, eq);
  const std::string value = text.substr(eq + 1);
  const auto parsed = sim::ParseRegisterName(reg);
  if (!parsed) {
    throw ToolError(kExitUsage, fmt::format("--set {}: unknown register '{}' (use {})", text, reg,
                                            sim::RegisterNotationForms()));
  }
  const uint64_t number = ParseNumber(value, 0xFFFFFFFFu, "--set " + text);
  std::string_view written = value;
  const bool hex = StripHexPrefix(written);
  const size_t digits = written.size();
  // Hex takes its width from the digits written, decimal from the value: 0x0010 is 2 bytes wide,
  // 0x10 and 16 are 1, 256 is 2. Leading zeros in hex thus choose a wider write.
  int width = hex ? (digits <= 2   ? 1
                     : digits <= 4 ? 2
                                   : 4)
                  : (number <= 0xFF     ? 1
                     : number <= 0xFFFF ? 2
                                        : 4);
  if (parsed->space == sim::Space::kCmos) {
    if (number > 0xFF) throw ToolError(kExitUsage, fmt::format("--set {}: a CMOS byte", text));
    // A CMOS register is one byte however it was written, so 0x0010 gets width 1 here.
    width = 1;
  }
  return sim::PresetRegister{parsed->space, parsed->address, width, static_cast<uint32_t>(number)};
}

sim::BoardSetup SetupFromSlots(const std::vector<std::string>& slots) {
  if (slots.empty()) return sim::DefaultBoardSetup();
  // Starts from a setup of its own and not from the built-in board, so slots left out do not get
  // the built-in modules.
  sim::BoardSetup setup;
  for (const std::string& slot : slots) {
    // The length is tested first, so reading slot[0] and slot[1] stays in range; '0=' is refused
    // for lack of a file name.
    if (slot.size() < 3 || slot[1] != '=' || slot[0] < '0' || slot[0] > '3') {
      throw ToolError(kExitUsage,
                      fmt::format("--slot {}: expected N=FILE with N from 0 to 3", slot));
    }
    const int n = slot[0] - '0';
    if (setup.spd[n]) {
      throw ToolError(kExitUsage, fmt::format("--slot {}: slot {} given twice", slot, n));
    }
    setup.spd[n] = LoadSpdFile(slot.substr(2));
  }
  return setup;
}

std::array<std::string, kSlots> SlotFiles(const std::vector<std::string>& slots) {
  std::array<std::string, kSlots> files;
  if (slots.empty()) {
    const sim::BoardSetup builtIn = sim::DefaultBoardSetup();
    for (int d = 0; d < kSlots; ++d) {
      if (builtIn.spd[d]) files[d] = "the built-in module";
    }
  }
  // '2=a.bin' sets files[2] to 'a.bin'; text that SetupFromSlots would refuse could index outside
  // the array.
  for (const std::string& slot : slots) files[slot[0] - '0'] = slot.substr(2);
  return files;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw ToolError(kExitNoInput, fmt::format("{}: {}", path, std::strerror(errno)));
  }
  // Refused before opening: opening a pipe could block, and its reported size would not bound what
  // is read.
  if (!S_ISREG(info.st_mode)) {
    throw ToolError(kExitNoInput, fmt::format("{}: not a regular file", path));
  }
  // The limit is inclusive: exactly 1048576 bytes still pass.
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

// The temporary file sits in the same folder, so the rename stays within one file system and
// replaces the old contents in one step.
void WriteFileAtomically(const std::string& path, const std::string& contents) {
  const std::string temporary = path + ".tmp";
  {
    // The inner scope closes this stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << contents;
    // Pushes buffered bytes out so that a failed write shows in the stream state tested next.
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      throw ToolError(kExitCantCreate, fmt::format("{}: cannot be written", temporary));
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved first, because remove can change errno.
    const std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    throw ToolError(kExitCantCreate, fmt::format("{}: {}", path, reason));
  }
}

}  // namespace tools
