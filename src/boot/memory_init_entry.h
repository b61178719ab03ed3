// The module's one entry point.
#ifndef MEMINIT_BOOT_MEMORY_INIT_ENTRY_H_
#define MEMINIT_BOOT_MEMORY_INIT_ENTRY_H_

#include "core/meminit.h"

// The boot firmware is built separately and calls the entry point with the standard 32-bit x86
// convention: arguments on the stack. The firmware build passes the module's own arguments in
// registers (-mregparm=3), so the entry point states the stack convention itself. Other targets
// (the 64-bit host build) have a single convention and need nothing.
#if defined(__i386__)
#define MEMINIT_CDECL __attribute__((regparm(0)))
#else
#define MEMINIT_CDECL
#endif

// Called once per boot by the boot firmware. Returns when the memory is initialised; every
// failure ends in a stop or a platform reset instead. It returns no value: the module gives the
// return register no meaning.
extern "C" MEMINIT_CDECL void MemoryInitEntry(MemoryInitParams* params, MemoryInitResult* result);

// The entry point's main line, working on the configuration record MemoryInitEntry keeps in its
// own frame. The SPD image block lives in the frame of the cold path's discovery stage when
// `spdBlock` is null, as the entry passes it; host harnesses pass records they own, so that they
// can show them after a stop (the block is zero-filled and read on the cold path only).
void MemoryInitMain(MemoryInitParams* params, MemoryInitResult* result, SpdImageBlock* spdBlock,
                    DramConfig* config);

#endif  // MEMINIT_BOOT_MEMORY_INIT_ENTRY_H_
