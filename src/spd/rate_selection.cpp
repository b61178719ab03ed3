// Data-rate and CAS-latency selection: the fastest data rate the host bridge, the bus and every
// DIMM allow, and at that rate the lowest CAS latency every DIMM supports.
#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "platform/platform.h"
#include "spd/spd.h"

namespace {

constexpr int kSpdCasLatencies = 18;  // bit n = CAS latency n supported
constexpr int kSpdAttributes = 22;    // bit 1 = 50-ohm on-die termination
constexpr uint8_t kAttrOdt50Ohm = 0x02;

constexpr uint8_t kBusIndexLast = kBus800;  // the bus rates the tables hold: 1066, 533, 800
constexpr uint8_t kLatencies3To6 = 0x78;

constexpr uint8_t kCasSteps = 3;

// Whether a DIMM runs CAS latency `latency` at data-rate index `rate`.
bool DimmMeetsLatency(const uint8_t* spd, uint8_t latency, uint8_t rate) {
  // SPD byte 18 shares the bit `latency` with the candidate set, so it is non-zero here and its
  // highest set bit is at least `latency`.
  const uint8_t top = HighestSetBit(spd[kSpdCasLatencies]);
  const uint8_t step = static_cast<uint8_t>(top - latency);
  if (step >= kCasSteps) return false;
  const uint8_t cycleTime = spd[CasTimingByteTable[step].cycleTimeByte];
  const uint8_t accessTime = spd[CasTimingByteTable[step].accessTimeByte];
  if (cycleTime == 0 || accessTime == 0) return false;
  return cycleTime <= RateLimitTable[rate].maxCycleTime &&
         accessTime <= RateLimitTable[rate].maxAccessTime;
}

}  // namespace

void SelectRateAndCas(const MemoryInitParams* params, const SpdImageBlock* spdBlock,
                      DramConfig* config) {
  (void)params;
  PostCode(kPostSelectRate);
  const uint8_t busIndex =
      static_cast<uint8_t>(kBusRateSelect.Get(Read8(reg::kClockSelect.Low8())));
  if (busIndex > kBusIndexLast) FatalStop(kFatalBusIndex);
  config->fsbFreq = busIndex;
  PostCode(kPostSelectRate);

  uint8_t candidates = kLatencies3To6;
  uint8_t termination = 1;
  for (int d = 0; d < kSlots; ++d) {
    if (config->rankPresent[2 * d] == 0) continue;
    const uint8_t* spd = spdBlock->slot[d].spd;
    candidates &= spd[kSpdCasLatencies];
    if ((spd[kSpdAttributes] & kAttrOdt50Ohm) == 0) termination = 0;
  }
  PostCode(kPostSearchRate);

  // The host bridge caps the data rate: 0 or 1 = 800, 2 = 667, 3 = 533 MT/s. Without 50-ohm
  // termination on every DIMM, or on a 533 MT/s bus, the rate stays at 533 MT/s.
  constexpr BitField kCap = reg::kDataRateCap.Field("data-rate cap");
  const uint8_t cap = static_cast<uint8_t>(kCap.Get(Read8(reg::kDataRateCap)));
  uint8_t topRate = cap <= 1 ? kRate800 : (cap == 2 ? kRate667 : kRate533);
  if (termination == 0 || busIndex == kBus533) topRate = kRate533;

  // DIMMs with no latency 3 to 6 in common leave the candidate set empty: every rate is tried
  // with nothing to test and the search ends in the failure below. No other latencies are
  // tried, since a latency below 3 cannot be held in casLatency.
  for (uint8_t rate = topRate; rate >= kRate533; --rate) {
    uint8_t working = candidates;
    while (working != 0) {
      const uint8_t latency = LowestSetBit(working);
      bool allPass = true;
      for (int d = 0; d < kSlots && allPass; ++d) {
        if (config->rankPresent[2 * d] == 0) continue;
        allPass = DimmMeetsLatency(spdBlock->slot[d].spd, latency, rate);
      }
      if (allPass) {
        config->memFreq = rate;
        config->casLatency = static_cast<uint8_t>(latency - 3);
        return;
      }
      working = static_cast<uint8_t>(working & ~(1u << latency));
    }
  }
  config->memFreq = kRate533;
  config->casLatency = 1;
  FatalStop(kFatalNoCommonLatency);
}

// Kept out of line: inlined into rate selection it makes the firmware image bigger.
[[gnu::noinline]] uint8_t LowestSetBit(uint8_t value) {
  for (uint8_t bit = 0; bit < 8; ++bit) {
    if (value & (1u << bit)) return bit;
  }
  return 8;
}

uint8_t HighestSetBit(uint8_t value) {
  for (uint8_t bit = 8; bit > 0; --bit) {
    if (value & (1u << (bit - 1))) return static_cast<uint8_t>(bit - 1);
  }
  return 0;  // callers never pass 0
}
