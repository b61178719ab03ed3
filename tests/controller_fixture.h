// A simulated board for the controller steps: window enabled, a hand-filled DramConfig, and
// short ways to read the trace and the registers the steps left.
#ifndef MEMINIT_TESTS_CONTROLLER_FIXTURE_H_
#define MEMINIT_TESTS_CONTROLLER_FIXTURE_H_

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "core/meminit.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace test {

class ControllerBoard {
 public:
  explicit ControllerBoard(const sim::BoardSetup& setup = {}) {
    Prepare(board, setup);
    board.Poke(sim::Space::kMem, HB(0x48), 4, kMcBase | 1);  // controller window open
  }

  sim::RunResult Run(const std::function<void()>& body) {
    board.trace.Clear();
    return sim::RunOnBoard(board, body);
  }

  uint32_t Mc(uint32_t offset, int width) const { return board.PeekMc(offset, width); }
  void SetMc(uint32_t offset, int width, uint32_t value) { board.PokeMc(offset, width, value); }
  uint32_t Hb(uint32_t reg, int width) const {
    return board.Peek(sim::Space::kMem, HB(reg), width);
  }
  void SetHb(uint32_t reg, int width, uint32_t value) {
    board.Poke(sim::Space::kMem, HB(reg), width, value);
  }

  // Trace lines of the accesses inside MC+first..MC+last.
  std::vector<std::string> McLines(uint32_t first, uint32_t last) const {
    return TraceLines(board, McRange(first, last));
  }
  // Every access line of the trace, in order.
  std::vector<std::string> AllLines() const {
    return TraceLines(board, [](const sim::TraceEntry&) { return true; });
  }
  // Values written to one address at one width, in order.
  std::vector<uint32_t> WritesTo(uint32_t address, int width) const {
    std::vector<uint32_t> values;
    for (const sim::TraceEntry& e : board.trace.entries) {
      if (e.event == 0 && e.write && e.address == address && e.width == width) {
        values.push_back(e.value);
      }
    }
    return values;
  }
  size_t AccessesTo(uint32_t address) const {
    size_t n = 0;
    for (const sim::TraceEntry& e : board.trace.entries) n += e.event == 0 && e.address == address;
    return n;
  }

  sim::Board board;
};

// One trace line as FormatAccess prints it, for an access in the controller window.
inline std::string McLine(char op, int bits, uint32_t offset, uint32_t value) {
  return fmt::format("mem {}{} 0x{:08x} 0x{:0{}x}  # MC+0x{:03X}", op, bits, MC(offset), value,
                     bits / 4, offset);
}

// A channel populated with `ranks` ranks (1 to 4) of geometry `code`, as discovery leaves it.
inline void PopulateChannel(DramConfig& c, int ch, int ranks, uint8_t code) {
  for (int q = 0; q < ranks; ++q) {
    c.rankPresent[4 * ch + q] = 1;
    c.rankMask[ch] = static_cast<uint8_t>(c.rankMask[ch] | (1u << q));
    c.rankAttr[ch] |= static_cast<uint32_t>(code) << (8 * q);
  }
}

}  // namespace test

#endif  // MEMINIT_TESTS_CONTROLLER_FIXTURE_H_
