#include "tools/formats/state_file.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "tools/base/cli_common.h"
#include "tools/base/hex_text.h"

namespace tools {

namespace {

constexpr const char* kFormat = "meminit-state";
constexpr int kVersion = 1;

template <size_t N>
bool Unhex(const std::string& text, std::array<uint8_t, N>& bytes) {
  const std::optional<std::vector<uint8_t>> parsed = ParseHexBytes(text);
  if (!parsed || parsed->size() != N) return false;
  std::copy(parsed->begin(), parsed->end(), bytes.begin());
  return true;
}

}  // namespace

std::string SerializeState(const sim::KeptState& state) {
  nlohmann::ordered_json json;
  json["format"] = kFormat;
  json["version"] = kVersion;
  json["cmos"] = HexBytes(state.cmos.data(), state.cmos.size());
  json["d31f0_a0_af"] = HexBytes(state.d31f0Kept.data(), state.d31f0Kept.size());
  json["mc_f14"] = state.mcF14;
  json["mc_a0c"] = state.mcA0C;
  json["mc_a0d"] = state.mcA0D;
  json["mc_c20"] = state.mcC20;
  json["warm"] = state.warm;
  if (state.warm) json["mc_window"] = HexBytes(state.mcWindow.data(), state.mcWindow.size());
  return json.dump(2) + "\n";
}

sim::KeptState ParseState(const std::string& text, const std::string& path) {
  auto bad = [&path](const std::string& why) {
    return ToolError(kExitDataError, fmt::format("{}: not a usable state file: {}", path, why));
  };
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) throw bad("not JSON");
  if (!json.is_object()) throw bad("not a JSON object");
  if (!json.contains("format") || json["format"] != kFormat) {
    throw bad(fmt::format("\"format\" must be \"{}\"", kFormat));
  }
  if (!json.contains("version") || json["version"] != kVersion) {
    throw bad(fmt::format("\"version\" must be {} (the state this tool writes)", kVersion));
  }
  auto field = [&](const char* key) -> const nlohmann::json& {
    if (!json.contains(key)) throw bad(fmt::format("\"{}\" is missing", key));
    return json[key];
  };
  auto bytes = [&](const char* key, auto& out) {
    const nlohmann::json& value = field(key);
    if (!value.is_string() || !Unhex(value.get<std::string>(), out)) {
      throw bad(fmt::format("\"{}\" must be a string of {} hex digits ({} bytes)", key,
                            2 * out.size(), out.size()));
    }
  };
  auto number = [&](const char* key, uint64_t max) {
    const nlohmann::json& value = field(key);
    if (!value.is_number_unsigned() || value.get<uint64_t>() > max) {
      throw bad(fmt::format("\"{}\" must be a whole number from 0 to {}", key, max));
    }
    return value.get<uint64_t>();
  };
  sim::KeptState state;
  bytes("cmos", state.cmos);
  bytes("d31f0_a0_af", state.d31f0Kept);
  state.mcF14 = static_cast<uint32_t>(number("mc_f14", 0xFFFFFFFFu));
  state.mcA0C = static_cast<uint8_t>(number("mc_a0c", 0xFF));
  state.mcA0D = static_cast<uint8_t>(number("mc_a0d", 0xFF));
  state.mcC20 = static_cast<uint8_t>(number("mc_c20", 0xFF));
  const nlohmann::json& warm = field("warm");
  if (!warm.is_boolean()) throw bad("\"warm\" must be true or false");
  state.warm = warm.get<bool>();
  if (state.warm) bytes("mc_window", state.mcWindow);
  return state;
}

}  // namespace tools
