#include "controller/controller.h"
#include "platform/platform.h"
#include "platform/platform_routines.h"

void ProgramAddressMap(const DramConfig* config, const MemoryInitParams* params) {
  (void)config;
  (void)params;
}
