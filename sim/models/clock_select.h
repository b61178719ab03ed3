// MC+0xC00, the controller's clock-select register: bits 2:0 report the front-side-bus rate
// strap (read-only to software), bits 6:4 take the memory data-rate select and report it back.
// A test may make the controller settle on another rate than the one written.
#ifndef MEMINIT_SIM_MODELS_CLOCK_SELECT_H_
#define MEMINIT_SIM_MODELS_CLOCK_SELECT_H_

#include <stdint.h>

#include <optional>

#include "sim/board.h"

namespace sim {

struct ClockSelectSettings {
  // Bits 2:0 at power-on: 0 = 1066, 1 = 533, 2 = 800, 3 = 1333 MT/s (4 to 7 reserved). A preset
  // of MC+0xC00 given for the boot replaces the whole register, strap included.
  uint8_t busRateIndex = 0;
  // When set, every write of the data-rate select leaves this value (0 to 7) in bits 6:4
  // instead of the one written: the controller accepted another rate.
  std::optional<uint8_t> reportedRate;
};

class ClockSelectModel : public Model {
 public:
  static constexpr uint32_t kOffset = 0xC00;

  explicit ClockSelectModel(const ClockSelectSettings& settings) : settings_(settings) {}

  void Write(Board& board, Space space, uint32_t address, int width, uint32_t value) override;
  void OnReset(Board& board, bool warm) override;

  // Puts the power-on value in place (the board has already been powered on when models are
  // installed).
  void PowerOnValue(Board& board) const;

 private:
  ClockSelectSettings settings_;
};

// Adds the model to `board` and claims MC+0xC00 to MC+0xC03.
void InstallClockSelect(Board& board, const ClockSelectSettings& settings);

}  // namespace sim

#endif  // MEMINIT_SIM_MODELS_CLOCK_SELECT_H_
