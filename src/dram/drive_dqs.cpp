#include "dram/dram.h"
#include "platform/platform.h"
#include "platform/platform_routines.h"

void ProgramDriveStrength(const DramConfig* config) {
  (void)config;
}
void ProgramDqsSettings(const DramConfig* config) {
  (void)config;
}
