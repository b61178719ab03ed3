#include "dram/dram.h"
#include "platform/platform.h"
#include "platform/platform_routines.h"

void CalibrateReceiveEnable(const DramConfig* config) {
  (void)config;
}

uint8_t AllSamplesHigh(uint32_t statusReg, uint32_t sampleAddress) {
  (void)statusReg;
  (void)sampleAddress;
  return 0;
}

uint8_t AllSamplesLow(uint32_t statusReg, uint32_t sampleAddress) {
  (void)statusReg;
  (void)sampleAddress;
  return 0;
}
