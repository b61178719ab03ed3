// The 16-byte configuration image kept in upper CMOS for resume boots, and the result record.
#ifndef MEMINIT_BOOT_CONFIG_IMAGE_H_
#define MEMINIT_BOOT_CONFIG_IMAGE_H_

#include <stdint.h>

#include "core/meminit.h"

inline constexpr int kSavedImageBytes = 16;

// Upper-bank CMOS index of each image byte.
inline constexpr uint8_t CmosImageIndexTable[kSavedImageBytes] = {
    0x85, 0x86, 0x87, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3,
};

void SaveConfigImage(const DramConfig* config, MemoryInitResult* result);
void RestoreConfigImage(DramConfig* config, MemoryInitParams* params);

#endif  // MEMINIT_BOOT_CONFIG_IMAGE_H_
