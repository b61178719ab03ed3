// DRAM timing derivation: each present DIMM's SPD minimums in whole memory clocks at the chosen
// data rate, keeping for every timing the largest count any DIMM needs.
#include <stddef.h>

#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "spd/spd.h"

namespace {

constexpr int kSpdRefresh = 12;
constexpr int kSpdBurstLengths = 16;
constexpr int kSpdTrp = 27;            // quarter ns
constexpr int kSpdTrrd = 28;           // quarter ns
constexpr int kSpdTrcd = 29;           // quarter ns
constexpr int kSpdTras = 30;           // ns
constexpr int kSpdTwr = 36;            // quarter ns
constexpr int kSpdTwtr = 37;           // quarter ns
constexpr int kSpdTrtp = 38;           // quarter ns
constexpr int kSpdTrfcExtension = 40;  // bit 0 adds 256 ns to tRFC
constexpr int kSpdTrfc = 42;           // ns

constexpr uint8_t kBurst8 = 0x08;
constexpr uint8_t kRefreshRateMask = 0x7F;
constexpr uint8_t kRefresh3_9us = 1;
constexpr uint8_t kRefresh7_8us = 2;

// Memory clock period in quarter nanoseconds, by memFreq (selection yields 1 to 3).
// clang-format off
constexpr uint8_t ClockQuarterNsTable[4] = {
    20,  // 0: 400 MT/s, 5.0 ns
    15,  // 1: 533 MT/s, 3.75 ns
    12,  // 2: 667 MT/s, 3.0 ns
    10,  // 3: 800 MT/s, 2.5 ns
};
// clang-format on

// Raises *field from its current value until `bias` + field clocks of `period` quarter ns cover
// the minimum. A minimum in quarter ns is compared with the clock time as it is; a minimum in
// whole ns (`wholeNs`) with the clock time rounded up to whole ns. Returns false, with the field
// at `max`, when even `max` falls short.
bool Cover(uint8_t* field, uint8_t max, uint8_t bias, uint16_t period, uint16_t minimum,
           bool wholeNs) {
  for (uint8_t v = *field;; ++v) {
    const uint32_t quarterNs = period * (v + bias);
    const bool covered = wholeNs ? minimum <= (quarterNs + 3) / 4 : minimum <= quarterNs;
    if (covered) {
      *field = v;
      return true;
    }
    if (v >= max) {
      *field = max;
      return false;
    }
  }
}

// How one step reads its SPD byte and what it does with it.
enum TimingUnit : uint8_t {
  kQuarterNs,     // a minimum in quarter ns, against field + bias clocks
  kNs,            // a minimum in ns, against field + bias clocks rounded up to whole ns
  kNsExtended,    // kNs, plus 256 ns when bit 0 of SPD byte 40 is set (tRFC)
  kRefreshRate,   // bits 6:0: a 3.9 or 7.8 us refresh interval sets fastRefresh
  kBurstLength8,  // bit 3: burst length 8 is required
};

// One step of the derivation: the progress code shown before it, the DramConfig field it
// raises (as its byte offset), the SPD byte, the unit of that byte, the clocks the field counts
// on top of its value (bias) and its largest value, whether a zero byte is refused after the
// search, and the fatal code of a failure.
struct TimingStep {
  uint8_t postCode;
  uint8_t field;
  uint8_t spdByte;
  TimingUnit unit;
  uint8_t bias;
  uint8_t max;
  bool rejectZero;
  uint8_t fatalCode;
};

constexpr uint8_t kNoField = 0;  // steps that raise no clock count

// The steps, in the order the module runs them for each present DIMM.
// clang-format off
constexpr TimingStep TimingStepTable[10] = {
    // post               field                       SPD byte          unit           bias max zero   fatal
    {kPostDeriveTimings,  offsetof(DramConfig, tras), kSpdTras,         kNs,           9,   15, false, kFatalTras},
    {kPostTimingTrp,      offsetof(DramConfig, trp),  kSpdTrp,          kQuarterNs,    3,    7, true,  kFatalTrp},
    {kPostTimingTrcd,     offsetof(DramConfig, trcd), kSpdTrcd,         kQuarterNs,    3,    7, false, kFatalTrcd},
    {kPostTimingRefresh,  kNoField,                   kSpdRefresh,      kRefreshRate,  0,    0, false, 0},
    {kPostTimingBurst,    kNoField,                   kSpdBurstLengths, kBurstLength8, 0,    0, false, kFatalBurst8},
    {kPostTimingTwr,      offsetof(DramConfig, twr),  kSpdTwr,          kQuarterNs,    0,   15, false, kFatalDimmType},
    {kPostTimingTrfc,     offsetof(DramConfig, trfc), kSpdTrfc,         kNsExtended,  15,   63, false, kFatalTrfc},
    {kPostTimingTwtr,     offsetof(DramConfig, twtr), kSpdTwtr,         kQuarterNs,    0,   15, true,  kFatalTwtr},
    {kPostTimingTrrd,     offsetof(DramConfig, trrd), kSpdTrrd,         kQuarterNs,    0,   15, true,  kFatalDimmType},
    {kPostTimingTrtp,     offsetof(DramConfig, trtp), kSpdTrtp,         kQuarterNs,    0,   15, true,  kFatalTrtp},
};
// clang-format on

}  // namespace

void DeriveTimings(const SpdImageBlock* spdBlock, DramConfig* config) {
  config->tras = 0;
  config->trp = 0;
  config->trcd = 0;
  config->twr = 3;
  config->twtr = 2;
  config->trrd = 2;
  config->trtp = 2;
  config->fastRefresh = 0;
  // trfc keeps the 0 of the entry point's zero fill.

  const uint16_t period = ClockQuarterNsTable[config->memFreq & 3u];
  for (int d = 0; d < kSlots; ++d) {
    if (config->rankPresent[2 * d] == 0) continue;
    const uint8_t* spd = spdBlock->slot[d].spd;

    for (const TimingStep& step : TimingStepTable) {
      PostCode(step.postCode);
      const uint8_t value = spd[step.spdByte];
      if (step.unit == kRefreshRate) {
        const uint8_t refresh = value & kRefreshRateMask;
        if (refresh == kRefresh3_9us || refresh == kRefresh7_8us) config->fastRefresh = 1;
        continue;
      }
      if (step.unit == kBurstLength8) {
        if ((value & kBurst8) == 0) FatalStop(step.fatalCode);
        continue;
      }
      uint8_t* field = reinterpret_cast<uint8_t*>(config) + step.field;
      uint16_t minimum = value;
      if (step.unit == kNsExtended) minimum += (spd[kSpdTrfcExtension] & 1u) * 256u;
      const bool covered =
          Cover(field, step.max, step.bias, period, minimum, step.unit != kQuarterNs);
      if (!covered) FatalStop(step.fatalCode);
      // A zero SPD byte names no timing the controller can meet: the field goes to its maximum
      // and the module stops.
      if (step.rejectZero && value == 0) {
        *field = step.max;
        FatalStop(step.fatalCode);
      }
    }
  }
}
