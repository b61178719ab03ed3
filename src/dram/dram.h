// Electrical setup and DRAM initialisation: pads, drive and strobe settings, the JEDEC DDR2
// power-up sequence and receive-enable calibration.
#ifndef MEMINIT_DRAM_DRAM_H_
#define MEMINIT_DRAM_DRAM_H_

#include <stdint.h>

#include "core/meminit.h"
#include "platform/registers.h"

void ProgramPadTermination(const DramConfig* config);
void TuneSlewRates(const DramConfig* config);

void RunJedecInit(const DramConfig* config);

void ProgramDriveStrength(const DramConfig* config);
void ProgramDqsSettings(const DramConfig* config);

// The receive-enable fine delay line, by bus clock (fsbFreq); 533 MT/s memory uses row 1 on
// every bus.
struct FineStep {
  uint16_t step;    // ps per fine step
  uint16_t offset;  // fixed insertion delay, in units of 4 ps
};
// clang-format off
inline constexpr FineStep FineStepTable[3] = {
    //  step  offset
    {   180,  22},   // fsbFreq 0 (1066)
    {   183,  23},   // fsbFreq 1 (533), and every bus at 533 MT/s
    {   186,  23},   // fsbFreq 2 (800)
};
// clang-format on

void CalibrateReceiveEnable(const DramConfig* config);
// Three strobe samples of a lane: 1 when bit 6 of the status byte read 1 (High) or 0 (Low) in
// all three, else 0.
uint8_t AllSamplesHigh(RegAddress8 laneStatus, uint32_t sampleAddress);
uint8_t AllSamplesLow(RegAddress8 laneStatus, uint32_t sampleAddress);

// A channel's receive-enable delay m (ps) split into the controller's common setting: whole
// clocks K, quarter clocks Q (0..3) and the remainder E (ps) the lanes' fine delays carry.
struct ReceiveEnableSplit {
  uint8_t coarse;
  uint8_t quarter;
  uint16_t extra;
};
ReceiveEnableSplit SplitReceiveEnableDelay(uint16_t delay, uint16_t period);

#endif  // MEMINIT_DRAM_DRAM_H_
