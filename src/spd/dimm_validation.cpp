#include "platform/platform.h"
#include "platform/platform_routines.h"
#include "spd/spd.h"

void DiscoverDimms(const MemoryInitParams* params, const SpdImageBlock* spdBlock,
                   DramConfig* config) {
  (void)params;
  (void)spdBlock;
  (void)config;
}

void ValidateDimms(const MemoryInitParams* params, const SpdImageBlock* spdBlock,
                   DramConfig* config) {
  (void)params;
  (void)spdBlock;
  (void)config;
}
