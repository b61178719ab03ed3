#include "core/config_image.h"

#include "platform/platform.h"

void SaveConfigImage(const DramConfig* config, MemoryInitResult* result) {
  (void)config;
  (void)result;
}

void RestoreConfigImage(DramConfig* config, MemoryInitParams* params) {
  (void)config;
  (void)params;
}
