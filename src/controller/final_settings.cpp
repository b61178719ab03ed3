#include "controller/controller.h"
#include "platform/platform.h"

void MarkPopulatedChannels(const DramConfig* config) {
  (void)config;
}
void ApplyFinalControllerSettings(const DramConfig* config) {
  (void)config;
}
