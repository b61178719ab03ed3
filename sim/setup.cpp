/*
 * Describes a default board and fits a board with the device models a setup asks for, returning
 * pointers to them.
 */
#include "sim/setup.h"

#include "sim/models/dram_command_checker.h"
#include "sim/spd_builder.h"

namespace sim {

BoardSetup DefaultBoardSetup() {
  BoardSetup setup;
  setup.spd[0] = BuildSpd(SpdFields{});
  setup.spd[2] = BuildSpd(SpdFields{});
  return setup;
}

// Does not apply `setup.presets`; that is left to the caller.
Devices InstallDevices(Board& board, const BoardSetup& setup) {
  board.ignoreResets = setup.ignoreResets;
  // Replaces any earlier trace setting, so a caller's own choice must come after this call.
  board.SetRecordTrace(setup.recordTrace);
  Devices d;
  d.smbus = board.AddModel<SmbusSpdModel>(setup.spd, setup.smbus);
  d.smbus->Install(board);
  d.phaseSampler = InstallPhaseSampler(board, setup.phaseSampler);
  d.clockSelect = InstallClockSelect(board, setup.clockSelect);
  d.compensation = board.AddModel<CompensationModel>(setup.compensation);
  d.compensation->Install(board);
  d.dram = board.AddModel<DramCommandModel>(setup.spd);
  d.dram->Install(board);
  // Needs `d.dram` already built; the listener set below links the two the other way.
  d.strobes = board.AddModel<DataStrobeModel>(setup.strobes, d.dram);
  d.strobes->Install(board);
  d.dram->dataReadListener = d.strobes;
  return d;
}

}  // namespace sim
