// The firmware engine: boots the shipped flat image (firmware/image.ld) on an emulated i386
// processor whose ports and physical memory are the simulated board's.
//
// The processor (Unicorn) runs in 32-bit flat protected mode with three kinds of memory:
//  - the image, read-only and executable, at its flash address;
//  - one 4 KiB read-write page standing for the boot firmware's cache-as-RAM, holding the two
//    records of the entry's caller at its bottom and the stack, which grows down from its top;
//  - everything the board decodes (DRAM below the PCI configuration window, the window itself,
//    the controller's register page and the status byte's page): every access there and every
//    in/out goes to the same sim::Board the host build uses, whole and once, at the width the
//    instruction used, in program order.
// The boot calls MemoryInitEntry as the boot firmware does (see firmware/image.ld and the
// README): the two record pointers pushed, then a call. A write into the image, a fetch outside
// it, an access to anything else, an x87, MMX or SSE instruction, or an entry that returns
// without keeping the caller's registers ends the run as a fault.
#ifndef MEMINIT_SIM_FIRMWARE_ENGINE_H_
#define MEMINIT_SIM_FIRMWARE_ENGINE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/harness.h"

namespace sim {

// The flat image and where it keeps the records it owns (meminit_image.layout, written by
// firmware/image_layout.py beside the image).
struct FirmwareImage {
  std::vector<uint8_t> bytes;
  uint32_t base = 0;
  uint32_t entry = 0;
  // From the address `body` on (the end of the entry's prologue), the configuration record lies
  // at a fixed offset from a register (ESP, or EBP with a frame pointer): the frame may be
  // realigned, so only the register's value there places it.
  struct Place {
    bool fromEbp = false;
    int32_t offset = 0;
  };
  uint32_t body = 0;
  Place config;
  // The SPD image block lives in the discovery stage's frame: placed the same way from
  // `spdStageBody` (the end of the stage's prologue) on, and final at `spdStageReturn`, where the
  // entry goes on after the stage returns and the next call reuses the block's stack.
  uint32_t spdStageBody = 0, spdStageReturn = 0;
  Place spdBlock;

  // Reads IMAGE.bin and IMAGE.layout beside it; std::runtime_error when either is unusable.
  static FirmwareImage Load(const std::string& imagePath);
};

// The image the tools boot: the file named by MEMINIT_FIRMWARE_IMAGE (its .layout beside it),
// else the one installed with the running binary (share/meminit/ of its prefix), else the one the
// build of this binary made. Loaded once; std::runtime_error when it cannot be.
const FirmwareImage& BuiltFirmwareImage();

// Addresses of the emulated processor's own memory.
inline constexpr uint32_t kCacheAsRamBase = 0xFEF00000;  // the read-write page
inline constexpr uint32_t kCacheAsRamSize = 0x1000;
inline constexpr uint32_t kParamsAddress = kCacheAsRamBase;         // MemoryInitParams
inline constexpr uint32_t kResultAddress = kCacheAsRamBase + 0x40;  // MemoryInitResult
inline constexpr uint32_t kInitialStack = kCacheAsRamBase + kCacheAsRamSize - 8;  // args above
inline constexpr uint32_t kReturnAddress = 0xFFFF0000;  // in the boot firmware, outside the image

class FirmwareEngine {
 public:
  explicit FirmwareEngine(const FirmwareImage& image);
  ~FirmwareEngine();
  FirmwareEngine(const FirmwareEngine&) = delete;
  FirmwareEngine& operator=(const FirmwareEngine&) = delete;

  // One boot of the image on `board` with `records` (the parameter record as the caller fills
  // it; afterwards all four records as the image left them). The result carries the run's
  // figures and, for a fault, what happened.
  RunResult Boot(Board& board, BootRecords& records);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What the instruction bytes at `code` are, for the fault check: true for an x87, MMX, SSE or
// AVX instruction (the module runs before the FPU is set up).
bool IsFloatingPointInstruction(const uint8_t* code, size_t length);

}  // namespace sim

#endif  // MEMINIT_SIM_FIRMWARE_ENGINE_H_
