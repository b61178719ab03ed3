// The ordered record of every access the module made, and its text form:
//   KIND OP ADDRESS VALUE[  # NAME]
// KIND is io or mem; OP is r8 r16 r32 w8 w16 w32; ADDRESS is 0x and 4 (io) or 8 (mem)
// lowercase hex digits; VALUE is 0x and 2, 4 or 8 lowercase hex digits by width (for a read, the
// value returned). NAME is the register notation of a memory access ("MC+0xF14") or what an I/O
// port is ("POST", "SMBus status", "reset control"). Events (a reset, a halt) are lines starting
// with '#'.
#ifndef MEMINIT_SIM_TRACE_H_
#define MEMINIT_SIM_TRACE_H_

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

namespace sim {

enum class Space : uint8_t { kIo, kMem, kCmos };

struct TraceEntry {
  Space space;
  bool write;
  uint8_t width;  // bytes: 1, 2 or 4
  uint32_t address;
  uint32_t value;
  uint32_t event;  // index + 1 into Trace::events for an event line, else 0
};

struct Trace {
  std::vector<TraceEntry> entries;
  std::vector<std::string> events;

  void Clear() {
    entries.clear();
    events.clear();
  }
  size_t AccessCount() const;
};

// The values the reads of a trace returned, in order (what a replay answers reads with).
std::vector<uint32_t> ReadValues(const Trace& trace);

// One access as its trace line (without a newline).
std::string FormatAccess(const TraceEntry& entry);
void WriteTrace(std::ostream& out, const Trace& trace);

}  // namespace sim

#endif  // MEMINIT_SIM_TRACE_H_
