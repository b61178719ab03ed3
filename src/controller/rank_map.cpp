#include "controller/controller.h"
#include "platform/platform.h"
#include "platform/platform_routines.h"

void SetDefaultRankMap() {}
void ProgramRankBoundaries(DramConfig* config) {
  (void)config;
}
void ProgramChannelInterleave(const DramConfig* config) {
  (void)config;
}
