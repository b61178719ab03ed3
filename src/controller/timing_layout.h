// Where the DRAM timing step packs the timings of a channel (channel 1's registers 0x400 above
// channel 0's): one layout for the module that packs them and for the tools that read a
// configuration back out of the registers. Values are in memory clocks (DramConfig holds several
// of them less a bias).
#ifndef MEMINIT_CONTROLLER_TIMING_LAYOUT_H_
#define MEMINIT_CONTROLLER_TIMING_LAYOUT_H_

#include "platform/registers.h"

// MC+0x250 (16 bits); bit 0 is set.
inline constexpr BitField kReadToPrecharge{5, 2};      // tRTP + 2
inline constexpr BitField kWriteToPrecharge{10, 6};    // CL + tWR + 3
inline constexpr BitField kActiveToPrecharge{15, 11};  // tRAS
// MC+0x252 (32 bits); MC+0x25B repeats tRFC and the precharge-all time.
inline constexpr BitField kRefreshCycle{8, 0};          // tRFC
inline constexpr BitField kPrechargeAll{12, 9};         // tRP, one more with an 8-bank DIMM
inline constexpr BitField kPrecharge{16, 13};           // tRP
inline constexpr BitField kActiveToActive{20, 17};      // tRRD
inline constexpr BitField kAll4Bank{21, 21};            // no 8-bank DIMM on the board
inline constexpr BitField kFourActivateWindow{31, 22};  // tFAW
// MC+0x256 (16 bits) and MC+0x258 (32 bits) both hold tRCD.
inline constexpr BitField kActiveToRead256{15, 12};
inline constexpr BitField kWriteToRead{15, 11};  // MC+0x258: CL + tWTR + 3
inline constexpr BitField kActiveToRead258{19, 16};
// MC+0x29C: CL - 3. MC+0x264: CL + 9.
inline constexpr BitField kCasLatency29C{19, 17};
inline constexpr BitField kCasLatency264{21, 16};

#endif  // MEMINIT_CONTROLLER_TIMING_LAYOUT_H_
