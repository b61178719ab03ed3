#include "platform/platform.h"
#include "platform/platform_routines.h"
#include "spd/spd.h"

void SelectRateAndCas(const MemoryInitParams* params, const SpdImageBlock* spdBlock,
                      DramConfig* config) {
  (void)params;
  (void)spdBlock;
  (void)config;
}

uint8_t LowestSetBit(uint8_t value) {
  (void)value;
  return 8;
}

uint8_t HighestSetBit(uint8_t value) {
  (void)value;
  return 0;
}
