// Timing calibration: clock phase detection and the clock-crossing delays.
#ifndef MEMINIT_CALIBRATION_CALIBRATION_H_
#define MEMINIT_CALIBRATION_CALIBRATION_H_

#include <stdint.h>

#include "core/meminit.h"
#include "platform/registers.h"

// ---- Clock phase detection ----

// The phase-delay register (reg::kClockPhaseDelay): coarse in bits 3:0 (kPhaseCoarse), fine in
// bits 6:4 (kPhaseFine), bit 7 kept. A setting is the low seven bits, both fields.
inline constexpr uint8_t kPhaseSetting = kPhaseCoarse.Mask() | kPhaseFine.Mask();

// Delay scale of the phase-delay register (and of the clock-crossing group delays): a
// setting (coarse, fine) stands for coarse * coarseStep + fine * fineStep, in units of 2 ps. Both
// step sizes depend on the clock-ratio class (ClockRatioClassTable).
struct DelayStep {
  uint16_t coarseStep;
  uint16_t fineStep;
};
// clang-format off
inline constexpr DelayStep DelayStepTable[3] = {
    // coarseStep  fineStep       clock-ratio class
    {.coarseStep = 101, .fineStep = 13},  // 0
    {.coarseStep = 95,  .fineStep = 12},  // 1
    {.coarseStep = 93,  .fineStep = 13},  // 2
};
// clang-format on

// A position on the delay scale split into the nearest setting at or above it: coarse = pos /
// coarseStep; fine = the remainder in fine steps, rounded up; a fine of 8 carries into coarse.
// The fields are not range-checked here.
struct DelaySetting {
  uint32_t coarse;
  uint32_t fine;
};
DelaySetting SplitDelayPosition(uint32_t pos, uint32_t coarseStep, uint32_t fineStep);
// The phase-delay setting half way between two positions (rounded down, then split as above),
// as the low seven bits of MC+0x190: fine in bits 6:4, coarse in bits 3:0. Stops with
// FatalStop(0x50) when coarse would exceed 15, FatalStop(0x51) when fine would exceed 7.
uint8_t PhaseMidpointSetting(uint32_t p1, uint32_t p2, uint32_t coarseStep, uint32_t fineStep);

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
