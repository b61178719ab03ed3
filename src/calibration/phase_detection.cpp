// Clock phase detection: the two searches over the controller's phase sampler that run before
// the clock-crossing delays are placed.
//
// The sampler returns a 32-bit word that matters only as one of three states: all ones, all
// zeros or mixed. AlignClockPhase steps the clock phase until the sample reads all ones a fixed
// number of steps after a change from ones to zeros; LocatePhaseEdge then walks the phase-delay
// register MC+0x190 forward in half coarse steps, finds the stretch over which the sample goes
// from all ones through mixed words to all zeros and parks the register in its middle.
#include "calibration/calibration.h"
#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "core/table_guards.h"
#include "platform/platform.h"

namespace {

// reg::kPhaseSampleStart: bit 4 (byte) starts a sample, bit 8 (16-bit) reads 1 when it is done;
// reg::kPhaseSampleLow and reg::kPhaseSampleHigh hold the sample word's bits 15:0 and 31:16;
// each write of 1 to bit 19 of reg::kClockPhase steps the clock phase.

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kAllZeros = 0;

// Passes a LocatePhaseEdge run may take: more than this many and the search gives up.
constexpr uint32_t kEdgeRunLimit = 70;
// Counted passes an AlignClockPhase state may take before it gives up.
constexpr uint32_t kAlignPassLimit = 15;

// Clock-phase steps taken after a ones-to-zeros change, by ClockIndex(). Only the 667 and
// 800 MT/s columns are read (the search runs only at those rates); a 533 MT/s bus never runs
// faster memory, so its two zero entries are never used.
// clang-format off
inline constexpr uint8_t AlignStepTable[9] = {
    // memFreq 1 (533)  2 (667)  3 (800)
    5, 6, 3,        // fsbFreq 0 (1066)
    5, 0, 0,        // fsbFreq 1 (533)
    5, 5, 4,        // fsbFreq 2 (800)
};
// clang-format on

// The delay steps of the configuration's clock-ratio class. ClockRatioClassTable covers fsbFreq
// 0 to 3 with memFreq 1 to 3; an index past it takes class 0, so the look-up stays inside the
// table (SetupClockCrossing stops on such a pairing before any detection).
DelayStep StepsFor(const DramConfig* config) {
  const uint32_t index = ClockIndex(config);
  const uint32_t cls = index < RowsOf(ClockRatioClassTable) ? ClockRatioClassTable[index] : 0u;
  return DelayStepTable[cls < RowsOf(DelayStepTable) ? cls : 0u];
}

// Position on the delay scale of the phase-delay register's current setting (one byte read).
// Kept out of line, as the one copy is smaller than the two inlined ones.
[[gnu::noinline]] uint32_t CurrentPhasePosition(const DelayStep& steps) {
  const uint8_t value = Read8(reg::kClockPhaseDelay.Low8());
  return kPhaseCoarse.Get(value) * steps.coarseStep + kPhaseFine.Get(value) * steps.fineStep;
}

uint32_t TakeSample() {
  StartPhaseSample();
  return ReadPhaseSample();
}

enum class AlignState : uint8_t { kMixed, kOnes, kZeros, kRising, kEdge };

AlignState StateOfSample(uint32_t sample) {
  if (sample == kAllZeros) return AlignState::kZeros;
  if (sample == kAllOnes) return AlignState::kOnes;
  return AlignState::kMixed;
}

// Where a sample sends a searching state; the state itself when the sample only counts.
AlignState NextAlignState(AlignState state, uint32_t sample) {
  const bool zeros = sample == kAllZeros;
  const bool ones = sample == kAllOnes;
  switch (state) {
    case AlignState::kMixed:
      return zeros ? AlignState::kZeros : ones ? AlignState::kOnes : AlignState::kMixed;
    case AlignState::kOnes:
      return zeros ? AlignState::kEdge : AlignState::kOnes;
    case AlignState::kZeros:
      return zeros ? AlignState::kZeros : ones ? AlignState::kOnes : AlignState::kRising;
    case AlignState::kRising:
      // An all-zeros sample in Rising ends the search; the caller handles it.
      return ones ? AlignState::kOnes : AlignState::kRising;
    case AlignState::kEdge:
      break;
  }
  return state;
}

}  // namespace

DelaySetting SplitDelayPosition(uint32_t pos, uint32_t coarseStep, uint32_t fineStep) {
  DelaySetting setting;
  setting.coarse = pos / coarseStep;
  const uint32_t rem = pos - setting.coarse * coarseStep;
  setting.fine = rem / fineStep;
  if (rem != setting.fine * fineStep) {
    setting.fine += 1;
    if (setting.fine == 8) {
      setting.fine = 0;
      setting.coarse += 1;
    }
  }
  return setting;
}

uint8_t PhaseMidpointSetting(uint32_t p1, uint32_t p2, uint32_t coarseStep, uint32_t fineStep) {
  const uint32_t mid = (p1 + p2) / 2;
  const DelaySetting setting = SplitDelayPosition(mid, coarseStep, fineStep);
  if (setting.coarse > 15) FatalStop(kFatalPhaseCoarse);
  if (setting.fine > 7) FatalStop(kFatalPhaseFine);
  return static_cast<uint8_t>((setting.fine << 4) | setting.coarse);
}

void StartPhaseSample() {
  Modify8(reg::kPhaseSampleStart.Low8(), 0, Bit(4));
}

uint32_t ReadPhaseSample() {
  while ((Read16(reg::kPhaseSampleStart) & Bit(8)) == 0) {
  }
  const uint32_t low = Read16(reg::kPhaseSampleLow);
  const uint32_t high = Read16(reg::kPhaseSampleHigh);
  return (high << 16) | low;
}

// Advances the phase delay by half a coarse step: (c, 2) -> (c, 6) -> (c + 1, 2), any other fine
// setting -> (c, 2), and (15, 6) stays where it is. The coarse field changes before the fine one.
void StepPhaseDelay() {
  const RegAddress8 address = reg::kClockPhaseDelay.Low8();
  const uint8_t value = Read8(address);
  const uint32_t fine = kPhaseFine.Get(value);
  const uint32_t coarse = kPhaseCoarse.Get(value);
  if (fine == 2) {
    Write8(address, static_cast<uint8_t>(value | kPhaseFine.Put(6)));
    Discard8(address);
  } else if (fine == 6) {
    if (coarse == 15) return;
    Write8(address, static_cast<uint8_t>(value + 1));
    ModifyField8(address, kPhaseFine, 2);
    Discard8(address);
  } else {
    Write8(address, static_cast<uint8_t>((value & ~kPhaseFine.Mask()) | kPhaseFine.Put(2)));
  }
}

void StepClockPhase() {
  Modify32(reg::kClockPhase, 0, Bit(19));
  IoDelay();
  IoDelay();
  IoDelay();
}

uint8_t AlignClockPhase(const DramConfig* config) {
  // A pairing outside the table takes no steps after an edge, so the look-up stays inside it
  // (SetupClockCrossing stops on such a pairing before any detection).
  const uint32_t index = ClockIndex(config);
  uint32_t stepsAfterEdge = index < RowsOf(AlignStepTable) ? AlignStepTable[index] : 0u;

  // The first sample only picks the state to start in; it is not one of that state's passes.
  AlignState state = StateOfSample(TakeSample());
  uint32_t passes = 0;
  for (;;) {
    if (state == AlignState::kEdge) {
      for (uint32_t i = 0; i < stepsAfterEdge; ++i) StepClockPhase();
      const uint32_t sample = TakeSample();
      if (sample == kAllOnes) return 0;
      if (stepsAfterEdge == 0) return 1;
      stepsAfterEdge -= 1;
      state = sample == kAllZeros ? AlignState::kZeros : AlignState::kMixed;
      passes = 0;
      continue;
    }
    StepClockPhase();
    StartPhaseSample();
    if (passes > kAlignPassLimit) return 1;
    const uint32_t sample = ReadPhaseSample();
    if (state == AlignState::kRising && sample == kAllZeros) return 1;
    const AlignState next = NextAlignState(state, sample);
    if (next == state) {
      passes += 1;
    } else {
      state = next;
      passes = 0;
    }
  }
}

uint8_t LocatePhaseEdge(const DramConfig* config) {
  const DelayStep steps = StepsFor(config);

  StepPhaseDelay();
  uint32_t sample = TakeSample();

  // Ones run: walk on while the sample reads all ones.
  uint32_t onesCount = 0;
  while (sample == kAllOnes) {
    onesCount += 1;
    StepPhaseDelay();
    StartPhaseSample();
    if (onesCount > kEdgeRunLimit) return 1;
    sample = ReadPhaseSample();
  }
  // Ones changing straight to zeros (or zeros from the start): the edge is where the walk is.
  if (sample == kAllZeros) return 0;
  const uint32_t firstMixed = CurrentPhasePosition(steps);

  // Mixed run: walk on until the sample reads all zeros.
  uint32_t mixedCount = 0;
  for (;;) {
    StepPhaseDelay();
    StartPhaseSample();
    if (mixedCount > kEdgeRunLimit) return 1;
    sample = ReadPhaseSample();
    if (sample == kAllZeros) break;
    if (sample == kAllOnes) return 1;
    mixedCount += 1;
  }
  const uint32_t firstZeros = CurrentPhasePosition(steps);

  const uint8_t setting =
      PhaseMidpointSetting(firstMixed, firstZeros, steps.coarseStep, steps.fineStep);
  Modify8(reg::kClockPhaseDelay.Low8(), kPhaseSetting, setting);
  return 0;
}
