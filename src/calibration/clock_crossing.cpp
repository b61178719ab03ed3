#include "calibration/calibration.h"
#include "platform/platform.h"
#include "platform/platform_routines.h"

void SetupClockCrossing(const DramConfig* config) {
  (void)config;
}
