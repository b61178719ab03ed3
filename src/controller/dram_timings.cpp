// DRAM timing registers of both channels, and the decision whether the configuration runs with at
// most one DIMM per channel (singleDimmMode).
//
// Several accesses straddle the aligned 32-bit registers (MC+0x252, MC+0x25B, MC+0x241,
// MC+0x265, MC+0x269) and overlap the ones before them; the controller takes them exactly at
// those addresses and widths, in this order, so each is made as one access.
#include "controller/controller.h"
#include "controller/controller_checks.h"
#include "controller/timing_layout.h"
#include "platform/platform.h"

namespace {

// clang-format off
// Four-activate window in memory clocks (37.5 ns rounded up), by memFreq - 1.
inline constexpr uint8_t FawTable[3] = {
    10,  // 533 MT/s
    13,  // 667 MT/s
    15,  // 800 MT/s
};

// Refresh interval of 7.8 us in memory clocks, by memFreq - 1.
inline constexpr uint16_t RefreshIntervalTable[3] = {
    0x0820,  // 533 MT/s: 2080
    0x0A28,  // 667 MT/s: 2600
    0x0C30,  // 800 MT/s: 3120
};

// Front-side-bus clock period in units of 10 ps, by fsbFreq.
inline constexpr uint16_t BusClockPeriodTable[4] = {
    375,  // 1066 MT/s
    750,  // 533 MT/s
    500,  // 800 MT/s
    300,  // 1333 MT/s
};
// clang-format on

struct Timings {
  uint32_t cl, trcd, trp, tras, trfc, twr, trrd, twtr, trtp;
  uint32_t any8Bank;
  uint32_t faw;
  uint32_t refresh;
  uint32_t casDelayBusClocks;  // D: CAS latency plus 8 memory clocks, in bus clocks
};

// Fills every field of *t (no aggregate initialisation, which could become a library fill).
void ComputeTimings(const DramConfig* config, Timings* out) {
  Timings& t = *out;
  t.cl = config->casLatency + 3u;
  t.trcd = config->trcd + 3u;
  t.trp = config->trp + 3u;
  t.tras = config->tras + 9u;
  t.trfc = config->trfc + 15u;
  t.twr = config->twr;
  t.trrd = config->trrd;
  t.twtr = config->twtr;
  t.trtp = config->trtp < 2 ? 2u : config->trtp;  // the controller needs at least 2 clocks
  t.any8Bank = 0;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (config->rankPresent[2 * slot] != 0 && config->dimm8Bank[slot] == 1) t.any8Bank = 1;
  }
  t.faw = FawTable[config->memFreq - 1];
  t.refresh = RefreshIntervalTable[config->memFreq - 1];
  t.casDelayBusClocks =
      ClockPeriodTable[config->memFreq] * (t.cl + 8) / BusClockPeriodTable[config->fsbFreq];
}

void ProgramChannel(uint32_t ch, const DramConfig* config, const Timings& t) {
  const uint32_t all4Bank = 1 - t.any8Bank;
  const uint32_t prechargeAll = t.trp + t.any8Bank;

  Write16(reg::kPrechargeTimings.Of(ch),
          static_cast<uint16_t>(kChannelTimed.Put(1) | kReadToPrecharge.Put(t.trtp + 2) |
                                kWriteToPrecharge.Put(t.cl + t.twr + 3) |
                                kActiveToPrecharge.Put(t.tras)));
  Write32(reg::kRefreshAndActivateTimings.Of(ch),
          kRefreshCycle.Put(t.trfc) | kPrechargeAll.Put(prechargeAll) | kPrecharge.Put(t.trp) |
              kActiveToActive.Put(t.trrd) | kAll4Bank.Put(all4Bank) |
              kFourActivateWindow.Put(t.faw));
  Write16(reg::kActivateToReadTiming.Of(ch),
          static_cast<uint16_t>(kActiveToRead256.Put(t.trcd) | 0x0468));
  Write32(reg::kReadAndWriteTimings.Of(ch),
          kWriteToRead.Put(t.cl + t.twtr + 3) | kActiveToRead258.Put(t.trcd) | 0x0546);
  Write16(reg::kRefreshTimingsCopy.Of(ch),
          static_cast<uint16_t>(kPrechargeAll.Put(prechargeAll) | kRefreshCycle.Put(t.trfc)));
  Modify16(reg::kDramControl.Of(ch).Low16(), static_cast<uint16_t>(Bits(9, 1)), 0x0190);
  ModifyField32(reg::kCasLatency.Of(ch), kCasLatency29C, t.cl - 3);

  // Bit 16 is 1 exactly when CL > 3; both nibbles carry CL - 4 (0 up to CL 4).
  const uint32_t clAbove4 = t.cl > 4 ? t.cl - 4 : 0;
  Modify32(reg::kDramSetup24C.Of(ch), Bit(16) | Bits(15, 8),
           (t.cl > 3 ? Bit(16) : 0) | Place(clAbove4, 15, 12) | Place(clAbove4, 11, 8));
  Write16(reg::kDramSetup25E.Of(ch), 0x15F5);
  ModifyField32(reg::kCasLatencyTimings.Of(ch), kCasLatency264, t.cl + 9);
  ModifyField32(reg::kRefreshSetup.Of(ch), reg::kRefreshSetup.Field("refresh interval"), t.refresh);
  Modify32(reg::kDramSetup244.Of(ch), Bit(19), Bit(18));
  ModifyField16(reg::kReceiveEnableDelay.Of(ch).Low16(),
                reg::kReceiveEnableDelay.Field("return delay"), t.casDelayBusClocks);
  Modify8(reg::kDramSetup274.Of(ch).Low8(), 0, 0x01);

  uint16_t mc241 = 0x0110;
  if (config->memFreq == kRate800) mc241 = config->fsbFreq == kBus1066 ? 0x0060 : 0x0050;
  Write16(reg::kDramSetup241.Of(ch), mc241);
  Modify32(reg::kDramSetup244.Of(ch), Bit(17), 0);
  Write16(reg::kDramSetup244.Of(ch).Low16(),
          0x2310);  // the low half again, after the two read-modify-writes
  Modify32(reg::kDramSetup265.Of(ch), Bits(4, 0), 0);
  Modify32(reg::kDramSetup269.Of(ch), 0, Bits(19, 14));
}

// Both slots of a channel hold a DIMM when its rank mask has a rank of slot 0 (bits 1:0) and a
// rank of slot 1 (bits 3:2).
bool ChannelHasTwoDimms(uint8_t rankMask) {
  return (rankMask & 0x3) != 0 && (rankMask & 0xC) != 0;
}

}  // namespace

// Kept out of line: inlined into the initialisation sequence it makes the firmware image bigger.
[[gnu::noinline]] void ProgramDramTimings(DramConfig* config) {
  // Normally ProgramBusRatioRegisters has stopped on such a pairing already; the check here keeps
  // the per-rate tables safe whatever order the steps are called in.
  RequireTableClockPair(config);
  Timings t;
  ComputeTimings(config, &t);
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (config->rankMask[ch] == 0) continue;
    ProgramChannel(ch, config, t);
  }
  Modify8(reg::kControllerSetup02C, 0, 0x01);

  const bool rateAllowsSingle = config->memFreq == kRate533 || config->memFreq == kRate667;
  const bool twoDimmChannel =
      ChannelHasTwoDimms(config->rankMask[0]) || ChannelHasTwoDimms(config->rankMask[1]);
  config->singleDimmMode = (rateAllowsSingle && !twoDimmChannel) ? 1 : 0;
}
