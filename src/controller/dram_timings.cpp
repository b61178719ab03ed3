#include "controller/controller.h"
#include "platform/platform.h"

void ProgramDramTimings(DramConfig* config) {
  (void)config;
}
