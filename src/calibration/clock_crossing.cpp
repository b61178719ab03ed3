// Clock-crossing setup: the controller's clock-crossing and I/O timing for the configured
// pairing of bus and memory clock.
//
// Four stages: a fixed global set-up partly chosen by the clock pairing; phase detection at 667
// and 800 MT/s, which yields the reference position on the delay scale; per populated channel
// the twelve group delays packed into the channel's delay registers; and the closing per-channel,
// per-lane and presence writes.
#include <stddef.h>

#include "calibration/calibration.h"
#include "calibration/group_delay_layout.h"
#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "core/table_guards.h"
#include "platform/platform.h"

namespace {

// ---- Per-pairing tables, by ClockIndex() (fsbFreq 0 to 2, memFreq 1 to 3) ----
// The entries for a 533 MT/s bus with 667 or 800 MT/s memory are never used: that bus only runs
// 533 MT/s memory.

// Byte for MC+0x199.
// clang-format off
inline constexpr uint8_t Reg199Table[9] = {
    // memFreq 1 (533)  2 (667)  3 (800)
    0x1A, 0x0A, 0x0A,   // fsbFreq 0 (1066)
    0x1A, 0x10, 0x10,   // fsbFreq 1 (533)
    0x1A, 0x10, 0x10,   // fsbFreq 2 (800)
};

// Bits 3:0 of MC+0x1E4.
inline constexpr uint8_t Reg1E4Table[9] = {
    // memFreq 1 (533)  2 (667)  3 (800)
    0xB, 0x8, 0x8,      // fsbFreq 0 (1066)
    0xB, 0x0, 0x0,      // fsbFreq 1 (533)
    0xB, 0x9, 0x9,      // fsbFreq 2 (800)
};

// The per-lane fields of bits 3:0 of MC+0x550 + 0x10 * lane ("low") and bits 2:0 of
// MC+0x554 + 0x10 * lane ("second"), for each channel.
struct LaneFields {
  uint8_t ch0Low;
  uint8_t ch0Second;
  uint8_t ch1Low;
  uint8_t ch1Second;
};
inline constexpr LaneFields LaneFieldTable[9] = {
    // ch0Low  ch0Second  ch1Low  ch1Second      fsbFreq  memFreq
    {2,       5,         2,      3},          // 0 (1066) 1 (533)
    {3,       4,         3,      1},          // 0 (1066) 2 (667)
    {2,       2,         2,      0},          // 0 (1066) 3 (800)
    {2,       5,         2,      3},          // 1 (533)  1 (533)
    {0,       0,         0,      0},          // 1 (533)  2 (667)
    {0,       0,         0,      0},          // 1 (533)  3 (800)
    {2,       5,         2,      3},          // 2 (800)  1 (533)
    {3,       5,         3,      3},          // 2 (800)  2 (667)
    {2,       2,         1,      0},          // 2 (800)  3 (800)
};

// Bits 4:1 of MC+0x1AC, by fsbFreq. At 533 MT/s the entry of fsbFreq 1 is used on every bus.
inline constexpr uint8_t Reg1ACTable[3] = {
    // fsbFreq 0 (1066)  1 (533)  2 (800)
    0, 5, 2,
};

// ---- Per-rate tables, by memFreq - 1 (533, 667, 800 MT/s) ----

// Final value of the 16-bit MC+0x19C.
inline constexpr uint16_t Reg19CTable[3] = {
    // 533     667     800
    0xA74E, 0xA64C, 0xA040,
};

// Byte OR value for MC+0x18C after a failed (or, at 533 MT/s, skipped) phase detection.
inline constexpr uint8_t Reg18CTable[3] = {
    // 533   667   800
    0x10, 0x1A, 0x10,
};
// clang-format on
// The same value after a successful detection, which happens only at 667 and 800 MT/s.
constexpr uint8_t kReg18CDetected667 = 0x0A;
constexpr uint8_t kReg18CDetected800 = 0x12;

// The strobe register of lanes 0 to 7.
inline constexpr ChReg8 LaneRegisterTable[8] = {
    reg::kLaneStrobe.Copy(0), reg::kLaneStrobe.Copy(1), reg::kLaneStrobe.Copy(2),
    reg::kLaneStrobe.Copy(3), reg::kLaneStrobe.Copy(4), reg::kLaneStrobe.Copy(5),
    reg::kLaneStrobe.Copy(6), reg::kLaneStrobe.Copy(7),
};

// Bits 3:0 of the LaneRegisterTable registers, by channel, memFreq - 1 and lane.
// clang-format off
inline constexpr uint8_t LaneNibbleTable[2][3][8] = {
    {   // channel 0, lanes 0 to 7
        {0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},  // 533
        {0x5, 0x5, 0x5, 0x0, 0x0, 0x0, 0x0, 0x0},  // 667
        {0xF, 0xA, 0xA, 0x5, 0x0, 0x0, 0x0, 0x0},  // 800
    },
    {   // channel 1, lanes 0 to 7
        {0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},  // 533
        {0x5, 0x5, 0x5, 0x0, 0x0, 0x0, 0x0, 0x0},  // 667
        {0xF, 0xF, 0xA, 0x5, 0x0, 0x0, 0x0, 0x0},  // 800
    },
};

// The image packs a channel's eight nibbles at a rate into one word, lane k in bits 4k+3:4k (the
// nibbles of lanes 4 to 7 are 0 at every rate, so the word is 16 bits).
struct PackedLaneNibbles {
  uint16_t lanes[2][3];
};
constexpr PackedLaneNibbles PackLaneNibbles() {
  PackedLaneNibbles packed{};
  for (uint32_t ch = 0; ch < 2; ++ch) {
    for (uint32_t rate = 0; rate < 3; ++rate) {
      for (uint32_t lane = 0; lane < 4; ++lane) {
        packed.lanes[ch][rate] =
            static_cast<uint16_t>(packed.lanes[ch][rate] | LaneNibbleTable[ch][rate][lane] << (4 * lane));
      }
    }
  }
  return packed;
}
inline constexpr PackedLaneNibbles kPackedLaneNibbles = PackLaneNibbles();
constexpr bool PackedLaneNibblesMatchTheTable() {
  for (uint32_t ch = 0; ch < 2; ++ch) {
    for (uint32_t rate = 0; rate < 3; ++rate) {
      for (uint32_t lane = 0; lane < 8; ++lane) {
        if (((uint32_t{kPackedLaneNibbles.lanes[ch][rate]} >> (4 * lane)) & 0xF) !=
            LaneNibbleTable[ch][rate][lane])
          return false;
      }
    }
  }
  return true;
}
static_assert(PackedLaneNibblesMatchTheTable());

// 16-bit values for MC+0x1A0 and MC+0x1A4, by memFreq - 1 and by the populated channels.
struct ChannelPresence {
  uint16_t reg1A0;
  uint16_t reg1A4;
};
enum : uint8_t { kOnlyChannel0 = 0, kOnlyChannel1 = 1, kBothChannels = 2 };
inline constexpr ChannelPresence ChannelPresenceTable[3][3] = {
    // channel 0 only      channel 1 only      both                 rate
    {{0x1100, 0x100F},    {0x0011, 0x13C0},   {0x1111, 0x13CF}},   // 533
    {{0x3300, 0x100F},    {0x0033, 0x13C0},   {0x3333, 0x13CF}},   // 667
    {{0xFF00, 0x100F},    {0x00FF, 0x13C0},   {0xFFFF, 0x13CF}},   // 800
};
// clang-format on

// The byte registers whose bit 0 the global set-up clears, in order.
inline constexpr McReg8 ClearedBit0RegisterTable[8] = {
    reg::kClockSetup1B4To1D0.Copy(0), reg::kClockSetup1B4To1D0.Copy(1),
    reg::kClockSetup1B4To1D0.Copy(2), reg::kClockSetup1B4To1D0.Copy(3),
    reg::kClockSetup1B4To1D0.Copy(4), reg::kClockSetup1B4To1D0.Copy(5),
    reg::kClockSetup1B4To1D0.Copy(6), reg::kClockSetup1B4To1D0.Copy(7),
};

uint32_t FlagOf(const GroupDelay& group, const GroupFlagFields& f) {
  return reinterpret_cast<const uint8_t*>(&group)[f.member] & ((1u << f.width) - 1u);
}

// One flag of all twelve groups into a channel's four flag registers, in the order 0x5DC, 0x5D8,
// 0x5D0, 0x5E0.
void PackGroupFlags(uint32_t channel, const GroupDelay* g, const GroupFlagFields& f) {
  const uint32_t one = (1u << f.width) - 1u;
  Modify32(kGroupFlags02.Of(channel), (one << f.group0) | (one << f.group2),
           (FlagOf(g[0], f) << f.group0) | (FlagOf(g[2], f) << f.group2));
  Modify32(kGroupFlags1.Of(channel), one << f.group1, FlagOf(g[1], f) << f.group1);
  Modify32(kGroupFlags3.Of(channel), one << f.group3, FlagOf(g[3], f) << f.group3);
  uint32_t upper = 0;
  for (int i = 0; i < 8; ++i) upper = (upper << f.width) | FlagOf(g[UpperGroupOrderTable[i]], f);
  const uint32_t upperMask = (f.width == 2 ? 0xFFFFu : 0xFFu) << f.upper;
  Modify32(kGroupFlagsUpper.Of(channel), upperMask, upper << f.upper);
}

uint32_t PackCoarse(const GroupDelay* g, const GroupQuad& q) {
  return (static_cast<uint32_t>(g[q.first].coarse) << (3 * kCoarseFieldBits)) |
         (static_cast<uint32_t>(g[q.second].coarse) << (2 * kCoarseFieldBits)) |
         (static_cast<uint32_t>(g[q.third].coarse) << kCoarseFieldBits) | g[q.fourth].coarse;
}
uint32_t PackFine(const GroupDelay* g, const GroupQuad& q) {
  return (static_cast<uint32_t>(g[q.first].fine) << (3 * kFineFieldBits)) |
         (static_cast<uint32_t>(g[q.second].fine) << (2 * kFineFieldBits)) |
         (static_cast<uint32_t>(g[q.third].fine) << kFineFieldBits) | g[q.fourth].fine;
}

// Packs one channel's twelve groups into its delay registers.
void PackGroupDelays(uint32_t channel, const GroupDelay* g) {
  const uint32_t other = channel == 0 ? 1u : 0u;
  PackGroupFlags(channel, g, SelectFields);
  for (const QuadRegisters& r : QuadRegisterTable) {
    Write16(r.coarse.Of(r.otherChannel ? other : channel),
            static_cast<uint16_t>(PackCoarse(g, r.groups)));
  }
  // fine, bits 15:12 kept
  for (const QuadRegisters& r : QuadRegisterTable) {
    Modify16(r.fine.Of(r.otherChannel ? other : channel), Bits(11, 0),
             static_cast<uint16_t>(PackFine(g, r.groups)));
  }
  PackGroupFlags(channel, g, InWindowFields);
  PackGroupFlags(channel, g, AfterRefFields);
}

// Per-channel control bytes of the closing writes.
void ProgramChannelControls(uint32_t channel, uint8_t rankMask) {
  Modify8(reg::kGroup3Flags.Of(channel).Low8(), 0x07, 0x04);
  Discard8(reg::kGroup1Flags.Of(channel).Low8());
  // Bits 5:2 hold a 1 for each absent rank of the channel, its first rank in bit 2.
  Write8(reg::kGroup1Flags.Of(channel).Low8(),
         static_cast<uint8_t>(0xC0 | ((~rankMask & 0x0F) << 2)));
  Modify8(reg::kGroupSetup5D9.Of(channel), 0x3F, 0x17);
  const RegAddress8 flags02 = reg::kGroup0And2Flags.Of(channel).Low8();
  Modify8(flags02, 0x0C, 0x08);
  if (rankMask & 0x0C) Modify8(flags02, 0x02, 0);  // a second-slot rank
  if (rankMask & 0x03) Modify8(flags02, 0x01, 0);  // a first-slot rank
}

}  // namespace

void SetupClockCrossing(const DramConfig* config) {
  const bool populated[2] = {config->rankMask[0] != 0, config->rankMask[1] != 0};

  // Every table here covers memFreq 1 to 3 and fsbFreq 0 to 2 only. A pairing outside them
  // (a rate the controller reported back that selection never yields, or a bus index a saved
  // image carries) stops here, before the first write, so nothing is programmed from past the
  // end of a table. The stop shows the group delays' codes for a rate without a set: 0x75 when
  // channel 0 is populated, 0x76 when only channel 1 is, and 0x77 (no channel populated)
  // otherwise.
  if (!HasClockPairRow(config)) {
    FatalStop(populated[0]   ? kFatalGroupRateCh0
              : populated[1] ? kFatalGroupRateCh1
                             : kFatalNoChannel);
  }

  const uint32_t memFreq = config->memFreq;
  const uint32_t rate = memFreq - 1;
  const uint32_t clockIndex = ClockIndex(config);
  const uint32_t clockPeriod = 5u * ClockPeriodTable[memFreq];
  const DelayStep steps = DelayStepTable[ClockRatioClassTable[clockIndex]];

  // ---- Global set-up ----
  // Bit 0 of MC+0x199 is pulsed high; the other bits are written twice with the table value.
  Write8(reg::kPhaseSampleControl, static_cast<uint8_t>(Reg199Table[clockIndex] | 0x01));
  Write8(reg::kPhaseSampleControl, Reg199Table[clockIndex]);
  Modify8(reg::kClockSetup1E4, 0x0F, Reg1E4Table[clockIndex]);
  for (McReg8 r : ClearedBit0RegisterTable) Modify8(r, 0x01, 0);
  Modify32(reg::kClockSetup1E0, Bits(12, 0), 0x1803);
  Modify8(reg::kControllerReady9FF, 0, 0x80);
  const uint8_t reg1AC = Reg1ACTable[memFreq == kRate533 ? 1u : config->fsbFreq];
  ModifyField8(reg::kReceiveEnableSetup.Low8(),
               reg::kReceiveEnableSetup.Field("clock-crossing select"), reg1AC);
  Modify8(reg::kReceiveEnableSetup.Low8(), 0x01, 0);
  Modify16(reg::kClockSetup1F0, static_cast<uint16_t>(Bit(15) | Bit(14)),
           static_cast<uint16_t>(Bit(15)));
  Write16(reg::kClockPhaseDelay, 0);
  Write16(reg::kClockCrossingSetup19C, 0xBFFF);
  Write16(reg::kClockCrossingSetup1A4, 0x1000);

  // ---- Phase detection and reference ----
  uint8_t phaseFailed = 1;  // 533 MT/s: no detection
  if (memFreq == kRate667 || memFreq == kRate800) {
    (void)AlignClockPhase(config);
    phaseFailed = LocatePhaseEdge(config);
  }
  Modify16(reg::kClockCrossingSetup5E8.Of(0), 0, static_cast<uint16_t>(Bit(14)));
  Modify16(reg::kClockCrossingSetup5E8.Of(1), static_cast<uint16_t>(Bit(14)), 0);

  // The reference is the phase-delay setting detection left, at 800 MT/s two coarse steps
  // later (whatever the detection's result); fine comes from the first read.
  const uint8_t phaseDelay = Read8(reg::kClockPhaseDelay.Low8());
  uint32_t refCoarse = kPhaseCoarse.Get(phaseDelay);
  const uint32_t refFine = kPhaseFine.Get(phaseDelay);
  if (memFreq == kRate800) {
    refCoarse = kPhaseCoarse.Put(refCoarse + 2);
    Modify8(reg::kClockPhaseDelay.Low8(), kPhaseCoarse.Mask(), static_cast<uint8_t>(refCoarse));
  }
  const uint32_t refPos = refCoarse * steps.coarseStep + refFine * steps.fineStep;

  // 667 MT/s always computes; 800 MT/s only after a successful detection.
  const uint8_t method = (memFreq == kRate667 || (memFreq == kRate800 && phaseFailed == 0))
                             ? kGroupDelayComputedMethod
                             : kGroupDelayTableMethod;

  // ---- Per channel: group delays ----
  for (uint8_t channel = 0; channel < kChannels; ++channel) {
    if (!populated[channel]) continue;
    GroupDelay groups[kDelayGroups];
    ComputeGroupDelays(config, channel, method, refPos, clockPeriod, steps.coarseStep,
                       steps.fineStep, groups);
    PackGroupDelays(channel, groups);
  }

  // ---- Closing writes ----
  // MC+0x19C changes one 4-bit field per write, bits 3:0 first and bits 15:12 last.
  const uint16_t reg19C = Reg19CTable[rate];
  Modify16(reg::kClockCrossingSetup19C, 0x000F, reg19C);
  Modify16(reg::kClockCrossingSetup19C, 0x00FF, reg19C);
  Modify16(reg::kClockCrossingSetup19C, 0x0FFF, reg19C);
  Discard16(reg::kClockCrossingSetup19C);
  Write16(reg::kClockCrossingSetup19C, reg19C);

  for (uint32_t channel = 0; channel < kChannels; ++channel) {
    if (populated[channel]) ProgramChannelControls(channel, config->rankMask[channel]);
  }
  for (uint32_t channel = 0; channel < kChannels; ++channel) {
    if (!populated[channel]) continue;
    for (uint32_t lane = 0; lane < 8; ++lane) {
      Modify8(LaneRegisterTable[lane].Of(channel), 0x0F,
              static_cast<uint8_t>(
                  (uint32_t{kPackedLaneNibbles.lanes[channel][rate]} >> (4 * lane)) & 0xF));
    }
  }
  const LaneFields& lanes = LaneFieldTable[clockIndex];
  for (uint32_t channel = 0; channel < kChannels; ++channel) {
    if (!populated[channel]) continue;
    const uint8_t low = channel == 0 ? lanes.ch0Low : lanes.ch1Low;
    const uint8_t second = channel == 0 ? lanes.ch0Second : lanes.ch1Second;
    for (uint32_t lane = 0; lane < 8; ++lane) {
      Modify8(reg::kLaneSetup.Of(channel, lane), 0x0F, low);
    }
    for (uint32_t lane = 0; lane < 8; ++lane) {
      Modify8(reg::kLaneDrive.Of(channel, lane).Low8(), 0x07, second);
    }
  }
  Modify8(reg::kClockSetup1E4, 0x20, 0);
  // The receive-enable delay's bit 20, above its coarse part.
  constexpr uint32_t kRcvEnBit20 = kRcvEnDelay.Mask() & ~kRcvEnCoarse.Mask();
  if (populated[0]) Modify32(reg::kReceiveEnableDelay.Of(0), kRcvEnBit20, 0);
  if (populated[1]) Modify32(reg::kReceiveEnableDelay.Of(1), kRcvEnBit20, 0);

  if (!populated[0] && !populated[1]) FatalStop(kFatalNoChannel);
  const uint32_t which = populated[0] && populated[1] ? kBothChannels
                         : populated[0]               ? kOnlyChannel0
                                                      : kOnlyChannel1;
  Write16(reg::kClockCrossingSetup1A0, ChannelPresenceTable[rate][which].reg1A0);
  Write16(reg::kClockCrossingSetup1A4, ChannelPresenceTable[rate][which].reg1A4);

  const uint8_t reg18C = phaseFailed           ? Reg18CTable[rate]
                         : memFreq == kRate667 ? kReg18CDetected667
                                               : kReg18CDetected800;
  Modify8(reg::kPhaseDetectionResult, static_cast<uint8_t>(~0xC1u), reg18C);
  Modify8(reg::kPhaseDetectionResult, 0, 0x01);
  Modify8(reg::kClockSetup1E8, 0, 0x01);
  if (populated[0]) Modify8(reg::kClockCrossingSetup5F4.Of(0).Low8(), 0, 0x01);
  if (populated[1]) Modify8(reg::kClockCrossingSetup5F4.Of(1).Low8(), 0, 0x01);
}
