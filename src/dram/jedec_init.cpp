#include "dram/dram.h"
#include "platform/platform.h"
#include "platform/platform_routines.h"

void RunJedecInit(const DramConfig* config) {
  (void)config;
}
