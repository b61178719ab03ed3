/*
 * Turns addresses into register notation and back from the shared region table, so a row's name
 * and digit count shape the printed names, the parser and the usage text alike.
 */
#include "sim/regions.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>

namespace sim {

std::string RegisterName(Space space, uint32_t address) {
  const Location at = Locate(space, address);
  if (at.region == nullptr || !at.region->named) return {};
  if (at.region->digits == 0) return at.region->name;
  // The digit count only pads, so CMOS index 5 gives "CMOS+0x05".
  return fmt::format("{}+0x{:0{}X}", at.region->name, at.offset, at.region->digits);
}

std::optional<ParsedRegister> ParseRegisterName(const std::string& text) {
  const size_t plus = text.find('+');
  if (plus == std::string::npos) return std::nullopt;
  std::string prefix = text.substr(0, plus);
  for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string number = text.substr(plus + 1);
  if (number.size() < 3 || number[0] != '0' || (number[1] != 'x' && number[1] != 'X')) {
    return std::nullopt;
  }
  char* end = nullptr;
  // On overflow this yields ULLONG_MAX, which no region's size check below lets through.
  const unsigned long long offset = std::strtoull(number.c_str() + 2, &end, 16);
  if (end == number.c_str() + 2 || *end != '\0') return std::nullopt;
  // Unlike Locate, this ignores `decoded`, which is why MEM can be parsed.
  for (const Region& r : kRegions) {
    if (r.digits != 0 && prefix == r.name && offset < r.size) {
      return ParsedRegister{r.space, static_cast<uint32_t>(r.base + offset)};
    }
  }
  return std::nullopt;
}

std::string RegisterNotationForms() {
  std::string forms;
  int left = 0;
  for (const Region& r : kRegions) left += r.digits != 0;
  for (const Region& r : kRegions) {
    if (r.digits == 0) continue;
    // Now counts the forms still to come: CMOS sees 2 and adds a comma, IO sees 1 and adds "or",
    // MEM ends the list.
    --left;
    forms += fmt::format("{}+0x{}{}", r.name, std::string(r.digits, 'N'),
                         left > 1 ? ", " : (left == 1 ? " or " : ""));
  }
  return forms;
}

}  // namespace sim
