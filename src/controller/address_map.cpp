// System address map in the host bridge: how much DRAM stays below 4 GiB under the device-memory
// window, the remap of the hidden part above 4 GiB, and the two reserved regions directly below
// the top of low memory.
#include "controller/controller.h"
#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "platform/platform.h"

namespace {

inline constexpr uint32_t k4GiBInMb = 4096;
inline constexpr uint32_t kRemapBlockMb = 64;  // remap granularity
inline constexpr uint32_t kMaxReserveMb = 8;
inline constexpr uint32_t kDefaultWindowMb = 1024;
inline constexpr uint32_t kDefaultUpperReserveMb = 0;
inline constexpr uint32_t kDefaultLowerReserveMb = 1;

uint32_t Min(uint32_t a, uint32_t b) {
  return a < b ? a : b;
}
uint32_t Max(uint32_t a, uint32_t b) {
  return a > b ? a : b;
}

}  // namespace

// Kept out of line: inlined into the initialisation sequence, it competes for that function's
// registers and the firmware image grows (by 37 bytes when this was measured).
[[gnu::noinline]] void ProgramAddressMap(const DramConfig* config, const MemoryInitParams* params) {
  uint32_t windowMb = kDefaultWindowMb;
  uint32_t upperReserveMb = kDefaultUpperReserveMb;
  uint32_t lowerReserveMb = kDefaultLowerReserveMb;
  if (params->pciHoleMb != 0) {
    windowMb = params->pciHoleMb;
    upperReserveMb = params->upperReserveMb;
    lowerReserveMb = params->lowerReserveMb;
  }
  if (upperReserveMb > kMaxReserveMb || lowerReserveMb > kMaxReserveMb) FatalStop(kFatalReserve);
  // A window of 4 GiB or more leaves no address below 4 GiB for memory (and 4096 - window would
  // wrap). The caller's address-map parameters are unusable, which is what 0xEA reports.
  if (windowMb >= k4GiBInMb) FatalStop(kFatalReserve);

  uint32_t totalMb = config->channelMb[0] + config->channelMb[1];
  uint32_t lowMb = Min(k4GiBInMb - windowMb, totalMb);
  const uint32_t totalBeforeTruncation = totalMb;

  // Up to one remap block of hidden memory is left under the window instead of remapped.
  const bool remap = totalMb - lowMb > kRemapBlockMb;
  uint32_t remapBase = 0;
  uint32_t remapLimit = 0;
  uint32_t upperMb = totalMb;
  if (remap) {
    totalMb &= ~(kRemapBlockMb - 1);
    lowMb &= ~(kRemapBlockMb - 1);
    remapBase = Max(totalMb, k4GiBInMb);
    const uint32_t hiddenMb = Min(totalMb, k4GiBInMb) - lowMb;  // at least one block here
    remapLimit = remapBase + hiddenMb - kRemapBlockMb;
    upperMb = remapLimit + kRemapBlockMb;
  }

  // Both reserved regions must lie above address 0, inside low memory; otherwise their base
  // addresses would wrap. Checked on the top of low memory actually programmed (after the
  // truncation of a remap), still before the first host-bridge write.
  if (lowMb <= upperReserveMb + lowerReserveMb) FatalStop(kFatalReserve);

  Write16(reg::kTopOfLowMemory, static_cast<uint16_t>(lowMb << 4));
  Write16(reg::kDramTotal, static_cast<uint16_t>(totalBeforeTruncation >> 6));
  if (remap) {
    Write16(reg::kRemapBase, static_cast<uint16_t>(remapBase >> 6));
    Write16(reg::kRemapLimit, static_cast<uint16_t>(remapLimit >> 6));
  }
  Write16(reg::kTopOfReachableMemory, static_cast<uint16_t>(upperMb));
  Write32(reg::kUpperReserveBase, (lowMb - upperReserveMb) << 20);
  Write32(reg::kLowerReserveBase, (lowMb - upperReserveMb - lowerReserveMb) << 20);
}
