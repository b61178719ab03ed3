// The module's one entry point.
#ifndef MEMINIT_CORE_MEMORY_INIT_ENTRY_H_
#define MEMINIT_CORE_MEMORY_INIT_ENTRY_H_

#include "core/meminit.h"

// Called once per boot by the boot firmware. Returns when the memory is initialised; every
// failure ends in a stop or a platform reset instead. It returns no value: the module gives the
// return register no meaning.
extern "C" void MemoryInitEntry(MemoryInitParams* params, MemoryInitResult* result);

// The entry point's main line, working on the two records MemoryInitEntry keeps in its own frame.
// Host harnesses call it with records they own, so that they can show the records after a stop.
void MemoryInitMain(MemoryInitParams* params, MemoryInitResult* result, SpdImageBlock* spdBlock,
                    DramConfig* config);

#endif  // MEMINIT_CORE_MEMORY_INIT_ENTRY_H_
