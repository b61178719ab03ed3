// Receive-enable calibration: for each channel, how long after a read command the controller must
// open its data receivers. A lane's strobe is sampled at trial delays (coarse in clocks, quarter
// clocks and fine steps) while reading the channel's first rank; the channel gets the earliest
// lane's delay as its common coarse and quarter setting and every lane the rest as fine delay.
#include "core/platform_routines.h"
#include "core/table_guards.h"
#include "dram/dram.h"
#include "platform/platform.h"

namespace {

// How many of three samples in a row read high (defined below).
uint8_t HighSamples(RegAddress8 laneStatus, uint32_t sampleAddress);
// AllSamplesHigh's test, inlined at the searches' three uses: in the firmware that is smaller
// than the calls.
[[gnu::always_inline]] inline bool AllHigh(RegAddress8 laneStatus, uint32_t sampleAddress) {
  return HighSamples(laneStatus, sampleAddress) == 3;
}

constexpr uint32_t kRankStride = 0x08000000;     // provisional layout: rank r at r x 128 MiB
constexpr uint32_t kChannelStride = 0x20000000;  // four ranks per channel
constexpr uint32_t kMaxLanes = 9;                // eight data lanes and the check byte
constexpr uint8_t kMaxCoarse = 15;
constexpr uint8_t kMaxFine = 14;
constexpr uint8_t kSampleStrobe = 0x02;  // bit 1 of reg::kClockCrossingSetup5F4
constexpr uint8_t kStrobeLevel = 0x40;   // bit 6 of a lane status byte

// Bits 11..7 of MC+0x1AC by memFreq.
constexpr uint8_t ReceiveEnableSetupTable[5] = {6, 7, 9, 11, 15};

// Lane k of the search: lane 7 first, down to lane 0, then the check byte (k = 8).
RegAddress8 LaneStatus(uint32_t ch, uint32_t k) {
  return reg::kSearchLaneStrobe.Of(ch, k);
}
RegAddress32 LaneRegister(uint32_t ch, uint32_t k) {
  return reg::kSearchLaneDrive.Of(ch, k);
}

// One lane's search position and the channel it moves.
struct Search {
  uint32_t ch;
  uint8_t coarse;
  uint8_t quarter;
  uint8_t fine;
};

void WriteCoarse(const Search& s, bool readBack) {
  Modify32(reg::kReceiveEnableDelay.Of(s.ch), kRcvEnCoarse.Mask(),
           static_cast<uint32_t>(s.coarse) << 16);
  if (readBack) Discard32(reg::kReceiveEnableDelay.Of(s.ch));
}

void WriteQuarter(const Search& s, bool readBack) {
  Modify8(reg::kReceiveEnableQuarter.Of(s.ch).Low8(), kRcvEnQuarter.Mask(),
          static_cast<uint8_t>(s.quarter << 2));
  if (readBack) Discard32(reg::kReceiveEnableQuarter.Of(s.ch));
}

void WriteFine(const Search& s) {
  Modify16(reg::kReceiveEnableFine3To0.Of(s.ch).Low16(), LaneFineField(0).Mask(), s.fine);
  Discard32(reg::kReceiveEnableFine3To0.Of(s.ch));
}

void QuarterStep(Search& s, uint8_t fatalCode) {
  if (++s.quarter > 3) {
    s.quarter = 0;
    if (++s.coarse > kMaxCoarse) FatalStop(fatalCode);
    WriteCoarse(s, true);
  }
  WriteQuarter(s, true);
}

void FineStepOnce(Search& s) {
  if (++s.fine > kMaxFine) {
    s.fine = 0;
    QuarterStep(s, kFatalRcvEnStep);
  }
  WriteFine(s);
}

// Searches lane k of the channel and returns its delay in ps.
uint16_t SearchLane(const DramConfig* config, uint32_t ch, uint32_t k, uint32_t sampleAddress,
                    uint32_t period, const FineStep& fine) {
  const RegAddress8 status = LaneStatus(ch, k);
  Search s{ch, static_cast<uint8_t>(config->casLatency + 4), 0, 0};  // CAS latency plus one

  // Set-up: the lane follows fine field 0 and 3-bit field 0 while it is searched.
  WriteQuarter(s, true);
  WriteCoarse(s, true);
  Modify16(reg::kReceiveEnableSetup534.Of(ch).Low16(), 0x0007, 4);
  Discard32(reg::kReceiveEnableSetup534.Of(ch));
  Modify16(reg::kReceiveEnableFine3To0.Of(ch).Low16(), LaneFineField(0).Mask(), 0);
  Discard32(reg::kReceiveEnableFine3To0.Of(ch));
  ModifyField32(LaneRegister(ch, k), kLaneFineSelect, 0);
  Discard32(reg::kReceiveEnableSample.Of(ch));

  // Leave the region where the strobe idles high.
  while (AllHigh(status, sampleAddress)) QuarterStep(s, kFatalRcvEnHigh);

  // Confirm one quarter later; when the strobe is high again there, the low seen was only the
  // edge of a short low phase, and the search goes on from where it left the high region.
  const uint8_t savedCoarse = s.coarse;
  const uint8_t savedQuarter = s.quarter;
  QuarterStep(s, kFatalRcvEnStep);
  if (AllHigh(status, sampleAddress)) {
    s.coarse = savedCoarse;
    s.quarter = savedQuarter;
    WriteQuarter(s, true);
    WriteCoarse(s, true);
  }

  // Fine sweep to the end of the low region: the strobe's first rising edge.
  while (AllSamplesLow(status, sampleAddress)) FineStepOnce(s);

  // Back off three quarters (one clock less, one quarter more) into the preamble.
  s.coarse = static_cast<uint8_t>(s.coarse - 1);
  if (++s.quarter > 3) {
    s.quarter = 0;
    s.coarse = static_cast<uint8_t>(s.coarse + 1);
  }
  WriteCoarse(s, false);
  WriteQuarter(s, false);
  Discard32(reg::kReceiveEnableDelay.Of(ch));
  Discard32(reg::kReceiveEnableQuarter.Of(ch));

  // Walk back whole clocks while the strobe is high: the edge found was a later one of the burst.
  while (AllHigh(status, sampleAddress)) {
    if (s.coarse == 0) FatalStop(kFatalRcvEnWalkBack);
    --s.coarse;
    WriteCoarse(s, true);
  }

  // One quarter forward: the middle of the preamble.
  if (++s.quarter > 3) {
    s.quarter = 0;
    ++s.coarse;
    WriteCoarse(s, false);
  }
  WriteQuarter(s, false);

  return static_cast<uint16_t>(s.coarse * period + (s.quarter * period) / 4 + s.fine * fine.step +
                               4u * fine.offset);
}

void CalibrateChannel(const DramConfig* config, uint32_t ch, uint32_t period,
                      const FineStep& fine) {
  uint32_t firstRank = 0;
  while (((config->rankMask[ch] >> firstRank) & 1) == 0) ++firstRank;
  const uint32_t sampleAddress = ch * kChannelStride + kRankStride * firstRank;

  Modify8(reg::kReceiveEnableSetup53C.Of(ch), 0x01, 0);
  // A 32-bit read from the byte on: it and the quarter register's low three bytes.
  Discard32(reg::kReceiveEnableSetup53C.Of(ch).Wide32());

  const uint32_t lanes = config->eccMode == 1 ? 9 : 8;
  uint16_t delay[kMaxLanes] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t k = 0; k < lanes; ++k) {
    delay[k] = SearchLane(config, ch, k, sampleAddress, period, fine);
  }

  uint16_t m = delay[0];
  for (uint32_t k = 1; k < lanes; ++k) {
    if (delay[k] < m) m = delay[k];
  }
  const ReceiveEnableSplit split = SplitReceiveEnableDelay(m, static_cast<uint16_t>(period));
  Modify8(reg::kReceiveEnableQuarter.Of(ch).Low8(), kRcvEnQuarter.Mask(),
          static_cast<uint8_t>(split.quarter << 2));
  // Bit 20 is clear here, so a coarse value of 16 or more lands in bits 20..16 whole.
  Modify32(reg::kReceiveEnableDelay.Of(ch), kRcvEnCoarse.Mask(),
           static_cast<uint32_t>(split.coarse) << 16);

  // Lanes 0..7 get their fine delays beyond the common setting; the check byte has no field.
  uint32_t fineField[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t rel = static_cast<uint16_t>(delay[k] - m + split.extra);
    fineField[k] = rel / fine.step;
    if (fineField[k] > kMaxFine) fineField[k] = kMaxFine;
    if (k == 3 || k == 7) {
      const uint32_t first = k - 3;
      const uint16_t word =
          static_cast<uint16_t>(fineField[first + 3] << 12 | fineField[first + 2] << 8 |
                                fineField[first + 1] << 4 | fineField[first]);
      Write16(
          k == 3 ? reg::kReceiveEnableFine3To0.Of(ch).Low16() : reg::kReceiveEnableFine7To4.Of(ch),
          word);
      Modify16(
          k == 3 ? reg::kReceiveEnableSetup534.Of(ch).Low16() : reg::kReceiveEnableSetup538.Of(ch),
          0x0FFF, 0x924);
    }
    Modify32(LaneRegister(ch, k), kLaneFineSelect.Mask(), k << 12);
  }

  Write8(reg::kReceiveEnableSetup53C.Of(ch), 0xFC);
  Write8(reg::kReceiveEnableSetup53C.Of(ch), 0xF0);
  Write8(reg::kReceiveEnableSetup53C.Of(ch), 0xC0);
  Write8(reg::kReceiveEnableSetup53C.Of(ch), 0x00);
}

// One strobe sample: pulse both channels' sample strobes, read the rank, wait, read the level.
bool SampleHigh(RegAddress8 laneStatus, uint32_t sampleAddress) {
  Modify8(reg::kClockCrossingSetup5F4.Of(0).Low8(), kSampleStrobe, 0);
  Modify8(reg::kClockCrossingSetup5F4.Of(0).Low8(), 0, kSampleStrobe);
  Modify8(reg::kClockCrossingSetup5F4.Of(1).Low8(), kSampleStrobe, 0);
  Modify8(reg::kClockCrossingSetup5F4.Of(1).Low8(), 0, kSampleStrobe);
  Discard32(sampleAddress);
  IoDelay();
  return (Read8(laneStatus) & kStrobeLevel) != 0;
}

// How many of three samples in a row read high.
uint8_t HighSamples(RegAddress8 laneStatus, uint32_t sampleAddress) {
  uint8_t high = 0;
  for (int i = 0; i < 3; ++i)
    high = static_cast<uint8_t>(high + SampleHigh(laneStatus, sampleAddress));
  return high;
}

}  // namespace

ReceiveEnableSplit SplitReceiveEnableDelay(uint16_t delay, uint16_t period) {
  const uint32_t quarterClock = period / 4u;  // truncated: 937 ps at 533 MT/s
  uint32_t coarse = delay / period;
  const uint32_t remainder = delay % period;
  uint32_t quarter = remainder / quarterClock;
  uint32_t extra = remainder % quarterClock;
  // With a truncated quarter clock the last ps of a clock (3748 and 3749 ps at 533 MT/s) divide
  // into a fourth quarter, which the two-bit field cannot hold. Those delays lie within 2 ps of
  // the next whole clock, far below one fine step, so they are taken as the next clock exactly.
  if (quarter > 3) {
    quarter = 0;
    extra = 0;
    ++coarse;
  }
  return ReceiveEnableSplit{static_cast<uint8_t>(coarse), static_cast<uint8_t>(quarter),
                            static_cast<uint16_t>(extra)};
}

uint8_t AllSamplesHigh(RegAddress8 laneStatus, uint32_t sampleAddress) {
  return AllHigh(laneStatus, sampleAddress) ? 1 : 0;
}

uint8_t AllSamplesLow(RegAddress8 laneStatus, uint32_t sampleAddress) {
  return HighSamples(laneStatus, sampleAddress) == 0 ? 1 : 0;
}

void CalibrateReceiveEnable(const DramConfig* config) {
  // The clock and setup tables cover 400 to 1066 MT/s; the fine-step table only buses 0 to 2
  // (533 MT/s uses row 1 whatever the bus).
  RequireRateRow(config, 0, ReceiveEnableSetupTable);
  if (config->memFreq != kRate533) RequireBusRow(config, FineStepTable);

  while (Read8(reg::kPhaseSamplerStatus) & 0x20) {
  }
  ModifyField32(reg::kReceiveEnableSetup, reg::kReceiveEnableSetup.Field("receive-enable setup"),
                ReceiveEnableSetupTable[config->memFreq]);
  const FineStep& fine = FineStepTable[config->memFreq == kRate533 ? 1 : config->fsbFreq];
  const uint32_t period = ClockPeriodTable[config->memFreq] * 10u;

  Modify8(reg::kClockCrossingSetup5F4.Of(0).Low8(), 0x0C, 0);
  Modify8(reg::kClockCrossingSetup5F4.Of(1).Low8(), 0x0C, 0);
  Modify8(reg::kControllerReadyByte, kControllerReady, 0);
  Discard32(reg::kClockCrossingSetup5F4.Of(0));
  Discard32(reg::kClockCrossingSetup5F4.Of(1));
  // A 32-bit read from the ready byte on, into channel 1's rank 0 boundary.
  Discard32(reg::kControllerReadyByte.Wide32());

  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (config->rankMask[ch] == 0) continue;
    CalibrateChannel(config, ch, period, fine);
  }

  Modify8(reg::kClockCrossingSetup5F4.Of(0).Low8(), 0x0E, 0);
  Modify8(reg::kClockCrossingSetup5F4.Of(1).Low8(), 0x0E, 0);
  // Bits 1, 2 and 3 set again one at a time, channel 0's byte before channel 1's.
  for (uint32_t bit = 0x02; bit <= 0x08; bit <<= 1) {
    for (uint32_t ch = 0; ch < kChannels; ++ch)
      Modify8(reg::kClockCrossingSetup5F4.Of(ch).Low8(), 0, static_cast<uint8_t>(bit));
  }
}
