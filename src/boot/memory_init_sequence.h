// The memory initialisation sequence: every controller, electrical, DRAM and calibration step in
// order, with its progress codes and warm-start decisions.
#ifndef MEMINIT_BOOT_MEMORY_INIT_SEQUENCE_H_
#define MEMINIT_BOOT_MEMORY_INIT_SEQUENCE_H_

#include <stdint.h>

#include "core/meminit.h"

void RunMemoryInit(const MemoryInitParams* params, uint8_t bootMode, DramConfig* config);

#endif  // MEMINIT_BOOT_MEMORY_INIT_SEQUENCE_H_
