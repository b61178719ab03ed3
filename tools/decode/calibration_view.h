// What the calibration steps of a boot left behind, decoded for people: the receive-enable delays
// per channel and lane (from the controller registers), the phase-delay walk of the clock phase
// detection (from the access trace; the sampler keeps no history) and the twelve clock-crossing
// group delays per channel (from the registers they are packed into).
#ifndef MEMINIT_TOOLS_DECODE_CALIBRATION_VIEW_H_
#define MEMINIT_TOOLS_DECODE_CALIBRATION_VIEW_H_

#include <stdint.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/meminit.h"
#include "sim/board.h"
#include "sim/trace.h"
#include "tools/formats/register_image.h"

namespace tools {

// ---- Receive-enable ----

struct LaneDelayView {
  uint32_t field = 0;     // the fine field the lane's register selects ("lane fine select")
  uint32_t fine = 0;      // that field's value ("fine 0" to "fine 7")
  uint32_t offsetPs = 0;  // fine x step: how far the lane sits beyond the common setting
  uint32_t foundPs = 0;   // common setting + offset
};

struct ReceiveEnableView {
  uint32_t coarse = 0;    // the receive-enable delay, whole clocks
  uint32_t quarter = 0;   // its quarter-clock part
  uint32_t periodPs = 0;  // tCK of the data rate
  uint32_t stepPs = 0;    // fine delay step
  uint32_t commonPs = 0;  // coarse x tCK + quarter x (tCK / 4)
  std::array<LaneDelayView, 8> lanes{};
};

// The channel's receive-enable settings as the registers hold them. The per-lane delays the search
// found are not kept by the hardware; the lane's fine field holds them relative to the common
// setting, truncated to whole fine steps, so the delays shown are exact to one step.
ReceiveEnableView DecodeReceiveEnable(const RegisterImage& regs, const DramConfig& config,
                                      int channel);
ReceiveEnableView DecodeReceiveEnable(const sim::Board& board, const DramConfig& config,
                                      int channel);

// ---- Clock phase detection ----

enum class SampleState { kOnes, kMixed, kZeros };
SampleState StateOf(uint32_t word);

struct PhaseSampleView {
  uint8_t setting = 0;    // low seven bits of MC+0x190 when the sample was taken
  uint32_t position = 0;  // coarse x coarseStep + fine x fineStep, in 2 ps units
  uint32_t word = 0;      // MC+0x188 << 16 | MC+0x184
};

struct PhaseWalkView {
  bool ran = false;            // the walk of the phase-delay register was seen in the trace
  size_t alignSamples = 0;     // samples taken while the clock phase was aligned
  size_t clockPhaseSteps = 0;  // writes of MC+0x1F8 during the alignment
  uint32_t coarseStep = 0, fineStep = 0;
  std::vector<PhaseSampleView> samples;  // the walk, in order
  std::optional<size_t> firstMixed;      // index of the edge's first mixed sample (after ones)
  std::optional<size_t> firstZeros;      // index of the first all-zeros sample
  bool failed = false;                   // the walk ran out or saw ones after mixed words
  bool midpoint = false;                 // a midpoint was written after the walk
  uint8_t finalSetting = 0;              // low seven bits of MC+0x190 when the detection ended
  uint32_t finalPosition = 0;
};

// The last clock phase detection of the trace: from the 16-bit write of 0 to MC+0x190 that starts
// it to the first access of MC+0x5E8 that follows it.
PhaseWalkView DecodePhaseWalk(const sim::Trace& trace, const DramConfig& config);

// ---- Clock-crossing group delays ----

struct GroupDelayView {
  uint32_t select = 0, coarse = 0, fine = 0;
  bool inWindow = false, afterRef = false;
};

// Groups 0 to 3 sit in the channel's own registers, groups 4 to 11 in the other channel's copies
// of MC+0x508 to MC+0x518.
std::array<GroupDelayView, 12> DecodeGroupDelays(const RegisterImage& regs, int channel);
std::array<GroupDelayView, 12> DecodeGroupDelays(const sim::Board& board, int channel);

// `calibration` of the --json documents: per channel of `channels`, the receive-enable settings
// (coarse, quarter, period_ps, step_ps, common_ps, lanes with field, fine, offset_ps, found_ps)
// and the twelve group delays (select, coarse, fine, in_window, after_ref).
nlohmann::ordered_json CalibrationJson(const RegisterImage& regs, const DramConfig& config,
                                       const std::array<bool, 2>& channels);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_CALIBRATION_VIEW_H_
