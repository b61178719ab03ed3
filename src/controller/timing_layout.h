// Where the DRAM timing step packs the timings of a channel (channel 1's registers 0x400 above
// channel 0's), under the names the module and the board's DRAM checker use; the tools read the
// same fields from the register catalogue by name. The bits are the catalogue's. Values are in
// memory clocks (DramConfig holds several of them less a bias).
#ifndef MEMINIT_CONTROLLER_TIMING_LAYOUT_H_
#define MEMINIT_CONTROLLER_TIMING_LAYOUT_H_

#include "platform/register_handles.h"

// reg::kPrechargeTimings (16 bits); bit 0 is set.
inline constexpr BitField kReadToPrecharge = reg::kPrechargeTimings.Field("tRTP");  // tRTP + 2
inline constexpr BitField kWriteToPrecharge = reg::kPrechargeTimings.Field("tWR");  // CL + tWR + 3
inline constexpr BitField kActiveToPrecharge = reg::kPrechargeTimings.Field("tRAS");  // tRAS
// reg::kRefreshAndActivateTimings (32 bits); reg::kRefreshTimingsCopy repeats tRFC and the
// precharge-all time.
inline constexpr BitField kRefreshCycle = reg::kRefreshAndActivateTimings.Field("tRFC");
inline constexpr BitField kPrechargeAll =
    reg::kRefreshAndActivateTimings.Field("tRP all");  // one more with 8 banks
inline constexpr BitField kPrecharge = reg::kRefreshAndActivateTimings.Field("tRP");
inline constexpr BitField kActiveToActive = reg::kRefreshAndActivateTimings.Field("tRRD");
inline constexpr BitField kAll4Bank =
    reg::kRefreshAndActivateTimings.Field("all 4-bank");  // no 8-bank DIMM
inline constexpr BitField kFourActivateWindow = reg::kRefreshAndActivateTimings.Field("tFAW");
// reg::kActivateToReadTiming (16 bits) and reg::kReadAndWriteTimings (32 bits) both hold tRCD.
inline constexpr BitField kActiveToRead256 = reg::kActivateToReadTiming.Field("tRCD");
inline constexpr BitField kWriteToRead = reg::kReadAndWriteTimings.Field("tWTR");  // CL + tWTR + 3
inline constexpr BitField kActiveToRead258 = reg::kReadAndWriteTimings.Field("tRCD");
// reg::kCasLatency: CL - 3. reg::kCasLatencyTimings: CL + 9.
inline constexpr BitField kCasLatency29C = reg::kCasLatency.Field("CL - 3");
inline constexpr BitField kCasLatency264 = reg::kCasLatencyTimings.Field("CL + 9");

#endif  // MEMINIT_CONTROLLER_TIMING_LAYOUT_H_
