// DRAM timing derivation: each present DIMM's SPD minimums in whole memory clocks at the chosen
// data rate, keeping for every timing the largest count any DIMM needs.
#include "core/progress_codes.h"
#include "platform/platform_routines.h"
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
// `minimum` quarter ns. Returns false, with the field at `max`, when even `max` falls short.
bool CoverQuarterNs(uint8_t* field, uint8_t max, uint8_t bias, uint16_t period, uint16_t minimum) {
  for (uint8_t v = *field;; ++v) {
    if (minimum <= period * (v + bias)) {
      *field = v;
      return true;
    }
    if (v >= max) {
      *field = max;
      return false;
    }
  }
}

// The same for a minimum in whole nanoseconds: the clock time is rounded up to whole
// nanoseconds before the compare.
bool CoverNs(uint8_t* field, uint8_t max, uint8_t bias, uint16_t period, uint16_t minimum) {
  for (uint8_t v = *field;; ++v) {
    if (minimum <= (period * (v + bias) + 3) / 4) {
      *field = v;
      return true;
    }
    if (v >= max) {
      *field = max;
      return false;
    }
  }
}

// A zero SPD byte names no timing the controller can meet: the field goes to its maximum and
// the module stops.
void RejectZero(uint8_t spdByte, uint8_t* field, uint8_t max, uint8_t fatalCode) {
  if (spdByte != 0) return;
  *field = max;
  FatalStop(fatalCode);
}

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

    PostCode(0x11);
    if (!CoverNs(&config->tras, 15, 9, period, spd[kSpdTras])) FatalStop(kFatalTras);

    PostCode(0x12);
    if (!CoverQuarterNs(&config->trp, 7, 3, period, spd[kSpdTrp])) FatalStop(kFatalTrp);
    RejectZero(spd[kSpdTrp], &config->trp, 7, kFatalTrp);

    PostCode(0x13);
    if (!CoverQuarterNs(&config->trcd, 7, 3, period, spd[kSpdTrcd])) FatalStop(kFatalTrcd);

    PostCode(0x14);
    const uint8_t refresh = spd[kSpdRefresh] & kRefreshRateMask;
    if (refresh == kRefresh3_9us || refresh == kRefresh7_8us) config->fastRefresh = 1;

    PostCode(0x15);
    if ((spd[kSpdBurstLengths] & kBurst8) == 0) FatalStop(kFatalBurst8);

    PostCode(0x16);
    if (!CoverQuarterNs(&config->twr, 15, 0, period, spd[kSpdTwr])) FatalStop(kFatalDimmType);

    PostCode(0x17);
    const uint16_t trfcNs =
        static_cast<uint16_t>((spd[kSpdTrfcExtension] & 1u) * 256u + spd[kSpdTrfc]);
    if (!CoverNs(&config->trfc, 63, 15, period, trfcNs)) FatalStop(kFatalTrfc);

    PostCode(0x18);
    if (!CoverQuarterNs(&config->twtr, 15, 0, period, spd[kSpdTwtr])) FatalStop(kFatalTwtr);
    RejectZero(spd[kSpdTwtr], &config->twtr, 15, kFatalTwtr);

    PostCode(0x19);
    if (!CoverQuarterNs(&config->trrd, 15, 0, period, spd[kSpdTrrd])) FatalStop(kFatalDimmType);
    RejectZero(spd[kSpdTrrd], &config->trrd, 15, kFatalDimmType);

    PostCode(0x20);
    if (!CoverQuarterNs(&config->trtp, 15, 0, period, spd[kSpdTrtp])) FatalStop(kFatalTrtp);
    RejectZero(spd[kSpdTrtp], &config->trtp, 15, kFatalTrtp);
  }
}
