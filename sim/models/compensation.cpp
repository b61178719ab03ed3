#include "sim/models/compensation.h"

#include "platform/registers.h"

namespace sim {

namespace {
// MC+0x4A8's codes (channel 1: + 0x400).
constexpr uint32_t kCodes =
    McField(0x4A8, "pull-up code").Mask() | McField(0x4A8, "pull-down code").Mask();
}  // namespace

// The control register, whose busy bit the cycle runs on, and each channel's result.
struct CompensationRegisters {
  using M = CompensationModel;
  static constexpr M::Register kTable[] = {
      M::Register::Catalogued(RegSpace::kMc, 0x130)
          .After(&M::ControlWritten)
          .OnRead(&M::PollControl),
      M::Register::Catalogued(RegSpace::kMc, 0x4A8, 0).OnRead(&M::ReadResult),
      M::Register::Catalogued(RegSpace::kMc, 0x4A8, 1).OnRead(&M::ReadResult),
  };
  static constexpr const M::Register& kControl = kTable[0];
  static constexpr const M::Register& kResult = kTable[1];
};

CompensationModel::CompensationModel(const CompensationSettings& settings)
    : RegisterModel(CompensationRegisters::kTable), settings_(settings) {}

void CompensationModel::EndCycle(Board& board) {
  const Register& c = CompensationRegisters::kControl;
  board.Poke(c.space(), c.address(), 1, board.Peek(c.space(), c.address(), 1) & ~kCompensationBusy);
  done_ = true;
}

// The busy wait: the read that uses up the busy count still sees the cycle running.
uint32_t CompensationModel::PollControl(Board& board, const Register&, uint32_t stored) {
  if (busyLeft_ > 0 && --busyLeft_ == 0) EndCycle(board);
  return stored;
}

void CompensationModel::ControlWritten(Board& board, const Register&, uint32_t, uint32_t now,
                                       uint32_t) {
  if ((now & kCompensationBusy) == 0 || busyLeft_ != 0) return;
  busyLeft_ = settings_.busyReads;
  if (busyLeft_ == 0) EndCycle(board);
}

// Before the first cycle has ended the result reads its storage.
uint32_t CompensationModel::ReadResult(Board&, const Register& reg, uint32_t stored) {
  if (!done_) return stored;
  const int ch = reg.offset == CompensationRegisters::kResult.offset ? 0 : 1;
  return (stored & ~kCodes) | CompensationResult(settings_.pullUp[ch], settings_.pullDown[ch]);
}

void CompensationModel::OnReset(Board& board, bool warm) {
  RegisterModel::OnReset(board, warm);
  busyLeft_ = 0;
  if (!warm) done_ = false;
}

}  // namespace sim
