// Timing calibration: clock phase detection and the clock-crossing delays.
#ifndef MEMINIT_CALIBRATION_CALIBRATION_H_
#define MEMINIT_CALIBRATION_CALIBRATION_H_

#include <stdint.h>

#include "core/meminit.h"

// ---- Clock phase detection ----
void StartPhaseSample();
uint32_t ReadPhaseSample();
void StepPhaseDelay();
void StepClockPhase();
uint8_t AlignClockPhase(const DramConfig* config);  // 0 aligned, 1 gave up
uint8_t LocatePhaseEdge(const DramConfig* config);  // 0 success, 1 failure

// ---- Clock-crossing group delays ----
inline constexpr int kDelayGroups = 12;
struct GroupDelay {
  uint8_t select;    // 2 bits
  uint8_t coarse;    // 0..14
  uint8_t fine;      // 0..7
  uint8_t inWindow;  // within 300 units of the reference
  uint8_t afterRef;  // 0 to 300 units after the reference
};
enum : uint8_t { kGroupDelayTableMethod = 0, kGroupDelayComputedMethod = 1 };
void ComputeGroupDelays(const DramConfig* config, uint8_t channel, uint8_t method, uint32_t refPos,
                        uint32_t clockPeriod, uint32_t coarseStep, uint32_t fineStep,
                        GroupDelay groups[kDelayGroups]);

// ---- Clock-crossing setup ----
void SetupClockCrossing(const DramConfig* config);

#endif  // MEMINIT_CALIBRATION_CALIBRATION_H_
