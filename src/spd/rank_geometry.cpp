#include "platform/platform.h"
#include "platform/platform_routines.h"
#include "spd/spd.h"

void BuildRankGeometry(DramConfig* config) {
  (void)config;
}

uint8_t RankGeometryCode(uint8_t rank, const DramConfig* config) {
  (void)rank;
  (void)config;
  return 0;
}
