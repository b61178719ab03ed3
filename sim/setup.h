// A board set up for one run: which modules sit in which slot, the device models and their
// settings, and the registers preset before the boot.
#ifndef MEMINIT_SIM_SETUP_H_
#define MEMINIT_SIM_SETUP_H_

#include <stdint.h>

#include <array>
#include <optional>
#include <vector>

#include "platform/registers.h"
#include "sim/board.h"
#include "sim/models/clock_select.h"
#include "sim/models/compensation.h"
#include "sim/models/data_strobes.h"
#include "sim/models/dram_command_checker.h"
#include "sim/models/phase_sampler.h"
#include "sim/models/smbus_spd.h"

namespace sim {

struct BoardSetup {
  // SPD EEPROM contents per slot; an empty slot has no EEPROM.
  std::array<std::optional<std::vector<uint8_t>>, 4> spd;
  std::vector<PresetRegister> presets;
  // SMBus host and SPD EEPROM behaviour: failing bytes, busy reads, stale data reads.
  SmbusSettings smbus;
  bool ignoreResets = false;
  bool recordTrace = true;
  PhaseSamplerSettings phaseSampler;
  // MC+0xC00: bus-rate strap and the data-rate select the controller reports back.
  ClockSelectSettings clockSelect;
  CompensationSettings compensation;  // pad compensation cycle and results
  StrobeSettings strobes;             // data strobes seen by the receive-enable sampler
};

// The built-in board: two single-rank DDR2 SO-DIMMs in slots 0 and 2.
BoardSetup DefaultBoardSetup();

// HB+0x48 as the entry point writes it: the controller window at kMcBase, enabled. For boards
// that run steps of the module without the entry point before them.
inline PresetRegister ControllerWindowPreset() {
  return {Space::kMem, AddressOf(kMcWindowRegister.space, kMcWindowRegister.offset),
          kMcWindowRegister.width, kMcWindowEnabled};
}

// The models InstallDevices put on a board, for tests to drive through their test side (the
// board owns them). phaseSampler is null when the setup leaves it out.
struct Devices {
  SmbusSpdModel* smbus = nullptr;
  PhaseSamplerModel* phaseSampler = nullptr;
  ClockSelectModel* clockSelect = nullptr;
  CompensationModel* compensation = nullptr;
  DramCommandModel* dram = nullptr;
  DataStrobeModel* strobes = nullptr;
};

// Installs the device models of `setup` on a freshly built board.
Devices InstallDevices(Board& board, const BoardSetup& setup);

}  // namespace sim

#endif  // MEMINIT_SIM_SETUP_H_
