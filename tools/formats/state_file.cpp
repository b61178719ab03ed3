/*
 * Turns the board state that outlives a reset into JSON text and back. One list of keys, built
 * from the catalogue of kept registers on first use, drives both directions, so writer and reader
 * agree on the names, on which registers share a hex string and on where each register's bytes sit
 * in it. Reading goes from JSON syntax to format and version and then field by field, and throws
 * at the first thing wrong, so a caller never gets a partly filled state. The controller window is
 * present just for a warm state.
 */
#include "tools/formats/state_file.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "tools/base/cli_common.h"
#include "tools/base/hex_text.h"

namespace tools {

namespace {

constexpr const char* kFormat = "meminit-state";
// The reader compares this for equality and converts nothing, so a change to the keys or their
// meaning needs a new number, or older files would be read in the new sense.
constexpr int kVersion = 1;

// The array's size is the required length: a shorter or longer text fails, and on failure `bytes`
// is left as it was.
template <size_t N>
bool Unhex(const std::string& text, std::array<uint8_t, N>& bytes) {
  const std::optional<std::vector<uint8_t>> parsed = ParseHexBytes(text);
  if (!parsed || parsed->size() != N) return false;
  std::copy(parsed->begin(), parsed->end(), bytes.begin());
  return true;
}

// A key of the file that holds kept registers (sim::kKeptRegisters). Each kept register is a
// number named by its notation in lower case ("mc_f14"), but the kept registers of a space that
// together fill one aligned block of kBlock bytes are one string of the block's bytes in hex,
// named by its first and last byte ("d31f0_a0_af").
constexpr uint32_t kBlock = 16;
struct KeptKey {
  std::string name;
  uint32_t first = 0;  // the block's offset (a number's is its register's)
  bool block = false;
  // A number's key holds exactly one index, which both directions take as registers[0].
  std::vector<size_t> registers;  // indexes in sim::kKeptRegisters
};

// The order the file lists its keys in; a key the catalogue comes to keep goes after them.
constexpr const char* kKeyOrder[] = {"d31f0_a0_af", "mc_f14", "mc_a0c", "mc_a0d", "mc_c20"};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Works in two passes: the first gathers registers by space and block and makes keys of the full
// blocks, the second gives each register left over a number of its own.
std::vector<KeptKey> MakeKeptKeys() {
  std::vector<KeptKey> keys;
  std::map<std::pair<RegSpace, uint32_t>, std::vector<size_t>> blocks;  // by space and block
  for (size_t i = 0; i < sim::kKeptRegisterCount; ++i) {
    const sim::KeptRegister& k = sim::kKeptRegisters[i];
    // A register that crosses a block boundary joins no block: four bytes at 0xae end at 0xb1, and
    // 0xae / 16 is 10 but 0xb1 / 16 is 11. It becomes a number.
    if (k.offset / kBlock == (k.offset + k.reg->width - 1) / kBlock)
      blocks[{k.reg->space, k.offset / kBlock}].push_back(i);
  }
  std::set<size_t> inBlocks;
  for (const auto& [where, registers] : blocks) {
    uint32_t bytes = 0;
    for (size_t i : registers) bytes += sim::kKeptRegisters[i].reg->width;
    if (bytes != kBlock) continue;  // catalogued registers do not overlap, so this fills it
    const CatalogueSpace& space = SpaceOf(where.first);
    const uint32_t first = where.second * kBlock;
    // Block 10 of a space with two-digit offsets starts at 0xa0 and ends at 0xaf, which gives
    // "d31f0_a0_af".
    keys.push_back(KeptKey{fmt::format("{}_{:0{}x}_{:0{}x}", Lower(space.prefix), first,
                                       space.digits, first + kBlock - 1, space.digits),
                           first, true, registers});
    inBlocks.insert(registers.begin(), registers.end());
  }
  for (size_t i = 0; i < sim::kKeptRegisterCount; ++i) {
    if (inBlocks.count(i) != 0) continue;
    const sim::KeptRegister& k = sim::kKeptRegisters[i];
    const CatalogueSpace& space = SpaceOf(k.reg->space);
    keys.push_back(KeptKey{fmt::format("{}_{:0{}x}", Lower(space.prefix), k.offset, space.digits),
                           k.offset,
                           false,
                           {i}});
  }
  // A name absent from kKeyOrder ranks as the list's length, behind the listed ones; the stable
  // sort then keeps such keys in the order they were built, blocks before numbers.
  auto rank = [](const KeptKey& key) {
    const auto* at = std::find_if(std::begin(kKeyOrder), std::end(kKeyOrder),
                                  [&key](const char* name) { return key.name == name; });
    return at - std::begin(kKeyOrder);
  };
  std::stable_sort(keys.begin(), keys.end(),
                   [&rank](const KeptKey& a, const KeptKey& b) { return rank(a) < rank(b); });
  return keys;
}

const std::vector<KeptKey>& KeptKeys() {
  static const std::vector<KeptKey> keys = MakeKeptKeys();
  return keys;
}

}  // namespace

// The ordered JSON type keeps insertion order, so the order of the statements here is the order of
// the file.
std::string SerializeState(const sim::KeptState& state) {
  nlohmann::ordered_json json;
  json["format"] = kFormat;
  json["version"] = kVersion;
  json["cmos"] = HexBytes(state.cmos.data(), state.cmos.size());
  for (const KeptKey& key : KeptKeys()) {
    if (!key.block) {
      json[key.name] = state.registers[key.registers[0]];
      continue;
    }
    std::array<uint8_t, kBlock> bytes{};
    for (size_t i : key.registers) {
      const sim::KeptRegister& k = sim::kKeptRegisters[i];
      // The place in the string is relative to the block: a register at 0xa4 in the block from
      // 0xa0 starts at byte 4.
      sim::detail::StoreBytes(&bytes[k.offset - key.first], k.reg->width, state.registers[i]);
    }
    json[key.name] = HexBytes(bytes.data(), bytes.size());
  }
  json["warm"] = state.warm;
  if (state.warm) json["mc_window"] = HexBytes(state.mcWindow.data(), state.mcWindow.size());
  return json.dump(2) + "\n";
}

sim::KeptState ParseState(const std::string& text, const std::string& path) {
  auto bad = [&path](const std::string& why) {
    return ToolError(kExitDataError, fmt::format("{}: not a usable state file: {}", path, why));
  };
  // With exceptions turned off, malformed text comes back as a discarded value and gets this
  // function's message and exit code.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) throw bad("not JSON");
  if (!json.is_object()) throw bad("not a JSON object");
  if (!json.contains("format") || json["format"] != kFormat) {
    throw bad(fmt::format("\"format\" must be \"{}\"", kFormat));
  }
  if (!json.contains("version") || json["version"] != kVersion) {
    throw bad(fmt::format("\"version\" must be {} (the state this tool writes)", kVersion));
  }
  // The presence check must come first, since [] on a const JSON object is undefined for a missing
  // key. The reference returned points into `json`.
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
    // A negative number or a fraction fails the type test, and a value too large for its register
    // is refused here instead of being cut by the caller's cast.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > max) {
      throw bad(fmt::format("\"{}\" must be a whole number from 0 to {}", key, max));
    }
    return value.get<uint64_t>();
  };
  sim::KeptState state;
  bytes("cmos", state.cmos);
  for (const KeptKey& key : KeptKeys()) {
    if (!key.block) {
      const size_t i = key.registers[0];
      state.registers[i] = static_cast<uint32_t>(
          number(key.name.c_str(), sim::detail::WidthMask(sim::kKeptRegisters[i].reg->width)));
      continue;
    }
    std::array<uint8_t, kBlock> block{};
    bytes(key.name.c_str(), block);
    for (size_t i : key.registers) {
      const sim::KeptRegister& k = sim::kKeptRegisters[i];
      state.registers[i] = sim::detail::LoadBytes(&block[k.offset - key.first], k.reg->width);
    }
  }
  const nlohmann::json& warm = field("warm");
  if (!warm.is_boolean()) throw bad("\"warm\" must be true or false");
  state.warm = warm.get<bool>();
  // For a cold state a "mc_window" in the file is ignored, as are unknown keys.
  if (state.warm) bytes("mc_window", state.mcWindow);
  return state;
}

}  // namespace tools
