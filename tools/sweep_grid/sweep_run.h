// Runs the boots of a sweep: one cold boot per DIMM set, in parallel on a board per worker that
// is renewed for each set, with the rows handed on strictly in row order whatever order the
// boots finish in.
#ifndef MEMINIT_TOOLS_SWEEP_GRID_SWEEP_RUN_H_
#define MEMINIT_TOOLS_SWEEP_GRID_SWEEP_RUN_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "tools/sweep_grid/sweep_space.h"

namespace tools {

// What one boot of a sweep gave.
struct SweepRow {
  uint64_t row = 0;  // row number in the sweep (before sharding)
  DimmSet set;
  sim::Outcome outcome = sim::Outcome::kReturned;
  uint8_t fatalCode = 0;
  uint8_t lastPost = 0;  // the last progress code written to port 0x80 (0 for none)
  bool anyPost = false;
  std::string hangAt;
  std::string faultWhat;  // for a fault of the firmware engine: what happened, where
  // From the configuration record, for a boot that returned.
  uint16_t rate = 0;  // MT/s
  uint8_t cl = 0;
  uint8_t channels = 0;
  uint32_t mib = 0;
  // For a refusal: the slot whose module the module refused, -1 when none is to blame alone
  // (no common CAS latency, a stop after discovery, any other outcome).
  int8_t failedSlot = -1;
};

// A board for boot after boot of a sweep's sets: built, and its devices installed, once; then
// before each set renewed in place (sim::Board::Renew) and given the set's modules and presets,
// which leaves it as a new board of the set (SweepSpace::Setup) would be.
class SweepBoard {
 public:
  explicit SweepBoard(bool recordTrace = false);
  // The board, ready for `set`'s boot.
  sim::Board& For(const SweepSpace& space, const DimmSet& set);

 private:
  std::unique_ptr<sim::Board> board_ = std::make_unique<sim::Board>();
  sim::Devices devices_;
  bool recordTrace_, ignoreResets_;
  std::vector<sim::PresetRegister> presets_;
};

// One boot of `set` on a fresh board.
SweepRow RunSweepSet(const SweepSpace& space, const DimmSet& set,
                     sim::Engine engine = sim::Engine::kHost);
// The same on `board`, renewed for it.
SweepRow RunSweepSet(const SweepSpace& space, const DimmSet& set, SweepBoard& board,
                     sim::Engine engine = sim::Engine::kHost);

// Runs every row of `plan` on `jobs` threads (at least 1) and calls `sink` once per row in row
// order, on the calling thread. At most a bounded window of rows is held at any time.
void RunSweep(const SweepSpace& space, const SweepPlan& plan, int jobs,
              const std::function<void(const SweepRow&)>& sink,
              sim::Engine engine = sim::Engine::kHost);

}  // namespace tools

#endif  // MEMINIT_TOOLS_SWEEP_GRID_SWEEP_RUN_H_
