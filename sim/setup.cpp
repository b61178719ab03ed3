#include "sim/setup.h"

#include "sim/models/dram_commands.h"
#include "sim/spd_builder.h"

namespace sim {

BoardSetup DefaultBoardSetup() {
  BoardSetup setup;
  setup.spd[0] = BuildSpd(SpdFields{});
  setup.spd[2] = BuildSpd(SpdFields{});
  return setup;
}

void InstallDevices(Board& board, const BoardSetup& setup) {
  board.ignoreResets = setup.ignoreResets;
  board.recordTrace = setup.recordTrace;
  board.AddModel<SmbusSpdModel>(setup.spd, setup.smbus)->Install(board);
  InstallPhaseSampler(board, setup.phaseSampler);
  InstallClockSelect(board, setup.clockSelect);
  board.AddModel<CompensationModel>(setup.compensation)->Install(board);
  auto* dram = board.AddModel<DramCommandModel>(setup.spd);
  dram->Install(board);
  auto* strobes = board.AddModel<DataStrobeModel>(setup.strobes, dram);
  strobes->Install(board);
  dram->onDataRead = [strobes](Board& b, int channel, int rank) {
    strobes->Capture(b, channel, rank);
  };
}

}  // namespace sim
