#include "sim/models/clock_select.h"

#include "platform/registers.h"

namespace sim {

namespace {
constexpr uint32_t kBusStrap = kBusRateSelect.Mask();
}  // namespace

void ClockSelectModel::Write(Board& board, Space space, uint32_t address, int width,
                             uint32_t value) {
  const uint32_t base = MC(kOffset);
  const uint32_t old = board.Peek(space, base, 4);
  // Merge the bytes written into the 32-bit register (any width, any byte of it); bytes of the
  // access outside the register are plain storage.
  uint32_t next = old;
  bool selectWritten = false;  // byte 0 holds bits 6:4
  for (int i = 0; i < width; ++i) {
    const uint32_t byteAddress = address + static_cast<uint32_t>(i);
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    if (byteAddress < base || byteAddress >= base + 4) {
      board.Poke(space, byteAddress, 1, byte);
      continue;
    }
    const uint32_t shift = 8 * (byteAddress - base);
    next = (next & ~(0xFFu << shift)) | (static_cast<uint32_t>(byte) << shift);
    if (byteAddress == base) selectWritten = true;
  }
  next = (next & ~kBusStrap) | (old & kBusStrap);  // the strap cannot be written
  if (selectWritten && settings_.reportedRate) {
    next = (next & ~kDataRateSelect.Mask()) | kDataRateSelect.Put(*settings_.reportedRate);
  }
  board.Poke(space, base, 4, next);
}

void ClockSelectModel::OnReset(Board& board, bool warm) {
  if (!warm) PowerOnValue(board);  // a warm reset keeps the whole controller window
}

void ClockSelectModel::PowerOnValue(Board& board) const {
  board.PokeMc(kOffset, 4, settings_.busRateIndex & kBusStrap);
}

void InstallClockSelect(Board& board, const ClockSelectSettings& settings) {
  auto* model = board.AddModel<ClockSelectModel>(settings);
  board.Claim(Space::kMem, MC(ClockSelectModel::kOffset), 4, model);
  model->PowerOnValue(board);
}

}  // namespace sim
