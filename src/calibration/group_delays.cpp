#include "calibration/calibration.h"
#include "platform/platform.h"
#include "platform/platform_routines.h"

void ComputeGroupDelays(const DramConfig* config, uint8_t channel, uint8_t method, uint32_t refPos,
                        uint32_t clockPeriod, uint32_t coarseStep, uint32_t fineStep,
                        GroupDelay groups[kDelayGroups]) {
  (void)config;
  (void)channel;
  (void)method;
  (void)refPos;
  (void)clockPeriod;
  (void)coarseStep;
  (void)fineStep;
  (void)groups;
}
