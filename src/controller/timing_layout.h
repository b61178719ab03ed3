// Where the DRAM timing step packs the timings of a channel (channel 1's registers 0x400 above
// channel 0's): one layout for the module that packs them and for the tools that read a
// configuration back out of the registers. The bits are the register catalogue's. Values are in
// memory clocks (DramConfig holds several of them less a bias).
#ifndef MEMINIT_CONTROLLER_TIMING_LAYOUT_H_
#define MEMINIT_CONTROLLER_TIMING_LAYOUT_H_

#include "platform/registers.h"

// MC+0x250 (16 bits); bit 0 is set.
inline constexpr BitField kReadToPrecharge = McField(0x250, "tRTP");    // tRTP + 2
inline constexpr BitField kWriteToPrecharge = McField(0x250, "tWR");    // CL + tWR + 3
inline constexpr BitField kActiveToPrecharge = McField(0x250, "tRAS");  // tRAS
// MC+0x252 (32 bits); MC+0x25B repeats tRFC and the precharge-all time.
inline constexpr BitField kRefreshCycle = McField(0x252, "tRFC");
inline constexpr BitField kPrechargeAll = McField(0x252, "tRP all");  // one more with 8 banks
inline constexpr BitField kPrecharge = McField(0x252, "tRP");
inline constexpr BitField kActiveToActive = McField(0x252, "tRRD");
inline constexpr BitField kAll4Bank = McField(0x252, "all 4-bank");  // no 8-bank DIMM
inline constexpr BitField kFourActivateWindow = McField(0x252, "tFAW");
// MC+0x256 (16 bits) and MC+0x258 (32 bits) both hold tRCD.
inline constexpr BitField kActiveToRead256 = McField(0x256, "tRCD");
inline constexpr BitField kWriteToRead = McField(0x258, "tWTR");  // CL + tWTR + 3
inline constexpr BitField kActiveToRead258 = McField(0x258, "tRCD");
// MC+0x29C: CL - 3. MC+0x264: CL + 9.
inline constexpr BitField kCasLatency29C = McField(0x29C, "CL - 3");
inline constexpr BitField kCasLatency264 = McField(0x264, "CL + 9");

#endif  // MEMINIT_CONTROLLER_TIMING_LAYOUT_H_
