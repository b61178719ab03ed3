// DIMM validation and the discovery sequence: accepts only the DIMMs the controller can drive
// (DDR2 SO-DIMMs without ECC, one or two ranks, x8 or x16 devices, four or eight banks), records
// their organisation, then chooses the rate, derives the timings and condenses the geometry.
#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "platform/platform.h"
#include "spd/spd.h"

namespace {

// SPD byte numbers and the values accepted.
constexpr int kSpdMemoryType = 2;
constexpr int kSpdRows = 3;
constexpr int kSpdCols = 4;
constexpr int kSpdRanks = 5;
constexpr int kSpdConfigType = 11;
constexpr int kSpdDeviceWidth = 13;
constexpr int kSpdBanks = 17;
constexpr int kSpdModuleType = 20;
constexpr int kSpdMaxCycleTime = 43;

constexpr uint8_t kMemoryTypeDdr2 = 8;
constexpr uint8_t kModuleTypeSoDimm = 4;
constexpr uint8_t kConfigDataEcc = 0x02;
constexpr uint8_t kSlowestFastClock = 0x3D;  // 3.75 ns in the SPD cycle-time encoding

}  // namespace

void DiscoverDimms(const MemoryInitParams* params, const SpdImageBlock* spdBlock,
                   DramConfig* config) {
  ValidateDimms(params, spdBlock, config);
  if (config->rankPresent[0] == 0 && config->rankPresent[2] == 0 && config->rankPresent[4] == 0 &&
      config->rankPresent[6] == 0) {
    NoMemoryHalt();
  }
  PostCode(kPostSelectRate);
  SelectRateAndCas(params, spdBlock, config);
  PostCode(kPostDeriveTimings);
  DeriveTimings(spdBlock, config);
  PostCode(kPostRankGeometry);
  BuildRankGeometry(config);
}

// Kept out of line: inlined into discovery it makes the firmware image bigger.
[[gnu::noinline]] void ValidateDimms(const MemoryInitParams* params, const SpdImageBlock* spdBlock,
                                     DramConfig* config) {
  (void)params;
  config->slowClockOk = 1;
  for (int d = 0; d < kSlots; ++d) {
    const SpdImage* image = &spdBlock->slot[d];
    const uint8_t* spd = image->spd;
    config->rankPresent[2 * d] = 1;
    config->rankPresent[2 * d + 1] = 0;
    if (image->present == 0) {
      config->rankPresent[2 * d] = 0;  // an absent slot is silent
      continue;
    }

    PostCode(kPostCheckType);
    if (spd[kSpdMemoryType] != kMemoryTypeDdr2) {
      config->rankPresent[2 * d] = 0;
      FatalStop(kFatalDimmType);
    }
    if (spd[kSpdMaxCycleTime] < kSlowestFastClock) config->slowClockOk = 0;

    PostCode(kPostCheckModule);
    if (spd[kSpdModuleType] != kModuleTypeSoDimm) {
      config->rankPresent[2 * d] = 0;
      FatalStop(kFatalDimmType);
    }

    PostCode(kPostCheckEcc);
    if (spd[kSpdConfigType] & kConfigDataEcc) FatalStop(kFatalEcc);

    PostCode(kPostCheckRanks);
    switch (spd[kSpdRanks] & 7) {
      case 0:
        config->dimmDualRank[d] = 0;
        break;
      case 1:
        // A second rank is only taken when the row byte holds one row count for both ranks;
        // otherwise the DIMM is driven as single-rank.
        if ((spd[kSpdRows] & 0xF0) == 0) {
          config->dimmDualRank[d] = 1;
          config->rankPresent[2 * d + 1] = 1;
        }
        break;
      default:
        config->dimmDualRank[d] = 0;
        FatalStop(kFatalRanks);
    }

    PostCode(kPostCheckWidth);
    if (spd[kSpdDeviceWidth] == 8) {
      config->dimmX16[d] = 0;
    } else if (spd[kSpdDeviceWidth] == 16) {
      config->dimmX16[d] = 1;
    } else {
      config->dimmX16[d] = 0;
      FatalStop(kFatalWidthBanks);
    }

    // Both ranks get the geometry even on a single-rank DIMM.
    config->rankCols[2 * d] = spd[kSpdCols];
    config->rankCols[2 * d + 1] = spd[kSpdCols];
    config->rankRows[2 * d] = spd[kSpdRows];
    config->rankRows[2 * d + 1] = spd[kSpdRows];

    if (spd[kSpdBanks] == 4) {
      config->dimm8Bank[d] = 0;
    } else if (spd[kSpdBanks] == 8) {
      config->dimm8Bank[d] = 1;
    } else {
      config->dimm8Bank[d] = 0;
      FatalStop(kFatalWidthBanks);
    }
  }
}
