#include "platform/platform.h"
#include "spd/spd.h"

uint8_t ReadSpdImages(SpdImageBlock* spdBlock) {
  (void)spdBlock;
  return 1;
}

int8_t ReadSpdBytes(uint8_t slot, uint8_t offset, uint8_t count, uint8_t* buffer) {
  (void)slot;
  (void)offset;
  (void)count;
  (void)buffer;
  return 1;
}
