// Final controller settings: the marks of the populated channels, the late fixed per-channel
// settings, the read-return delay refined from the calibrated receive-enable settings, and the
// address-mode byte for symmetric, uniform rank populations.
#include "controller/controller.h"
#include "controller/controller_checks.h"
#include "platform/platform.h"
#include "spd/spd.h"

namespace {

inline constexpr uint32_t kBusClockPeriod1066 = 375;  // 10 ps units

// clang-format off
// Read-return offsets in 10 ps units, by data rate; the refinement uses the first N of a row
// (4 at 667 MT/s, 2 at 800 MT/s).
inline constexpr uint16_t ReturnDelayOffsetTable[2][4] = {
    // k = 0    1    2    3
    {525, 450, 375, 300},  // 667 MT/s
    {375, 250,   0,   0},  // 800 MT/s (k = 2, 3 unused)
};

// Address-mode bits 7:2 of MC+0x111 by the number of ranks of the examined channel; 0 where the
// byte is left as it is (no rank, three ranks). Four uniform ranks take kFourUniformRanks.
inline constexpr uint8_t kAddressMode = reg::kRankMapMode.Field("address mode").Mask();
inline constexpr uint8_t AddressModeTable[5] = {
    0x00,  // 0 ranks: unchanged
    0x6C,  // 1 rank
    0x2C,  // 2 ranks
    0x00,  // 3 ranks: unchanged
    0x2C,  // 4 ranks, not uniform
};
// clang-format on
inline constexpr uint8_t kFourUniformRanks = 0xAC;

// Largest of the four fine fields of MC+0x52C or MC+0x530.
uint32_t MaxNibble(uint32_t value) {
  uint32_t largest = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t nibble = Field(value, 4 * i + 3, 4 * i);
    if (nibble > largest) largest = nibble;
  }
  return largest;
}

// Recomputes the read-return delay of one channel (1066 MT/s bus, 667 or 800 MT/s memory) from
// the calibrated receive-enable settings.
void RefineReadReturnDelay(uint32_t ch, const DramConfig* config) {
  constexpr BitField kReturnDelay = reg::kReceiveEnableDelay.Field("return delay");
  constexpr BitField kReturnDelayMask = reg::kReceiveEnableDelay.Field("return delay mask");
  const uint32_t count = config->memFreq == kRate667 ? 4 : 2;
  const uint16_t* offset = ReturnDelayOffsetTable[config->memFreq - kRate667];

  const uint32_t upperFields = Read16(reg::kReceiveEnableFine7To4.Of(ch));
  const uint32_t lowerFields = Read16(reg::kReceiveEnableFine3To0.Of(ch).Low16());
  const uint32_t maxUpper = MaxNibble(upperFields);
  const uint32_t maxLower = MaxNibble(lowerFields);
  const uint32_t maxNibble = maxUpper > maxLower ? maxUpper : maxLower;

  const uint32_t rcvEn = Read32(reg::kReceiveEnableDelay.Of(ch));
  const uint32_t mc246 = Read8(reg::kDramSetup246.Of(ch));
  const uint32_t mc53D = Read8(reg::kReceiveEnableQuarter.Of(ch).Low8());
  const uint32_t mc5F8 = Read8(reg::kClockCrossingSetup5F8.Of(ch));
  // Quarter memory clocks; the smallest possible value is 21 - 2, so the sum cannot wrap.
  const uint32_t quarters = 4 * kRcvEnCoarse.Get(rcvEn) + 21 + 4 * Field(mc246, 3, 2) +
                            kRcvEnQuarter.Get(mc53D) - 2 * Field(mc5F8, 1, 1);
  // 10 ps units: the quarter clocks plus 10.35 ns plus 0.185 ns per step of the largest field.
  const uint32_t time =
      (ClockPeriodTable[config->memFreq] * quarters + 4 * ((185 * maxNibble + 10350) / 10)) / 4;

  uint8_t delay[4];
  uint8_t delayMax = 0;
  for (uint32_t k = 0; k < count; ++k) {
    delay[k] = static_cast<uint8_t>((time - offset[k]) / kBusClockPeriod1066 - 1);
    if (k == 0 || delay[k] > delayMax) delayMax = delay[k];
  }
  uint16_t mask = 0;
  for (uint32_t k = 0; k < count; ++k) {
    if (delay[k] < delayMax) mask = static_cast<uint16_t>(mask | Bit(k));
  }
  // The delay (bits 12:8) and the mask of the lanes that return earlier (bits 3:0, which `mask`
  // cannot overflow), with a fresh read just before the write.
  Modify16(reg::kReceiveEnableDelay.Of(ch).Low16(), kReturnDelay.Mask() | kReturnDelayMask.Mask(),
           static_cast<uint16_t>(kReturnDelay.Put(delayMax) | mask));
}

void ProgramChannelSettings(uint32_t ch, const DramConfig* config) {
  if (config->fsbFreq == kBus1066 && (config->memFreq == kRate667 || config->memFreq == kRate800)) {
    RefineReadReturnDelay(ch, config);
    Modify8(reg::kDramSetup274.Of(ch).Low8(), 0, 0x01);
  } else {
    Modify8(reg::kDramSetup274.Of(ch).Low8(), 0x01, 0);
  }

  const bool cl4SingleDimm = config->casLatency == 1 && config->singleDimmMode == 1;
  if (config->memFreq == kRate800 || cl4SingleDimm) {
    Modify32(reg::kDramSetup244.Of(ch), Bit(20), 0);
  } else if (config->memFreq == kRate533 || config->memFreq == kRate667) {
    Modify32(reg::kDramSetup244.Of(ch), 0, Bit(20));
  }  // any other rate: the register is not accessed here
  Modify32(reg::kDramSetup244.Of(ch), 0, Bit(16));
  Modify8(reg::kDramSetup26C.Of(ch), 0, 0x01);
  Write32(reg::kDramSetup278.Of(ch), 0x08231082);
  Write16(reg::kDramSetup27C.Of(ch).Low16(), 0x0131);
  Write8(reg::kDramSetup292.Of(ch), 0xF2);
  Modify16(reg::kDramSetup272.Of(ch), 0, 0x0100);
  Modify32(reg::kControllerSetup120, Bits(19, 0), 0x000C7F1F);  // shared by both channels
  Modify8(reg::kDramSetup243.Of(ch), 0x03, 0);
  Write32(reg::kDramSetup288.Of(ch), 0x08040200);
  Write32(reg::kDramSetup28C.Of(ch), 0xFF402010);
  Write32(reg::kDramSetup290.Of(ch), 0x04F2091C);
  Modify32(reg::kDramSetup241.Of(ch).Wide32(), Bit(0), 0);  // bit 0, in a 32-bit access
}

// Sets bits 7:2 of MC+0x111 from the rank count of one channel, when the population is
// symmetric and uniform enough; otherwise leaves the byte alone.
void SetAddressMode(const DramConfig* config) {
  if (config->noInterleave != 0) return;

  const bool ch0Memory = config->channelMb[0] != 0;
  const bool ch1Memory = config->channelMb[1] != 0;
  const uint32_t ch = (ch1Memory && !ch0Memory) ? 1 : 0;
  bool mismatch = false;
  if (ch0Memory && ch1Memory) {
    // Identical rank boundaries on both channels; read pairwise, stopping at the first
    // difference.
    if (Read32(reg::kRankBoundary.Of(0, 0).Wide32()) !=
        Read32(reg::kRankBoundary.Of(1, 0).Wide32()))
      return;
    if (Read32(reg::kRankBoundary.Of(0, 2).Wide32()) !=
        Read32(reg::kRankBoundary.Of(1, 2).Wide32()))
      return;
    if (Read32(reg::kRankAttributes.Of(0)) != Read32(reg::kRankAttributes.Of(1))) mismatch = true;
  }

  // A revision-0 host bridge cannot use the address mode with four-bank geometries.
  if (Read8(reg::kHostBridgeRevision) == 0) {
    for (uint32_t c = 0; c < kChannels; ++c) {
      if (config->channelMb[c] == 0) continue;
      for (uint32_t q = 0; q < 4; ++q) {
        if (config->rankPresent[4 * c + q] == 0) continue;
        if (GeometryCodeOf(AttrByte(config->rankAttr[c], q)) <= 3) return;
      }
    }
  }

  uint32_t count = 0;
  uint8_t refCode = 0;
  uint32_t refSize = 0;
  for (uint32_t q = 0; q < 4; ++q) {
    if (config->rankPresent[4 * ch + q] != 1) continue;
    ++count;
    const uint8_t code = GeometryCodeOf(AttrByte(Read32(reg::kRankAttributes.Of(ch)), q));
    // The code is read back from the controller: one beyond the geometry table has no size, and
    // like a rank of another size it ends the step.
    if (code >= kGeometryCodes) return;
    const uint32_t size = RankSize64M(code);
    if (count == 1) {
      refCode = code;
      refSize = size;
    } else if (size != refSize) {
      return;
    } else if (code != refCode) {
      mismatch = true;
    }
  }

  const uint8_t value = (count == 4 && !mismatch) ? kFourUniformRanks : AddressModeTable[count];
  if (value == 0) return;
  Modify8(reg::kRankMapMode, kAddressMode, static_cast<uint8_t>(value & kAddressMode));
}

}  // namespace

void MarkPopulatedChannels(const DramConfig* config) {
  Modify8(reg::kControllerSetup040, 0, 0x02);
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (config->rankMask[ch] != 0) Modify32(reg::kDramControl.Of(ch), 0, Bit(27));
  }
}

// Kept out of line: inlined into the initialisation sequence it makes the firmware image bigger.
[[gnu::noinline]] void ApplyFinalControllerSettings(const DramConfig* config) {
  // The bus rate in MT/s x 8000; a bus index other than 1066 and 800 MT/s leaves it untouched.
  if (config->fsbFreq == kBus1066) Write32(reg::kControllerSetupFA8, 0x00823555);
  if (config->fsbFreq == kBus800) Write32(reg::kControllerSetupFA8, 0x0061A800);

  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (config->rankMask[ch] == 0) continue;
    ProgramChannelSettings(ch, config);
  }

  Modify32(reg::kControllerSetupFA4, 0, Bit(20));
  Write8(reg::kControllerSetupFA0, 0x02);
  SetAddressMode(config);
}
