#include "sim/models/clock_select.h"

#include "platform/registers.h"

namespace sim {

namespace {
constexpr uint32_t WithStrap(uint32_t value, uint8_t index) {
  return (value & ~kBusRateSelect.Mask()) | kBusRateSelect.Put(index);
}
}  // namespace

// The strap bits read as the strap; the reset value is the catalogue's with the strap wired in.
struct ClockSelectRegisters {
  using M = ClockSelectModel;
  static constexpr M::Register kSelect = M::Register::Catalogued(RegSpace::kMc, 0xC00)
                                             .ReadOnlyBits(kBusRateSelect.Mask())
                                             .Before(&M::SelectWritten);
};

ClockSelectModel::ClockSelectModel(const ClockSelectSettings& settings) : settings_(settings) {
  registers_[0] = ClockSelectRegisters::kSelect;
  registers_[0].reset = WithStrap(ClockSelectRegisters::kSelect.reset, settings.busRateIndex);
  UseRegisters(registers_);
}

// The controller takes the data-rate select from the byte of the register that holds it; it may
// settle on another rate than the one written.
uint32_t ClockSelectModel::SelectWritten(Board&, const Register&, uint32_t, uint32_t next,
                                         uint32_t written) {
  if ((written & kDataRateSelect.Mask()) != 0 && settings_.reportedRate) {
    next = (next & ~kDataRateSelect.Mask()) | kDataRateSelect.Put(*settings_.reportedRate);
  }
  return next;
}

void ClockSelectModel::SetBusStrap(Board& board, uint8_t index) {
  settings_.busRateIndex = index;
  registers_[0].reset = WithStrap(ClockSelectRegisters::kSelect.reset, index);
  const Register& r = registers_[0];
  board.Poke(r.space(), r.address(), r.width,
             WithStrap(board.Peek(r.space(), r.address(), r.width), index));
}

ClockSelectModel* InstallClockSelect(Board& board, const ClockSelectSettings& settings) {
  auto* model = board.AddModel<ClockSelectModel>(settings);
  model->Install(board);
  return model;
}

}  // namespace sim
