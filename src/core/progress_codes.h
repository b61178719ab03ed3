// Progress and fatal codes, the first place to look when a board shows a code on port 0x80.
//
// Progress codes are written to port 0x80 (8 bits) before each step. A fatal stop writes
// 0xEE00 | reason as one 16-bit access, so port 0x80 shows the reason and port 0x81 shows 0xEE,
// and halts.
//
// Each code is listed once below, as X(name, code, meaning): the module takes the names and
// values (the meaning text is dropped when the lists become the enums, so none of it reaches the
// firmware image); the host tools take the meaning text from the same lists.
#ifndef MEMINIT_CORE_PROGRESS_CODES_H_
#define MEMINIT_CORE_PROGRESS_CODES_H_

#include <stdint.h>

// clang-format off

// Progress codes, in the order a cold boot writes them; the meaning is the step the code
// announces, written just before it.
#define MEMINIT_PROGRESS_CODES(X)                                                                   \
  /* Entry point */                                                                                 \
  X(kPostEntry,             0xA0, "entry point reached")                                            \
  X(kPostWindowEnable,      0x01, "opening the memory-controller register window")                  \
  X(kPostWindowOpen,        0x02, "the platform status byte reads ready")                           \
  X(kPostInProgressTest,    0x03, "checking for an interrupted earlier initialisation (repeated before its reset)") \
  X(kPostReadSpd,           0xDD, "reading the SPD EEPROMs over SMBus")                             \
  /* DIMM validation, per present DIMM */                                                           \
  X(kPostCheckType,         0x04, "DIMM check: memory type must be DDR2 (SPD byte 2)")              \
  X(kPostCheckModule,       0x05, "DIMM check: module type must be SO-DIMM (SPD byte 20)")          \
  X(kPostCheckEcc,          0x06, "DIMM check: no data ECC (SPD byte 11 bit 1)")                    \
  X(kPostCheckRanks,        0x07, "DIMM check: one or two ranks (SPD byte 5)")                      \
  X(kPostCheckWidth,        0x08, "DIMM check: x8 or x16 devices (SPD byte 13), 4 or 8 banks (SPD byte 17)") \
  /* Data rate and CAS latency (0x09 three times: discovery, then before and after the bus    */  \
  /* rate is read)                                                                             */  \
  X(kPostSelectRate,        0x09, "data-rate selection: reading the front-side-bus rate")           \
  X(kPostSearchRate,        0x10, "searching the data rate and CAS latency every DIMM supports")    \
  /* Timing derivation, per present DIMM, one code per timing; 0x11 also before the first DIMM */  \
  X(kPostDeriveTimings,     0x11, "timings: tRAS (before it, timing derivation starts)")            \
  X(kPostTimingTrp,         0x12, "timings: tRP")                                                   \
  X(kPostTimingTrcd,        0x13, "timings: tRCD")                                                  \
  X(kPostTimingRefresh,     0x14, "timings: refresh interval")                                      \
  X(kPostTimingBurst,       0x15, "timings: burst length 8 support")                                \
  X(kPostTimingTwr,         0x16, "timings: tWR")                                                   \
  X(kPostTimingTrfc,        0x17, "timings: tRFC")                                                  \
  X(kPostTimingTwtr,        0x18, "timings: tWTR")                                                  \
  X(kPostTimingTrrd,        0x19, "timings: tRRD")                                                  \
  X(kPostTimingTrtp,        0x20, "timings: tRTP")                                                  \
  X(kPostRankGeometry,      0x21, "rank attributes, masks and population codes (an unsupported rank organisation halts here)") \
  /* Memory initialisation sequence; steps marked (full) are skipped on a warm start */            \
  X(kPostWarmStart,         0x22, "controller: warm-start detection")                               \
  X(kPostChannelMarks,      0x23, "controller: channel marks in MC+0xF14")                          \
  X(kPostMemoryFrequency,   0x24, "controller: memory frequency")                  /* (full) */     \
  /* One step, two codes before its one write (MC+0xC1C bit 15) */                                  \
  X(kPostC1CBit15First,     0x25, "controller: MC+0xC1C bit 15")                                    \
  X(kPostC1CBit15Second,    0x26, "controller: MC+0xC1C bit 15 set")                                \
  X(kPostBusRatio,          0x27, "controller: bus ratio registers")                                \
  X(kPostClockControls,     0x28, "controller: clock controls")                    /* (full) */     \
  X(kPostDramTimings,       0x29, "controller: DRAM timing registers")                              \
  X(kPostClockCrossing,     0x30, "controller: clock-crossing setup")              /* (full) */     \
  X(kPostPadTermination,    0x31, "electrical: pad termination")                   /* (full) */     \
  X(kPostDriveStrength,     0x32, "electrical: drive strength")                                     \
  X(kPostSlewRates,         0x33, "electrical: compensation wait and slew rates")  /* (full) */     \
  X(kPostDefaultRankMap,    0x34, "controller: provisional rank map")                               \
  X(kPostPopulatedChannels, 0x35, "controller: populated channels marked")                          \
  X(kPostJedecInit,         0x36, "DRAM: JEDEC initialisation sequence")           /* cold only */  \
  X(kPostDqsSettings,       0x37, "electrical: DQS settings; warm-start reset check")               \
  X(kPostReceiveEnable,     0x38, "calibration: receive enable (or its restore)")                   \
  X(kPostRankBoundaries,    0x39, "controller: rank boundaries")                                    \
  X(kPostInterleave,        0x40, "controller: channel interleave")                                 \
  X(kPostAddressMap,        0x41, "controller: system address map")                                 \
  X(kPostFinalSettings,     0x42, "controller: final settings")                                     \
  X(kPostClosingWrites,     0x43, "closing writes: MC+0x130, MC+0x1F0 (full), controller ready")    \
  X(kPostClosingEnd,        0x44, "closing writes done")                                            \
  X(kPostComplete,          0x45, "clearing the in-progress mark: initialisation complete")         \
  /* Empty board */                                                                                 \
  X(kPostNoMemory,          0xE8, "no DIMM answered: beep and halt")

// Fatal reasons, shown as 0xEE00 | code; the meaning is the condition the module stops on.
#define MEMINIT_FATAL_CODES(X)                                                                      \
  X(kFatalNoCommonLatency,  0x10, "no data rate from the top rate down to 533 MT/s with a CAS latency every DIMM meets") \
  X(kFatalRateAboveBus,     0x25, "chosen data rate above the front-side-bus rate")                 \
  X(kFatalRate400,          0x40, "data-rate index 0 (400 MT/s) reached controller programming")    \
  X(kFatalPhaseCoarse,      0x50, "clock phase midpoint needs a coarse setting above 15")           \
  X(kFatalPhaseFine,        0x51, "clock phase midpoint needs a fine setting above 7")              \
  X(kFatalRcvEnStep,        0x60, "receive-enable search out of range (passed coarse 15)")          \
  X(kFatalRcvEnWalkBack,    0x62, "receive-enable search out of range (samples high at coarse 0)")  \
  X(kFatalRcvEnHigh,        0x6F, "receive-enable search out of range (samples never left high)")   \
  X(kFatalPopulation,       0x70, "population code of a populated channel outside 1 to 15")         \
  X(kFatalGroupRateCh0,     0x75, "group-delay tables: unsupported data rate, channel 0")           \
  X(kFatalGroupRateCh1,     0x76, "group-delay tables: unsupported data rate, channel 1")           \
  X(kFatalNoChannel,        0x77, "clock-crossing setup with no channel populated")                 \
  X(kFatalDimmType,         0xE0, "not DDR2 or not an SO-DIMM; tWR or tRRD out of range, or a tRRD byte of 0") \
  X(kFatalEcc,              0xE1, "ECC DIMM")                                                       \
  X(kFatalRanks,            0xE2, "more than two ranks")                                            \
  X(kFatalWidthBanks,       0xE3, "device width not 8 or 16, or banks not 4 or 8")                  \
  X(kFatalTrfc,             0xE4, "tRFC out of range")                                              \
  X(kFatalSizeOrCas,        0xE5, "less than 256 MiB in total, or CAS latency outside 3 to 6")      \
  X(kFatalImageGeometry,    0xE6, "resume: the saved image names a rank geometry code beyond the table (0 to 9)") \
  X(kFatalBurst8,           0xE7, "burst length 8 not supported")                                   \
  X(kFatalBusIndex,         0xE9, "front-side-bus index above 2")                                   \
  X(kFatalReserve,          0xEA, "caller's reserve above 8 MiB")                                   \
  X(kFatalTrp,              0xEB, "tRP out of range, or a tRP byte of 0")                           \
  X(kFatalTras,             0xEC, "tRAS out of range")                                              \
  X(kFatalTrtp,             0xED, "tRTP out of range, or a tRTP byte of 0")                         \
  X(kFatalTrcd,             0xEE, "tRCD out of range")                                              \
  X(kFatalTwtr,             0xEF, "tWTR out of range, or a tWTR byte of 0")

// clang-format on

#define MEMINIT_CODE_NAME(name, code, meaning) name = code,
enum : uint8_t { MEMINIT_PROGRESS_CODES(MEMINIT_CODE_NAME) };
enum : uint8_t { MEMINIT_FATAL_CODES(MEMINIT_CODE_NAME) };
#undef MEMINIT_CODE_NAME

#endif  // MEMINIT_CORE_PROGRESS_CODES_H_
