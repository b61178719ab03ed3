#include "controller/controller.h"
#include "platform/platform.h"
#include "platform/platform_routines.h"

void SetMemoryFrequency(DramConfig* config) {
  (void)config;
}
void ProgramBusRatioRegisters(const DramConfig* config) {
  (void)config;
}
void ProgramClockControls(const DramConfig* config) {
  (void)config;
}
