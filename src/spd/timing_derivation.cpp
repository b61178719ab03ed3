#include "platform/platform_routines.h"
#include "spd/spd.h"

void DeriveTimings(const SpdImageBlock* spdBlock, DramConfig* config) {
  (void)spdBlock;
  (void)config;
}
