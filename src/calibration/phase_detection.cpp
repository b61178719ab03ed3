#include "calibration/calibration.h"
#include "platform/platform.h"
#include "platform/platform_routines.h"

void StartPhaseSample() {}
uint32_t ReadPhaseSample() {
  return 0;
}
void StepPhaseDelay() {}
void StepClockPhase() {}
uint8_t AlignClockPhase(const DramConfig* config) {
  (void)config;
  return 1;
}
uint8_t LocatePhaseEdge(const DramConfig* config) {
  (void)config;
  return 1;
}
