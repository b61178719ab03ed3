// Controller configuration: the steps that follow from the configuration record alone.
#ifndef MEMINIT_CONTROLLER_CONTROLLER_H_
#define MEMINIT_CONTROLLER_CONTROLLER_H_

#include <stdint.h>

#include "core/meminit.h"

// Frequency and clocks.
void SetMemoryFrequency(DramConfig* config);
void ProgramBusRatioRegisters(const DramConfig* config);
void ProgramClockControls(const DramConfig* config);

// DRAM timing registers; decides singleDimmMode.
void ProgramDramTimings(DramConfig* config);

// Rank decoding and channel interleave.
void SetDefaultRankMap();
void ProgramRankBoundaries(DramConfig* config);
void ProgramChannelInterleave(const DramConfig* config);

// System address map in the host bridge.
void ProgramAddressMap(const DramConfig* config, const MemoryInitParams* params);

// Final controller settings.
void MarkPopulatedChannels(const DramConfig* config);
void ApplyFinalControllerSettings(const DramConfig* config);

#endif  // MEMINIT_CONTROLLER_CONTROLLER_H_
