#include "dram/dram.h"
#include "platform/platform.h"

void ProgramPadTermination(const DramConfig* config) {
  (void)config;
}
void TuneSlewRates(const DramConfig* config) {
  (void)config;
}
