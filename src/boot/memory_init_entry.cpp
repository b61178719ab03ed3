#include "boot/memory_init_entry.h"

#include "boot/config_image.h"
#include "boot/memory_init_sequence.h"
#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "platform/platform.h"
#include "spd/spd.h"

namespace {

constexpr uint32_t kNoStatusPoll = reg::kCapability.Field("no status poll").Mask();

// Zero-fills a record: whole 32-bit words first, then the remaining bytes. The stores go through
// volatile pointers so that the compiler keeps them as stores instead of calling a library fill,
// which the firmware image does not have. Inlined at both uses, which in the firmware is smaller
// than the calls.
[[gnu::always_inline]] inline void ZeroFill(void* record, size_t bytes) {
  volatile uint32_t* words = static_cast<volatile uint32_t*>(record);
  const size_t wordCount = bytes / 4;
  for (size_t i = 0; i < wordCount; ++i) words[i] = 0;
  volatile uint8_t* tail = static_cast<volatile uint8_t*>(record) + wordCount * 4;
  for (size_t i = 0; i < bytes % 4; ++i) tail[i] = 0;
}

// The cold path's discovery: the SPD images read and the DIMMs they describe validated, rated
// and measured into `config`. Nothing reads the SPD image block after discovery, so the block
// lives in this stage's own frame, whose stack the controller steps reuse after it returns,
// instead of in the entry's frame for the whole boot. A host harness passes a block of its own
// (`shown`) to see the images after the boot; the firmware entry passes none. Kept out of line so
// that its frame is its own.
[[gnu::noinline]] void DiscoveryStage(const MemoryInitParams* params, DramConfig* config,
                                      SpdImageBlock* shown) {
  SpdImageBlock spdBlock;
  SpdImageBlock* block = shown != nullptr ? shown : &spdBlock;
  ZeroFill(block, sizeof(*block));
  PostCode(kPostReadSpd);
  ReadSpdImages(block);
  DiscoverDimms(params, block, config);
}

}  // namespace

void MemoryInitMain(MemoryInitParams* params, MemoryInitResult* result, SpdImageBlock* spdBlock,
                    DramConfig* config) {
  PortOut8(kPortEntryMark, 0x01);
  PostCode(kPostEntry);
  ZeroFill(config, sizeof(*config));
  const uint8_t bootMode = params->bootMode;

  Discard8(reg::kDeviceWindowControl);
  Write8(reg::kDeviceWindowControl, 0x13);
  PostCode(kPostWindowEnable);
  Write32(reg::kControllerWindow, kMcBase | 1);  // controller window at 0xFED14000, enabled

  if ((Read32(reg::kCapability) & kNoStatusPoll) == 0) {
    while ((Read8(reg::kPlatformStatus) & kStatusReady) == 0) {
    }
  }
  PostCode(kPostWindowOpen);
  PostCode(kPostInProgressTest);

  // An earlier run that never finished (or a pending reset status) needs a clean platform first.
  const uint8_t status = Read8(reg::kInitialisationStatus);
  if (status & (kInProgressMark | kResetStatus)) {
    Write8(reg::kInitialisationStatus,
           static_cast<uint8_t>((status & ~kInProgressMark) | kResetStatus));
    Modify8(reg::kResetOptions.Low8(), 0, 0x08);
    PostCode(kPostInProgressTest);
    FullReset();
  }
  // Cleared by the sequence as its last action.
  Modify8(reg::kInitialisationStatus, 0, kInProgressMark);

  if (bootMode == kBootResume) {
    RestoreConfigImage(config, params);
  } else {
    DiscoveryStage(params, config, spdBlock);
  }
  RunMemoryInit(params, bootMode, config);
  if (bootMode != kBootResume) SaveConfigImage(config, result);
}

extern "C" MEMINIT_CDECL void MemoryInitEntry(MemoryInitParams* params, MemoryInitResult* result) {
  DramConfig config;
  MemoryInitMain(params, result, nullptr, &config);
}
