/*
 * Converts the board state kept between runs to JSON text and back. Byte arrays travel as hex
 * strings and registers as numbers, and both directions must agree on the key names. The
 * memory-controller window is written, and required on reading, only for a warm state.
 */
#include "tools/cli/state_file.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "tools/cli/cli_common.h"
#include "tools/cli/hex_text.h"

namespace tools {

namespace {

constexpr const char* kFormat = "meminit-state";
// ParseState accepts exactly this number, so raising it makes existing state files unusable.
constexpr int kVersion = 1;

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  std::string out;
  out.reserve(2 * N);
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Succeeds only for exactly N bytes, and leaves `bytes` untouched otherwise.
template <size_t N>
bool Unhex(const std::string& text, std::array<uint8_t, N>& bytes) {
  const std::optional<std::vector<uint8_t>> parsed = ParseHexBytes(text);
  if (!parsed || parsed->size() != N) return false;
  std::copy(parsed->begin(), parsed->end(), bytes.begin());
  return true;
}

}  // namespace

// The ordered JSON type keeps the keys in the order they are assigned here, so equal states give
// identical text.
std::string SerializeState(const sim::KeptState& state) {
  nlohmann::ordered_json json;
  json["format"] = kFormat;
  json["version"] = kVersion;
  json["cmos"] = Hex(state.cmos);
  json["d31f0_a0_af"] = Hex(state.d31f0Kept);
  json["mc_f14"] = state.mcF14;
  json["mc_a0c"] = state.mcA0C;
  json["mc_a0d"] = state.mcA0D;
  json["mc_c20"] = state.mcC20;
  json["warm"] = state.warm;
  if (state.warm) json["mc_window"] = Hex(state.mcWindow);
  return json.dump(2) + "\n";
}

sim::KeptState ParseState(const std::string& text, const std::string& path) {
  auto bad = [&path](const std::string& why) {
    return ToolError(kExitDataError, fmt::format("{}: not a usable state file: {}", path, why));
  };
  // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) throw bad("not JSON");
  if (json.value("format", "") != kFormat || json.value("version", 0) != kVersion) {
    throw bad("wrong format or version");
  }
  sim::KeptState state;
  try {
    if (!Unhex(json.at("cmos").get<std::string>(), state.cmos)) throw bad("cmos");
    if (!Unhex(json.at("d31f0_a0_af").get<std::string>(), state.d31f0Kept)) throw bad("d31f0");
    // Read at 64 bits so that the range test sees the value before it is narrowed: 256 for an
    // 8-bit register is refused rather than stored as 0, and -1 becomes a huge number and is
    // refused too.
    const uint64_t f14 = json.at("mc_f14").get<uint64_t>();
    const uint64_t a0c = json.at("mc_a0c").get<uint64_t>();
    const uint64_t a0d = json.at("mc_a0d").get<uint64_t>();
    const uint64_t c20 = json.at("mc_c20").get<uint64_t>();
    if (f14 > 0xFFFFFFFFu || a0c > 0xFF || a0d > 0xFF || c20 > 0xFF) throw bad("register range");
    state.mcF14 = static_cast<uint32_t>(f14);
    state.mcA0C = static_cast<uint8_t>(a0c);
    state.mcA0D = static_cast<uint8_t>(a0d);
    state.mcC20 = static_cast<uint8_t>(c20);
    state.warm = json.at("warm").get<bool>();
    if (state.warm && !Unhex(json.at("mc_window").get<std::string>(), state.mcWindow)) {
      throw bad("mc_window");
    }
  } catch (const nlohmann::json::exception& e) {
    // Catches missing keys and wrong types from the JSON library. The ToolErrors thrown inside the
    // block are a different type and pass through unchanged.
    throw bad(e.what());
  }
  return state;
}

}  // namespace tools
