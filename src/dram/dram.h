// Electrical setup and DRAM initialisation: pads, drive and strobe settings, the JEDEC DDR2
// power-up sequence and receive-enable calibration.
#ifndef MEMINIT_DRAM_DRAM_H_
#define MEMINIT_DRAM_DRAM_H_

#include <stdint.h>

#include "core/meminit.h"

void ProgramPadTermination(const DramConfig* config);
void TuneSlewRates(const DramConfig* config);

void RunJedecInit(const DramConfig* config);

void ProgramDriveStrength(const DramConfig* config);
void ProgramDqsSettings(const DramConfig* config);

void CalibrateReceiveEnable(const DramConfig* config);
// Three strobe samples of a lane: 1 when bit 6 of the status byte read 1 (High) or 0 (Low) in
// all three, else 0.
uint8_t AllSamplesHigh(uint32_t statusReg, uint32_t sampleAddress);
uint8_t AllSamplesLow(uint32_t statusReg, uint32_t sampleAddress);

#endif  // MEMINIT_DRAM_DRAM_H_
