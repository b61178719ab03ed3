// The 16-byte configuration image kept in upper CMOS for resume boots, and the result record.
#ifndef MEMINIT_BOOT_CONFIG_IMAGE_H_
#define MEMINIT_BOOT_CONFIG_IMAGE_H_

#include <stdint.h>

#include "core/meminit.h"
#include "platform/registers.h"

// The image's size, its bytes' CMOS indexes (CmosImageIndexTable) and its fields are in the
// register catalogue.

void SaveConfigImage(const DramConfig* config, MemoryInitResult* result);
void RestoreConfigImage(DramConfig* config, MemoryInitParams* params);

#endif  // MEMINIT_BOOT_CONFIG_IMAGE_H_
