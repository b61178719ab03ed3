// Hex digits as people and the tools write them: the one parser behind register presets, number
// options, SPD dump files and state files.
#ifndef MEMINIT_TOOLS_BASE_HEX_TEXT_H_
#define MEMINIT_TOOLS_BASE_HEX_TEXT_H_

#include <stdint.h>

#include <stddef.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// The value of one hex digit (either case), -1 for any other character.
int HexDigitValue(char c);
// Whether `text` is one or more hex digits.
bool AllHexDigits(std::string_view text);
// The value of one or more hex digits (no prefix) when it is at most `max`; nullopt for an empty
// text, a character that is not a hex digit, or a value above `max`.
std::optional<uint64_t> ParseHexDigits(std::string_view digits, uint64_t max = UINT64_MAX);
// `text` without a leading 0x or 0X, and whether it had one.
bool StripHexPrefix(std::string_view& text);
// The bytes of an even number of hex digits, two per byte in order; nullopt otherwise.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text);
// The inverse: two lower-case hex digits per byte, in order, nothing between them.
std::string HexBytes(const void* data, size_t size);

}  // namespace tools

#endif  // MEMINIT_TOOLS_BASE_HEX_TEXT_H_
