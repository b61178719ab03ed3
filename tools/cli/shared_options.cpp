/*
 * Registers the options that several commands share and turns their raw text into board setups,
 * register presets, parameters and worker counts. Registration only binds strings to the fields of
 * BoardOptions; CLI11 fills them during parsing, and the conversion methods must run after that.
 * Slot text goes through one checking loop before a module is loaded, and preset and parameter
 * text is split at its first '='. Bad values found in conversion are thrown as ToolError with the
 * option's text in the message, so the caller needs no checks of its own.
 */
#include "tools/cli/shared_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "sim/firmware_engine.h"
#include "tools/base/cli_common.h"
#include "tools/base/hex_text.h"
#include "tools/formats/spd_file.h"

namespace tools {

// CLI11 keeps a reference to the member, here and in the other Add functions, so this BoardOptions
// must stay at the same address until the command line has been parsed.
CLI::Option* BoardOptions::AddSlots(CLI::App& command, const std::string& help) {
  return command.add_option("--slot", slots, help)->option_text("N=FILE");
}

CLI::Option* BoardOptions::AddPresets(CLI::App& command, const std::string& help) {
  return command.add_option("--set", presets, help)->option_text("REG=VALUE");
}

CLI::Option* BoardOptions::AddParams(CLI::App& command, const std::string& help) {
  return command.add_option("--param", params, help)->option_text("NAME=N");
}

CLI::Option* BoardOptions::AddState(CLI::App& command, const std::string& help) {
  return command.add_option("--state", stateFile, help)->option_text("FILE");
}

// Builds the list of names once, for both the refusal and the help: two choices read "host or
// firmware", three read "a, b or c". The names in `choices` must be lower case, since only the
// typed value is lowered before the comparison.
CLI::Validator OneOf(const std::vector<std::pair<std::string, int>>& choices) {
  std::string names;
  for (size_t i = 0; i < choices.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i].first;
  }
  // Both captures are copies because the validator is kept by the option and outlives this call
  // and its arguments.
  return CLI::Validator(
      [choices, names](std::string& value) -> std::string {
        for (const auto& [name, number] : choices) {
          if (CLI::detail::to_lower(value) == name) {
            // Rewrites the typed text in place, so the later conversion sees a number. The rewrite
            // survives only when the validator is attached with transform(); check() works on a
            // copy.
            value = std::to_string(number);
            return "";
          }
        }
        return fmt::format("'{}' is not one of the values it takes: {}", value, names);
      },
      "", "one of " + names);
}

// The string given to default_str is only what the help shows. The real default is the initial
// value of `engine`, so the two have to be changed together.
CLI::Option* BoardOptions::AddEngine(CLI::App& command) {
  return command
      .add_option("--engine", engine,
                  "Which build of the module boots: host (compiled for this machine) or firmware "
                  "(the flat firmware image on an emulated i386 processor)")
      ->transform(OneOf({{"host", static_cast<int>(sim::Engine::kHost)},
                         {"firmware", static_cast<int>(sim::Engine::kFirmware)}}))
      ->type_name("host|firmware")
      ->option_text("host|firmware")
      ->default_str("host");
}

// Slot files are loaded before the presets are parsed, so a bad --slot is reported ahead of a bad
// --set. The presets are appended in command-line order, after those the setup already holds.
sim::BoardSetup BoardOptions::Setup() const {
  sim::BoardSetup setup = SetupFromSlots(slots);
  const std::vector<sim::PresetRegister> parsed = Presets();
  setup.presets.insert(setup.presets.end(), parsed.begin(), parsed.end());
  return setup;
}

std::vector<sim::PresetRegister> BoardOptions::Presets() const {
  std::vector<sim::PresetRegister> parsed;
  for (const std::string& preset : presets) parsed.push_back(ParsePreset(preset));
  return parsed;
}

// Values are applied in the order given, so a repeated name ends with its last value. Fields not
// named keep what the caller put in `out`.
void BoardOptions::ApplyParams(MemoryInitParams& out) const {
  for (const std::string& text : params) {
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    if (eq == std::string::npos) {
      throw ToolError(kExitUsage, "--param " + text + ": expected NAME=N");
    }
    const std::string value = text.substr(eq + 1);
    const std::string what = "--param " + text;
    if (name == "upperReserveMb") {
      // The limit passed to ParseNumber equals the field's range, so the narrowing cast loses
      // nothing; 65536 is refused instead of becoming 0.
      out.upperReserveMb = static_cast<uint16_t>(ParseNumber(value, 0xFFFF, what));
    } else if (name == "lowerReserveMb") {
      out.lowerReserveMb = static_cast<uint16_t>(ParseNumber(value, 0xFFFF, what));
    } else if (name == "pciHoleMb") {
      out.pciHoleMb = static_cast<uint32_t>(ParseNumber(value, 0xFFFFFFFFu, what));
    } else {
      throw ToolError(kExitUsage, fmt::format("--param {}: unknown parameter '{}' (upperReserveMb, "
                                              "lowerReserveMb, pciHoleMb)",
                                              text, name));
    }
  }
}

std::array<std::string, kSlots> BoardOptions::Files() const {
  return SlotFiles(slots);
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
  // A view into `value`, from which StripHexPrefix drops the 0x so that only the digits are
  // counted.
  std::string_view written = value;
  const bool hex = StripHexPrefix(written);
  const size_t digits = written.size();
  // Hex takes its width from the digits, leading zeros included, and decimal from the size of the
  // number: 0x00FF is a 2-byte write, 255 a 1-byte write and 256 a 2-byte write.
  int width = hex ? (digits <= 2   ? 1
                     : digits <= 4 ? 2
                                   : 4)
                  : (number <= 0xFF     ? 1
                     : number <= 0xFFFF ? 2
                                        : 4);
  // CMOS is written a byte at a time, so the width is forced to 1 even for 0x0010; the value
  // itself still has to fit a byte.
  if (parsed->space == sim::Space::kCmos) {
    if (number > 0xFF) throw ToolError(kExitUsage, fmt::format("--set {}: a CMOS byte", text));
    width = 1;
  }
  return sim::PresetRegister{parsed->space, parsed->address, width, static_cast<uint32_t>(number)};
}

void ForEachSlot(const std::vector<std::string>& slots,
                 const std::function<void(int slot, const std::string& file)>& each) {
  // Standard input can feed one module only; refused before any is read.
  const std::string* fromStdin = nullptr;
  for (const std::string& slot : slots) {
    // Matches exactly one character followed by "=-". The slot number is not judged here; the
    // second loop does that.
    if (slot.size() != 3 || slot.substr(1) != "=-") continue;
    if (fromStdin != nullptr) {
      throw ToolError(kExitUsage,
                      fmt::format("--slot {} and --slot {}: only one input can be standard "
                                  "input ('-')",
                                  *fromStdin, slot));
    }
    fromStdin = &slot;
  }
  std::array<bool, kSlots> given{};
  for (const std::string& slot : slots) {
    // The size test comes first so that the indexing stays inside the string, and it also refuses
    // "0=", which names no file. The digit test keeps `n` within 0 to 3 for the array below.
    if (slot.size() < 3 || slot[1] != '=' || slot[0] < '0' || slot[0] > '3') {
      throw ToolError(kExitUsage,
                      fmt::format("--slot {}: expected N=FILE with N from 0 to 3", slot));
    }
    const int n = slot[0] - '0';
    if (given[n])
      throw ToolError(kExitUsage, fmt::format("--slot {}: slot {} given twice", slot, n));
    given[n] = true;
    each(n, slot.substr(2));
  }
}

sim::BoardSetup SetupFromSlots(const std::vector<std::string>& slots) {
  // The built-in board is used only when no slot is given at all; one --slot is enough to leave
  // its modules out of the other slots too.
  if (slots.empty()) return sim::DefaultBoardSetup();
  sim::BoardSetup setup;
  ForEachSlot(slots,
              [&](int slot, const std::string& file) { setup.spd[slot] = LoadSpdFile(file); });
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
  // Indexes without checks, relying on ForEachSlot having accepted the same options: "3=a.bin"
  // puts "a.bin" in entry 3.
  for (const std::string& slot : slots) files[slot[0] - '0'] = slot.substr(2);
  return files;
}

void RequireEngine(sim::Engine engine) {
  if (engine != sim::Engine::kFirmware) return;
  try {
    // Called only to see whether it throws; the result is dropped. The host engine returned
    // earlier, so it needs no image.
    sim::BuiltFirmwareImage();
  } catch (const std::exception& e) {
    throw ToolError(kExitNoInput, fmt::format("the firmware image cannot be booted: {} (set "
                                              "MEMINIT_FIRMWARE_IMAGE to the image's .bin)",
                                              e.what()));
  }
}

CLI::Option* AddOutputOption(CLI::App& command, const std::string& name, std::string& path,
                             const std::string& help) {
  return command.add_option(name, path, help)->option_text("FILE|-");
}

// The range applies to typed values, so WorkerCount sees 0 only when the variable started at 0 and
// the option was left out.
CLI::Option* AddJobsOption(CLI::App& command, int& jobs, const std::string& help) {
  return command.add_option("-j,--jobs", jobs, help)->option_text("N")->check(CLI::Range(1, 4096));
}

int WorkerCount(int jobs) {
  if (jobs > 0) return jobs;
  // hardware_concurrency() may return 0 when the count is unknown, hence the floor of one worker.
  return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

}  // namespace tools
