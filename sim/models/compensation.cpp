#include "sim/models/compensation.h"

#include "platform/registers.h"

namespace sim {

namespace {
constexpr uint32_t kControl = MC(0x130);
constexpr uint32_t kResult[2] = {MCch(0, 0x4A8), MCch(1, 0x4A8)};

bool Covers(uint32_t address, int width, uint32_t target) {
  return target >= address && target < address + static_cast<uint32_t>(width);
}
}  // namespace

void CompensationModel::Install(Board& board) {
  board.Claim(Space::kMem, kControl, 4, this);
  board.Claim(Space::kMem, kResult[0], 4, this);
  board.Claim(Space::kMem, kResult[1], 4, this);
}

uint32_t CompensationModel::Read(Board& board, Space space, uint32_t address, int width) {
  for (int ch = 0; ch < 2; ++ch) {
    if (!done_ || address < kResult[ch] || address >= kResult[ch] + 4) continue;
    constexpr uint32_t kCodes = 0x00FFF000;  // bits 23..12
    const uint32_t word = (board.Peek(space, kResult[ch], 4) & ~kCodes) |
                          CompensationResult(settings_.pullUp[ch], settings_.pullDown[ch]);
    const uint32_t shift = 8 * (address - kResult[ch]);
    const uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u);
    return (word >> shift) & mask;
  }
  const uint32_t value = board.Peek(space, address, width);
  if (Covers(address, width, kControl) && busyLeft_ > 0) {
    if (--busyLeft_ == 0) {
      board.Poke(Space::kMem, kControl, 1,
                 board.Peek(Space::kMem, kControl, 1) & ~uint32_t{kCompensationBusy});
      done_ = true;
    }
  }
  return value;
}

void CompensationModel::Write(Board& board, Space space, uint32_t address, int width,
                              uint32_t value) {
  board.Poke(space, address, width, value);
  if (!Covers(address, width, kControl)) return;
  const bool start = (board.Peek(Space::kMem, kControl, 1) & kCompensationBusy) != 0;
  if (start && busyLeft_ == 0) {
    ++cycles_;
    busyLeft_ = settings_.busyReads;
    if (busyLeft_ == 0) {
      board.Poke(Space::kMem, kControl, 1,
                 board.Peek(Space::kMem, kControl, 1) & ~uint32_t{kCompensationBusy});
      done_ = true;
    }
  }
}

void CompensationModel::OnReset(Board& board, bool warm) {
  (void)board;
  busyLeft_ = 0;
  cycles_ = 0;
  if (!warm) done_ = false;
}

}  // namespace sim
