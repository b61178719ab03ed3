// The few routines that sit directly on the platform primitives: progress codes, the fatal stop,
// the delay, the full platform reset and the no-memory halt.
#ifndef MEMINIT_CORE_PLATFORM_ROUTINES_H_
#define MEMINIT_CORE_PLATFORM_ROUTINES_H_

#include <stdint.h>

void PostCode(uint8_t code);
[[noreturn]] void FatalStop(uint8_t code);
void IoDelay();
void FullReset();
[[noreturn]] void NoMemoryHalt();

#endif  // MEMINIT_CORE_PLATFORM_ROUTINES_H_
