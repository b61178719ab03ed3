#include "sim/models/compensation.h"

#include "platform/registers.h"

namespace sim {

namespace {
constexpr uint32_t kControl = 0x130;  // bit 0: start, and busy while the cycle runs
constexpr uint32_t kResult = 0x4A8;   // channel 1: + 0x400
constexpr uint32_t kCodes = Bits(23, 12);
constexpr uint32_t kStart = Bit(0);
}  // namespace

struct CompensationRegisters {
  using M = CompensationModel;
  // clang-format off
  static constexpr M::Register kTable[] = {
      {.region = RegionId::kMc, .offset = kControl, .width = 1,
       .afterWrite = &M::ControlWritten, .onRead = &M::PollControl},
      {.region = RegionId::kMc, .offset = kResult, .width = 4, .onRead = &M::ReadResult},
      {.region = RegionId::kMc, .offset = kResult + kChannelStride, .width = 4,
       .onRead = &M::ReadResult},
  };
  // clang-format on
};

CompensationModel::CompensationModel(const CompensationSettings& settings)
    : RegisterModel(CompensationRegisters::kTable), settings_(settings) {}

void CompensationModel::EndCycle(Board& board) {
  board.PokeMc(kControl, 1, board.PeekMc(kControl, 1) & ~kStart);
  done_ = true;
}

// The busy wait: the read that uses up the busy count still sees the cycle running.
uint32_t CompensationModel::PollControl(Board& board, const Register&, uint32_t stored) {
  if (busyLeft_ > 0 && --busyLeft_ == 0) EndCycle(board);
  return stored;
}

void CompensationModel::ControlWritten(Board& board, const Register&, uint32_t, uint32_t now,
                                       uint32_t) {
  if ((now & kStart) == 0 || busyLeft_ != 0) return;
  busyLeft_ = settings_.busyReads;
  if (busyLeft_ == 0) EndCycle(board);
}

// Before the first cycle has ended the result reads its storage.
uint32_t CompensationModel::ReadResult(Board&, const Register& reg, uint32_t stored) {
  if (!done_) return stored;
  const int ch = reg.offset == kResult ? 0 : 1;
  return (stored & ~kCodes) | CompensationResult(settings_.pullUp[ch], settings_.pullDown[ch]);
}

void CompensationModel::OnReset(Board& board, bool warm) {
  RegisterModel::OnReset(board, warm);
  busyLeft_ = 0;
  if (!warm) done_ = false;
}

}  // namespace sim
