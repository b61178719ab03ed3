/*
 * Turns a recorded trace into text lines, an access count or the list of read values. Accesses and
 * events share one ordered vector, so each walk over it tests the event field before treating an
 * entry as an access. WriteTrace sends accesses through FormatAccess, which appends a port or
 * register name when one is known.
 */
#include "sim/trace.h"

#include <fmt/format.h>

#include "platform/registers.h"
#include "sim/board.h"

namespace sim {

namespace {

// What the I/O ports the module drives are, named in trace lines as registers are.
struct PortName {
  uint16_t port;
  const char* name;
};
// clang-format off
constexpr PortName PortNameTable[] = {
    {kPortTimer2,          "timer 2"},
    {kPortTimerMode,       "timer mode"},
    {kPortSpeaker,         "speaker and delay"},
    {kPortCmosIndex,       "CMOS index"},
    {kPortCmosData,        "CMOS data"},
    {kPortPost,            "POST"},
    {kPortPost + 1,        "POST high byte"},
    {kPortResumeMark,      "POST 0x84"},
    {kPortEntryMark,       "POST 0x85"},
    {kPortSmbStatus,       "SMBus status"},
    {kPortSmbControl,      "SMBus control"},
    {kPortSmbCommand,      "SMBus command"},
    {kPortSmbAddress,      "SMBus address"},
    {kPortSmbData,         "SMBus data"},
    {kPortResetControl,    "reset control"},
};
// clang-format on

const char* PortNameOf(uint32_t port) {
  for (const PortName& p : PortNameTable) {
    if (p.port == port) return p.name;
  }
  // Null makes FormatAccess leave the name off the line.
  return nullptr;
}

}  // namespace

size_t Trace::AccessCount() const {
  size_t count = 0;
  // The comparison adds 1 for an access and 0 for an event.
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
  // The nested braces take the digit counts, so columns keep a fixed size per width: a one-byte
  // I/O write of 0x12 to port 0x80 gives "io w8 0x0080 0x12".
  std::string line =
      fmt::format("{} {}{} 0x{:0{}x} 0x{:0{}x}", io ? "io" : "mem", entry.write ? 'w' : 'r',
                  entry.width * 8, entry.address, io ? 4 : 8, entry.value, entry.width * 2);
  if (io) {
    if (const char* name = PortNameOf(entry.address)) line += std::string("  # ") + name;
    return line;
  }
  const std::string name = RegisterName(entry.space, entry.address);
  if (!name.empty()) line += "  # " + name;
  return line;
}

void WriteTrace(std::ostream& out, const Trace& trace) {
  for (const TraceEntry& entry : trace.entries) {
    if (entry.event != 0) {
      // Event numbers start at 1, so event 1 prints events[0].
      out << "# " << trace.events[entry.event - 1] << '\n';
    } else {
      out << FormatAccess(entry) << '\n';
    }
  }
}

}  // namespace sim
