#include "sim/models/data_strobes.h"

#include "core/meminit.h"
#include "sim/models/dram_commands.h"

namespace sim {

namespace {

constexpr uint32_t kChannelStride = 0x400;
constexpr uint32_t kStrobeLevel = 0x40;

uint32_t Field(uint32_t value, int hi, int lo) {
  return (value >> lo) & ((1u << (hi - lo + 1)) - 1u);
}

int64_t PeriodPs(const Board& board) {
  const uint32_t rate = Field(board.PeekMc(0xC00, 4), 6, 4);
  return ClockPeriodTable[rate < 5 ? rate : 2] * 10;
}

int64_t FineStepPs(const Board& board) {
  static constexpr int64_t kStep[3] = {180, 183, 186};
  const uint32_t c00 = board.PeekMc(0xC00, 4);
  const uint32_t rate = Field(c00, 6, 4);
  const uint32_t bus = Field(c00, 2, 0);
  return rate == 1 ? 183 : kStep[bus < 3 ? bus : 1];
}

}  // namespace

int64_t DataStrobeModel::EnableTime(const Board& board, int ch, int lane) const {
  const uint32_t base = kChannelStride * static_cast<uint32_t>(ch);
  const int64_t coarse = Field(board.PeekMc(base + 0x248, 4), 20, 16);
  const int64_t quarter = Field(board.PeekMc(base + 0x53D, 1), 3, 2);
  const uint32_t select = Field(board.PeekMc(base + 0x5C4 - 0x10 * lane, 4), 14, 12);
  const uint32_t word = board.PeekMc(base + (select < 4 ? 0x52C : 0x530), 2);
  const int64_t fine = Field(word, 4 * (select % 4) + 3, 4 * (select % 4));
  const int64_t p = PeriodPs(board);
  return coarse * p + (quarter * p) / 4 + fine * FineStepPs(board);
}

bool DataStrobeModel::Level(const Board& board, int ch, int lane, int rank, int64_t t) const {
  const StrobeFault fault = settings_.fault[ch][lane];
  if (fault == StrobeFault::kStuckHigh) return true;
  if (fault == StrobeFault::kStuckLow) return false;
  const int64_t p = PeriodPs(board);
  int64_t cl = settings_.casLatency;
  if (dram_ != nullptr && dram_->rank(rank).casLatency != 0) cl = dram_->rank(rank).casLatency;
  const int64_t arrival = (cl + settings_.pipelineClocks) * p + settings_.arrivalPs[ch][lane];
  const int64_t x = t - arrival;
  const int64_t high = p * settings_.highPercent / 100;
  if (x < 0) return fault == StrobeFault::kNoPreamble || x < -p;  // idle high, then preamble
  if (x < 4 * p) return (x % p) < high;                           // the burst
  return x >= 3 * p + high + p / 2;  // postamble low, then idle high again
}

void DataStrobeModel::Capture(Board& board, int ch, int rank) {
  static constexpr int kJitterSign[3] = {-1, 0, 1};
  const int64_t jitter = kJitterSign[reads_[ch]++ % 3] * static_cast<int64_t>(settings_.jitterPs);
  for (int lane = 0; lane < kStrobeLanes; ++lane) {
    const uint32_t status = kChannelStride * static_cast<uint32_t>(ch) + 0x5CC - 0x10 * lane;
    const bool level = Level(board, ch, lane, rank, EnableTime(board, ch, lane) + jitter);
    const uint32_t old = board.PeekMc(status, 1);
    board.PokeMc(status, 1, (old & ~kStrobeLevel) | (level ? kStrobeLevel : 0));
  }
}

void DataStrobeModel::OnReset(Board& board, bool warm) {
  (void)board;
  (void)warm;
  reads_ = {};
}

}  // namespace sim
