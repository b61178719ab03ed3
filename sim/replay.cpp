// Replay: the lightest board that still finishes a boot, from the read values of a recorded
// one.
#include "sim/board.h"

namespace sim {

void Board::StartReplay(const std::vector<uint32_t>* reads, Outcome outcome, uint64_t accesses) {
  replay_ = reads;
  replayPos_ = 0;
  replayOutcome_ = outcome;
  replayEnd_ = accesses;
  accessCount = 0;
  recordTrace_ = false;
  UpdateQuickPath();
}

uint32_t Board::ReplayAccess(Space space, bool write, uint32_t address, int width, uint32_t value) {
  ++accessCount;
  if (accessCount == replayEnd_ &&
      (replayOutcome_ == Outcome::kReset || replayOutcome_ == Outcome::kHang)) {
    EndRun(replayOutcome_, "replayed");
  }
  if (!write) {
    if (replayPos_ == replay_->size()) EndRun(Outcome::kStopped, "replay ran out of reads");
    return (*replay_)[replayPos_++];
  }
  Poke(space, address, width, value);
  return value;
}

}  // namespace sim
