// Helpers for tests on the simulated board.
#ifndef MEMINIT_TESTS_TEST_SUPPORT_H_
#define MEMINIT_TESTS_TEST_SUPPORT_H_

#include <functional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/harness.h"
#include "sim/setup.h"

namespace test {

// A board with the devices of `setup` installed and its presets applied; returns the devices,
// for what a test sets or injects through their test side.
inline sim::Devices Prepare(sim::Board& board, const sim::BoardSetup& setup) {
  const sim::Devices devices = sim::InstallDevices(board, setup);
  board.ApplyPresets(setup.presets);
  return devices;
}

// The trace lines of the accesses for which `keep` holds, in order, as FormatAccess prints them.
inline std::vector<std::string> TraceLines(
    const sim::Board& board, const std::function<bool(const sim::TraceEntry&)>& keep) {
  std::vector<std::string> lines;
  for (const sim::TraceEntry& entry : board.trace.entries) {
    if (entry.event == 0 && keep(entry)) lines.push_back(sim::FormatAccess(entry));
  }
  return lines;
}

// Accesses to the controller window between MC+first and MC+last inclusive.
inline std::function<bool(const sim::TraceEntry&)> McRange(uint32_t first, uint32_t last) {
  return [first, last](const sim::TraceEntry& e) {
    return e.space == sim::Space::kMem && e.address >= kMcBase + first &&
           e.address <= kMcBase + last;
  };
}

inline bool IsWrite(const sim::TraceEntry& e) {
  return e.write;
}

}  // namespace test

#endif  // MEMINIT_TESTS_TEST_SUPPORT_H_
