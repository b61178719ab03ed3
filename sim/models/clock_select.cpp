/*
 * Models one 4-byte register whose strap field is read-only to software and whose rate field a
 * write hook can override. The table entry is a member, so each instance has its own reset value,
 * which a later strap change edits along with the stored register.
 */
#include "sim/models/clock_select.h"

#include "platform/registers.h"

namespace sim {

ClockSelectModel::ClockSelectModel(const ClockSelectSettings& settings) : settings_(settings) {
  registers_[0] = Register{.region = RegionId::kMc,
                           .offset = kOffset,
                           .width = 4,
                           .reset = kBusRateSelect.Put(settings.busRateIndex),
                           .readOnly = kBusRateSelect.Mask(),
                           .beforeWrite = &ClockSelectModel::SelectWritten};
  UseRegisters(registers_);
}

// The controller takes the data-rate select from byte 0 of the register; it may settle on
// another rate than the one written.
uint32_t ClockSelectModel::SelectWritten(Board&, const Register&, uint32_t, uint32_t next,
                                         uint32_t written) {
  if ((written & 0xFF) != 0 && settings_.reportedRate) {
    // With a reported rate of 3, a next value of 0x42 becomes 0x32: only bits 6:4 change.
    next = (next & ~kDataRateSelect.Mask()) | kDataRateSelect.Put(*settings_.reportedRate);
  }
  return next;
}

void ClockSelectModel::SetBusStrap(Board& board, uint8_t index) {
  settings_.busRateIndex = index;
  // Covers later cold resets; the poke below updates the current value and keeps its rate select.
  registers_[0].reset = kBusRateSelect.Put(index);
  const uint32_t value = board.PeekMc(kOffset, 4);
  board.PokeMc(kOffset, 4, (value & ~kBusRateSelect.Mask()) | kBusRateSelect.Put(index));
}

ClockSelectModel* InstallClockSelect(Board& board, const ClockSelectSettings& settings) {
  auto* model = board.AddModel<ClockSelectModel>(settings);
  model->Install(board);
  return model;
}

}  // namespace sim
