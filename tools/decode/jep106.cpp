#include "tools/decode/jep106.h"

#include <sstream>
#include <stdexcept>

namespace tools {

extern const char kJep106Text[];

namespace {

// Lines "bank<TAB>code<TAB>name"; '#' starts a comment line. The table is part of the program,
// so a malformed line is a build fault, caught by the tests that read the whole table.
std::vector<Jep106Entry> ParseTable() {
  std::vector<Jep106Entry> table;
  std::istringstream in(kJep106Text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || tab2 + 1 >= line.size()) {
      throw std::logic_error("jep106.txt line " + std::to_string(number) + " is malformed");
    }
    Jep106Entry e;
    e.bank = std::stoi(line.substr(0, tab1));
    e.code = static_cast<uint8_t>(std::stoi(line.substr(tab1 + 1, tab2 - tab1 - 1), nullptr, 16));
    e.name = line.substr(tab2 + 1);
    table.push_back(e);
  }
  return table;
}

}  // namespace

const std::vector<Jep106Entry>& Jep106Table() {
  static const std::vector<Jep106Entry> table = ParseTable();
  return table;
}

std::optional<std::string> Jep106Name(int bank, uint8_t code) {
  for (const Jep106Entry& e : Jep106Table()) {
    if (e.bank == bank && e.code == code) return e.name;
  }
  return std::nullopt;
}

}  // namespace tools
