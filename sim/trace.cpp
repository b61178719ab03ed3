#include "sim/trace.h"

#include <fmt/format.h>

#include "sim/board.h"

namespace sim {

size_t Trace::AccessCount() const {
  size_t count = 0;
  for (const TraceEntry& entry : entries) count += entry.event == 0;
  return count;
}

std::vector<uint32_t> ReadValues(const Trace& trace) {
  std::vector<uint32_t> reads;
  for (const TraceEntry& entry : trace.entries) {
    if (entry.event == 0 && !entry.write) reads.push_back(entry.value);
  }
  return reads;
}

std::string FormatAccess(const TraceEntry& entry) {
  const bool io = entry.space == Space::kIo;
  std::string line =
      fmt::format("{} {}{} 0x{:0{}x} 0x{:0{}x}", io ? "io" : "mem", entry.write ? 'w' : 'r',
                  entry.width * 8, entry.address, io ? 4 : 8, entry.value, entry.width * 2);
  const std::string name = RegisterName(entry.space, entry.address);
  if (!name.empty()) line += "  # " + name;
  return line;
}

void WriteTrace(std::ostream& out, const Trace& trace) {
  for (const TraceEntry& entry : trace.entries) {
    if (entry.event != 0) {
      out << "# " << trace.events[entry.event - 1] << '\n';
    } else {
      out << FormatAccess(entry) << '\n';
    }
  }
}

}  // namespace sim
