// MC+0xC00, the controller's clock-select register: bits 2:0 report the front-side-bus rate
// strap (read-only to software), bits 6:4 take the memory data-rate select and report it back.
// A test may make the controller settle on another rate than the one written.
#ifndef MEMINIT_SIM_MODELS_CLOCK_SELECT_H_
#define MEMINIT_SIM_MODELS_CLOCK_SELECT_H_

#include <stdint.h>

#include <array>
#include <optional>

#include "sim/board.h"
#include "sim/register_model.h"

namespace sim {

struct ClockSelectSettings {
  // Bits 2:0 at power-on: 0 = 1066, 1 = 533, 2 = 800, 3 = 1333 MT/s (4 to 7 reserved). A preset
  // of MC+0xC00 given for the boot replaces the whole register, strap included.
  uint8_t busRateIndex = 0;
  // When set, every write of the data-rate select leaves this value (0 to 7) in bits 6:4
  // instead of the one written: the controller accepted another rate.
  std::optional<uint8_t> reportedRate;
};

class ClockSelectModel final : public RegisterModel<ClockSelectModel> {
 public:
  explicit ClockSelectModel(const ClockSelectSettings& settings);

  // ---- Test side ----
  // Wires the bus-rate strap to `index` (0 to 7): the register shows it now and after every
  // cold reset.
  void SetBusStrap(Board& board, uint8_t index);
  // From now on every write of the data-rate select leaves `rate` (0 to 7) in bits 6:4; none:
  // the rate written.
  void ReportRate(std::optional<uint8_t> rate) { settings_.reportedRate = rate; }

 private:
  friend struct ClockSelectRegisters;
  uint32_t SelectWritten(Board& board, const Register& reg, uint32_t old, uint32_t next,
                         uint32_t written);

  ClockSelectSettings settings_;
  std::array<Register, 1> registers_;
};

// Adds the model to `board`, claims MC+0xC00 to MC+0xC03 and puts the strap in place.
ClockSelectModel* InstallClockSelect(Board& board, const ClockSelectSettings& settings);

}  // namespace sim

#endif  // MEMINIT_SIM_MODELS_CLOCK_SELECT_H_
