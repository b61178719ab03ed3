/*
 * Converts between hex text and numbers or bytes. The parsers share HexDigitValue for single
 * digits and report bad input through their return value, without throwing.
 */
#include "tools/base/hex_text.h"

#include <fmt/format.h>

namespace tools {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AllHexDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (HexDigitValue(c) < 0) return false;
  }
  return true;
}

// Each digit shifts the value by four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
std::optional<uint64_t> ParseHexDigits(std::string_view digits, uint64_t max) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0 || value > (max - static_cast<uint64_t>(digit)) / 16) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  return value;
}

// A bare "0x" counts as a prefix and leaves an empty text, which AllHexDigits and ParseHexDigits
// refuse.
bool StripHexPrefix(std::string_view& text) {
  if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  text.remove_prefix(2);
  return true;
}

// An empty text gives an empty vector, not nullopt.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    // Two digits are at most 0xff, so the cast to a byte loses nothing.
    const std::optional<uint64_t> byte = ParseHexDigits(text.substr(i, 2));
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(*byte));
  }
  return bytes;
}

std::string HexBytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

}  // namespace tools
