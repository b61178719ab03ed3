// Progress and fatal codes, the first place to look when a board shows a code on port 0x80.
//
// Progress codes are written to port 0x80 (8 bits) before each step. A fatal stop writes
// 0xEE00 | reason as one 16-bit access, so port 0x80 shows the reason and port 0x81 shows 0xEE,
// and halts.
#ifndef MEMINIT_CORE_PROGRESS_CODES_H_
#define MEMINIT_CORE_PROGRESS_CODES_H_

#include <stdint.h>

// clang-format off
enum : uint8_t {
  // Entry point
  kPostEntry          = 0xA0,  // first code after port 0x85 is written
  kPostWindowEnable   = 0x01,  // before the controller window is opened
  kPostWindowOpen     = 0x02,  // the status byte has been seen ready
  kPostInProgressTest = 0x03,  // checking for an interrupted earlier run (repeated before its reset)
  kPostReadSpd        = 0xDD,  // cold path: before the SPD EEPROMs are read
  // DIMM validation, per present DIMM
  kPostCheckType      = 0x04,  // memory type must be DDR2
  kPostCheckModule    = 0x05,  // module type must be SO-DIMM
  kPostCheckEcc       = 0x06,  // no data ECC
  kPostCheckRanks     = 0x07,  // one or two ranks
  kPostCheckWidth     = 0x08,  // x8 or x16 devices, 4 or 8 banks
  kPostSelectRate     = 0x09,  // data-rate selection, bus rate read
  kPostSearchRate     = 0x10,  // data-rate and CAS-latency search
  // Timing derivation, per present DIMM: 0x11 tRAS, 0x12 tRP, 0x13 tRCD, 0x14 refresh,
  // 0x15 burst length, 0x16 tWR, 0x17 tRFC, 0x18 tWTR, 0x19 tRRD, 0x20 tRTP.
  kPostDeriveTimings  = 0x11,
  kPostRankGeometry   = 0x21,  // rank attributes; an unsupported rank organisation halts here
  // Memory initialisation sequence: 0x22..0x29, 0x30..0x39, 0x40..0x45 (see the sequence).
  kPostNoMemory       = 0xE8,  // no DIMM answered: beep and halt
};

enum : uint8_t {
  kFatalNoCommonLatency      = 0x10,  // no rate from the top down to 533 MT/s with a common CL
  kFatalRateAboveBus         = 0x25,  // data rate above the bus rate
  kFatalRate400              = 0x40,  // data-rate index 0 reached controller programming
  kFatalPhaseCoarse          = 0x50,  // phase midpoint needs a coarse setting above 15
  kFatalPhaseFine            = 0x51,  // phase midpoint needs a fine setting above 7
  kFatalRcvEnStep            = 0x60,  // receive-enable search passed coarse 15
  kFatalRcvEnWalkBack        = 0x62,  // receive-enable samples high at coarse 0
  kFatalRcvEnHigh            = 0x6F,  // receive-enable samples never left high
  kFatalPopulation           = 0x70,  // population code of a populated channel outside 1..15
  kFatalGroupRateCh0         = 0x75,  // group-delay tables: unsupported rate, channel 0
  kFatalGroupRateCh1         = 0x76,  // group-delay tables: unsupported rate, channel 1
  kFatalNoChannel            = 0x77,  // clock-crossing setup with no channel populated
  kFatalDimmType             = 0xE0,  // not DDR2 / not SO-DIMM; tWR or tRRD out of range
  kFatalEcc                  = 0xE1,  // ECC DIMM
  kFatalRanks                = 0xE2,  // more than two ranks
  kFatalWidthBanks           = 0xE3,  // device width not 8/16, or banks not 4/8
  kFatalTrfc                 = 0xE4,  // tRFC out of range
  kFatalSizeOrCas            = 0xE5,  // less than 256 MiB in total; CAS latency outside 3..6
  kFatalImageGeometry        = 0xE6,  // resume: saved image names a geometry code beyond 0..9
  kFatalBurst8               = 0xE7,  // burst length 8 not supported
  kFatalBusIndex             = 0xE9,  // front-side-bus index above 2
  kFatalReserve              = 0xEA,  // caller's reserve above 8 MiB
  kFatalTrp                  = 0xEB,
  kFatalTras                 = 0xEC,
  kFatalTrtp                 = 0xED,
  kFatalTrcd                 = 0xEE,
  kFatalTwtr                 = 0xEF,
};
// clang-format on

#endif  // MEMINIT_CORE_PROGRESS_CODES_H_
