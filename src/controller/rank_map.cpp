// Rank decoding and channel interleave: the provisional layout under which every rank answers at
// a known address during DRAM initialisation, the real rank attributes and cumulative boundaries,
// and the split of the memory into an interleaved and a single-channel part.
#include "controller/controller.h"
#include "controller/controller_checks.h"
#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "platform/platform.h"
#include "spd/spd.h"

namespace {

inline constexpr uint8_t kProvisionalMapBit = kProvisionalRankMap.Mask();  // MC+0x111 bit 1
inline constexpr uint8_t kNotBothSlots = 0x01;  // reg::kDramControl bit 0
inline constexpr uint32_t kMinimumTotalMb = 256;
inline constexpr uint32_t kMbPer64MUnit = 64;

bool RankPresent(const DramConfig* config, uint32_t rank) {
  return config->rankPresent[rank] != 0;
}

// A populated rank whose attribute byte names no geometry can only come from a saved image that
// was not checked. Its size is unknown, so no boundary can be programmed for it: stop with the
// code of an unsupported device organisation before any register of the real layout is written.
void RequireKnownGeometry(const DramConfig* config) {
  for (uint32_t rank = 0; rank < kRanks; ++rank) {
    if (!RankPresent(config, rank)) continue;
    const uint8_t code = GeometryCodeOf(AttrByte(config->rankAttr[rank / 4], rank % 4));
    RequireRow(code, RankGeometryTable, kFatalWidthBanks);
  }
}

// Programs the four cumulative boundaries of one channel and returns the channel's size in
// 64 MiB units; adds each populated rank's size to its slot.
uint32_t ProgramChannelBoundaries(uint32_t ch, DramConfig* config) {
  uint32_t sum = 0;
  for (uint32_t q = 0; q < 4; ++q) {
    const uint32_t rank = 4 * ch + q;
    if (RankPresent(config, rank)) {
      const uint32_t size = RankSize64M(GeometryCodeOf(AttrByte(config->rankAttr[ch], q)));
      sum += size;
      config->dimmMb[rank / 2] += size * kMbPer64MUnit;
    }
    Write16(reg::kRankBoundary.Of(ch, q), static_cast<uint16_t>(sum));
  }
  return sum;
}

}  // namespace

void SetDefaultRankMap() {
  // Every rank present with geometry code 1 (128 MiB): rank r answers at r x 128 MiB.
  Modify8(reg::kRanksPresent.Of(0), 0, kRanksPresent.Mask());
  Modify8(reg::kRanksPresent.Of(1), 0, kRanksPresent.Mask());
  Modify8(reg::kDramControl.Of(0).Low8(), kNotBothSlots, 0);
  Modify8(reg::kDramControl.Of(1).Low8(), kNotBothSlots, 0);
  Write32(reg::kRankAttributes.Of(0), 0x01010101);
  Write32(reg::kRankAttributes.Of(1), 0x01010101);
  Write32(reg::kRankBoundary.Of(0, 0).Wide32(), 0x00040002);  // boundaries 2, 4
  Write32(reg::kRankBoundary.Of(0, 2).Wide32(), 0x00080006);  // 6, 8
  Write32(reg::kRankBoundary.Of(1, 0).Wide32(), 0x00040002);  // 2, 4
  Write32(reg::kRankBoundary.Of(1, 2).Wide32(), 0x00100006);  // 6, 16
  Modify8(reg::kRankMapMode, 0, kProvisionalMapBit);

  // Channel 1 stacked above channel 0, 1024 MiB in all.
  Write32(reg::kInterleavedSize, 0);
  Write16(reg::kSingleChannelSize, 0x0400);
  Write8(reg::kChannelMode, 0x58);
  Write16(reg::kChannelMap10E, 0);
  Write16(reg::kChannelMap108, 0);
  Write16(reg::kHalfInterleavedSize, 0);

  // A flat 1 GiB with no remap and empty reserved regions.
  Write16(reg::kTopOfLowMemory, 0x4000);
  Write16(reg::kDramTotal, 0x0010);
  Write16(reg::kTopOfReachableMemory, 0x0400);
  Write32(reg::kUpperReserveBase, 0x40000000);
  Write32(reg::kUpperReserveLimit, 0);
  Write32(reg::kLowerReserveBase, 0x40000000);
}

void ProgramRankBoundaries(DramConfig* config) {
  RequireKnownGeometry(config);
  Write32(reg::kRankAttributes.Of(0), config->rankAttr[0]);
  Write32(reg::kRankAttributes.Of(1), config->rankAttr[1]);

  uint8_t present = 0;
  for (uint32_t rank = 0; rank < kRanks; ++rank) {
    if (RankPresent(config, rank)) present = static_cast<uint8_t>(present | Bit(rank));
  }
  Modify8(reg::kRanksPresent.Of(0), kRanksPresent.Mask(),
          static_cast<uint8_t>(kRanksPresent.Put(present)));
  Modify8(reg::kRanksPresent.Of(1), kRanksPresent.Mask(),
          static_cast<uint8_t>(present & kRanksPresent.Mask()));

  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    const bool bothSlots = RankPresent(config, 4 * ch) && RankPresent(config, 4 * ch + 2);
    Modify8(reg::kDramControl.Of(ch).Low8(), kNotBothSlots, bothSlots ? 0 : kNotBothSlots);
  }

  // Every channel's boundaries are written, populated or not.
  const uint32_t s = ProgramChannelBoundaries(0, config);
  config->channelMb[0] = static_cast<uint16_t>(s * kMbPer64MUnit);
  const uint32_t t = ProgramChannelBoundaries(1, config);
  config->channelMb[1] = static_cast<uint16_t>(t * kMbPer64MUnit);

  // Stacked: channel 1 answers above channel 0, so from its highest populated rank up its
  // boundaries are the combined size.
  const uint8_t channel1Ranks = static_cast<uint8_t>(present >> 4);
  if (config->noInterleave == 1 && channel1Ranks != 0) {
    for (uint32_t q = HighestSetBit(channel1Ranks); q < 4; ++q) {
      Write16(reg::kRankBoundary.Of(1, q), static_cast<uint16_t>(s + t));
    }
  }
}

void ProgramChannelInterleave(const DramConfig* config) {
  const uint32_t a = config->channelMb[0];
  const uint32_t b = config->channelMb[1];
  if (a + b < kMinimumTotalMb) FatalStop(kFatalSizeOrCas);

  Modify8(reg::kRankMapMode, kProvisionalMapBit, 0);
  const bool stackedConfig = config->noInterleave == 1;
  const uint32_t interleaved = stackedConfig ? 0 : 2 * (a < b ? a : b);
  Write16(reg::kInterleavedSize.Low16(), static_cast<uint16_t>(interleaved));
  Write16(reg::kSingleChannelSize, static_cast<uint16_t>(a + b - interleaved));

  const bool both = a != 0 && b != 0;
  const bool stacked = stackedConfig && both;
  uint8_t mode = 0;
  if (both) mode |= 0x40;
  if (a != 0 && b == 0) mode |= 0x20;
  if (interleaved == 0) mode |= 0x18;
  if (!stacked) mode |= 0x04;
  if (a <= b && !stacked) mode |= 0x01;
  Write8(reg::kChannelMode, mode);

  Write16(reg::kChannelMap10E, 0);
  Write16(reg::kChannelMap108, static_cast<uint16_t>((stackedConfig && b != 0) ? 0 : a));
  Write16(reg::kHalfInterleavedSize, static_cast<uint16_t>(interleaved / 2));
}
