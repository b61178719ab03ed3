// Clock-crossing group delays: the settings of a channel's twelve delay groups, either copied
// from GroupDelayTable or computed as offsets from the measured reference position.
#include "calibration/calibration.h"
#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "platform/platform.h"

namespace {

// Half-width of the window around the reference position in which a group counts as close:
// 300 units of 2 ps, 600 ps.
constexpr int32_t kWindow = 300;

// One group's entry: select, coarse and fine, and the two flags, packed into 16 bits.
struct GroupDelayEntry {
  uint16_t select : 2;
  uint16_t coarse : 4;
  uint16_t fine : 3;
  uint16_t inWindow : 1;
  uint16_t afterRef : 1;
};
static_assert(sizeof(GroupDelayEntry) == 2);

// The group delay sets, one row of twelve groups each. The hardware's tables hold every set once
// per population selector (0, 1) and, at 667 and 800 MT/s, once per bus row (fsbFreq / 2); the
// copies are equal in every set, so each set is stored once here and neither the selector nor
// the bus row takes part in the look-up (see ComputeGroupDelays). At 667 and 800 MT/s the coarse
// and fine values are offsets from the reference position in the computed method; the flag
// bytes of the 667 MT/s sets are never read (667 MT/s always computes) and are stored as 0.
enum GroupDelaySet : uint8_t {
  kSet533Ch0 = 0,
  kSet533Ch0Single = 1,  // singleDimmMode 1
  kSet533Ch1 = 2,
  kSet533Ch1Single = 3,  // singleDimmMode 1
  kSet667Ch0 = 4,
  kSet667Ch1 = 5,
  kSet800Ch0 = 6,
  kSet800Ch1 = 7,
};

// clang-format off
inline constexpr GroupDelayEntry GroupDelayTable[8][kDelayGroups] = {
    {  // kSet533Ch0: 533 MT/s, channel 0, singleDimmMode 0
        // select coarse fine inWindow afterRef   group
        {0,       7,     2,    0,        0},  // 0
        {0,       0,     0,    1,        1},  // 1
        {0,       0,     0,    1,        1},  // 2
        {0,       6,     6,    0,        0},  // 3
        {1,      14,     7,    1,        0},  // 4
        {0,       0,     0,    0,        0},  // 5
        {0,       0,     0,    0,        0},  // 6
        {0,       0,     0,    0,        0},  // 7
        {1,       5,     7,    0,        0},  // 8
        {0,       0,     0,    0,        0},  // 9
        {0,       0,     0,    0,        0},  // 10
        {0,       0,     0,    0,        0},  // 11
    },
    {  // kSet533Ch0Single: 533 MT/s, channel 0, singleDimmMode 1
        // select coarse fine inWindow afterRef   group
        {0,      14,     2,    1,        0},  // 0
        {0,       7,     0,    0,        0},  // 1
        {0,       7,     0,    0,        0},  // 2
        {0,       2,     2,    1,        1},  // 3
        {2,       2,     7,    1,        1},  // 4
        {0,       0,     0,    0,        0},  // 5
        {0,       0,     0,    0,        0},  // 6
        {0,       0,     0,    0,        0},  // 7
        {1,      10,     7,    0,        0},  // 8
        {0,       0,     0,    0,        0},  // 9
        {0,       0,     0,    0,        0},  // 10
        {0,       0,     0,    0,        0},  // 11
    },
    {  // kSet533Ch1: 533 MT/s, channel 1, singleDimmMode 0
        // select coarse fine inWindow afterRef   group
        {0,      10,     5,    0,        0},  // 0
        {0,       1,     0,    1,        1},  // 1
        {0,       1,     0,    1,        1},  // 2
        {0,       7,     7,    0,        0},  // 3
        {1,      14,     7,    1,        0},  // 4
        {0,       0,     0,    0,        0},  // 5
        {0,       0,     0,    0,        0},  // 6
        {0,       0,     0,    0,        0},  // 7
        {1,       5,     2,    0,        0},  // 8
        {0,       0,     0,    0,        0},  // 9
        {0,       0,     0,    0,        0},  // 10
        {0,       0,     0,    0,        0},  // 11
    },
    {  // kSet533Ch1Single: 533 MT/s, channel 1, singleDimmMode 1
        // select coarse fine inWindow afterRef   group
        {0,      14,     5,    1,        0},  // 0
        {0,       6,     0,    0,        0},  // 1
        {0,       6,     0,    0,        0},  // 2
        {0,       1,     7,    1,        1},  // 3
        {2,       1,     7,    1,        1},  // 4
        {0,       0,     0,    0,        0},  // 5
        {0,       0,     0,    0,        0},  // 6
        {0,       0,     0,    0,        0},  // 7
        {1,      10,     2,    0,        0},  // 8
        {0,       0,     0,    0,        0},  // 9
        {0,       0,     0,    0,        0},  // 10
        {0,       0,     0,    0,        0},  // 11
    },
    {  // kSet667Ch0: 667 MT/s, channel 0 (offsets; flags never read)
        // select coarse fine inWindow afterRef   group
        {0,      13,     7,    0,        0},  // 0
        {0,       4,     2,    0,        0},  // 1
        {0,       4,     5,    0,        0},  // 2
        {0,       9,     0,    0,        0},  // 3
        {2,       5,     0,    0,        0},  // 4
        {2,       3,     0,    0,        0},  // 5
        {0,       0,     0,    0,        0},  // 6
        {0,       0,     0,    0,        0},  // 7
        {1,      12,     0,    0,        0},  // 8
        {1,      10,     0,    0,        0},  // 9
        {0,       0,     0,    0,        0},  // 10
        {0,       0,     0,    0,        0},  // 11
    },
    {  // kSet667Ch1: 667 MT/s, channel 1 (offsets; flags never read)
        // select coarse fine inWindow afterRef   group
        {0,      12,     4,    0,        0},  // 0
        {0,       3,     0,    0,        0},  // 1
        {0,       3,     5,    0,        0},  // 2
        {0,       9,     5,    0,        0},  // 3
        {2,       2,     0,    0,        0},  // 4
        {2,       0,     0,    0,        0},  // 5
        {0,       0,     0,    0,        0},  // 6
        {0,       0,     0,    0,        0},  // 7
        {1,       9,     0,    0,        0},  // 8
        {1,       7,     0,    0,        0},  // 9
        {0,       0,     0,    0,        0},  // 10
        {0,       0,     0,    0,        0},  // 11
    },
    {  // kSet800Ch0: 800 MT/s, channel 0 (offsets when computed, settings from the table)
        // select coarse fine inWindow afterRef   group
        {0,      11,     2,    1,        0},  // 0
        {0,       2,     5,    1,        1},  // 1
        {0,       2,     1,    1,        1},  // 2
        {0,       5,     3,    0,        0},  // 3
        {2,       5,     5,    0,        0},  // 4
        {2,       5,     7,    0,        0},  // 5
        {2,       4,     7,    0,        0},  // 6
        {2,       4,     3,    0,        0},  // 7
        {1,      11,     4,    1,        0},  // 8
        {1,      11,     5,    1,        0},  // 9
        {1,      10,     4,    1,        0},  // 10
        {1,       9,     7,    0,        0},  // 11
    },
    {  // kSet800Ch1: 800 MT/s, channel 1 (offsets when computed, settings from the table)
        // select coarse fine inWindow afterRef   group
        {0,      11,     2,    1,        0},  // 0
        {0,       2,     1,    1,        1},  // 1
        {0,       2,     5,    1,        1},  // 2
        {0,       5,     3,    0,        0},  // 3
        {2,       4,     6,    0,        0},  // 4
        {2,       4,     1,    0,        0},  // 5
        {2,       3,     4,    0,        0},  // 6
        {2,       2,     0,    1,        1},  // 7
        {1,      11,     0,    1,        0},  // 8
        {1,      10,     2,    1,        0},  // 9
        {1,       9,     5,    0,        0},  // 10
        {1,       8,     1,    0,        0},  // 11
    },
};
// clang-format on

// The set a channel reads at a rate (memFreq 1 to 3); singleDimmMode picks the single-DIMM sets
// at 533 MT/s only.
uint32_t GroupDelaySetFor(uint32_t memFreq, uint32_t channel, uint32_t singleDimm) {
  if (memFreq == kRate533) return kSet533Ch0 + channel * 2 + (singleDimm ? 1u : 0u);
  if (memFreq == kRate667) return kSet667Ch0 + channel;
  return kSet800Ch0 + channel;
}

// Computed method for one group: the entry's offsets added to the reference, wrapped once at the
// clock period, split into a setting, clamped to the largest setting used (coarse 14), with the
// two flags from the distance to the reference.
void ComputeGroup(const GroupDelayEntry& entry, uint32_t refPos, uint32_t clockPeriod,
                  uint32_t coarseStep, uint32_t fineStep, GroupDelay* group) {
  uint32_t pos = entry.coarse * coarseStep + entry.fine * fineStep + refPos;
  // One subtraction only: a position still at or above the period is not reduced further.
  if (pos >= clockPeriod) pos -= clockPeriod;

  DelaySetting setting = SplitDelayPosition(pos, coarseStep, fineStep);
  if (setting.coarse >= 15) {
    const uint32_t rounded = setting.coarse * coarseStep + setting.fine * fineStep;
    const uint32_t maxPos = 14 * coarseStep + 7 * fineStep;
    // Wraps modulo 2^32 when the period is shorter than the largest setting (always at
    // 800 MT/s), which makes every position clamp to the largest setting.
    const uint32_t half = (clockPeriod - maxPos) >> 1;
    if (rounded - maxPos <= half) {
      setting.coarse = 14;
      setting.fine = 7;
    } else {
      setting.coarse = 0;
      setting.fine = 0;
    }
  }
  group->coarse = static_cast<uint8_t>(setting.coarse);
  group->fine = static_cast<uint8_t>(setting.fine);

  // Distance from the reference as a signed 32-bit value, from the wrapped position before
  // rounding. Counted across the period boundary the other way (d near -clockPeriod) a group
  // gets no flag.
  const int32_t d = static_cast<int32_t>(pos - refPos);
  const int32_t period = static_cast<int32_t>(clockPeriod);
  if (d >= 0 && d <= kWindow) {
    group->inWindow = 1;
    group->afterRef = 1;
  } else if ((d >= -kWindow && d < 0) || (d >= period - kWindow && d <= period)) {
    group->inWindow = 1;
    group->afterRef = 0;
  } else {
    group->inWindow = 0;
    group->afterRef = 0;
  }
}

}  // namespace

void ComputeGroupDelays(const DramConfig* config, uint8_t channel, uint8_t method, uint32_t refPos,
                        uint32_t clockPeriod, uint32_t coarseStep, uint32_t fineStep,
                        GroupDelay groups[kDelayGroups]) {
  // The hardware's selector columns cover population codes 1 to 15; any other code stops here,
  // also for the single-DIMM sets that have no selector. (The columns are equal, so the selector
  // itself does not change the look-up; see GroupDelayTable.)
  const uint8_t population = config->population[channel];
  if (population == 0 || population > 15) FatalStop(kFatalPopulation);

  if (method == kGroupDelayTableMethod) Modify8(reg::kClockPhaseDelay.Low8(), kPhaseSetting, 0);

  // The sets exist for 533, 667 and 800 MT/s only: any other rate stops here, with either method,
  // before a set is read.
  const uint32_t memFreq = config->memFreq;
  if (memFreq < kRate533 || memFreq > kRate800)
    FatalStop(channel == 0 ? kFatalGroupRateCh0 : kFatalGroupRateCh1);

  const GroupDelayEntry* set =
      GroupDelayTable[GroupDelaySetFor(memFreq, channel, config->singleDimmMode)];
  for (int g = 0; g < kDelayGroups; ++g) {
    const GroupDelayEntry& entry = set[g];
    GroupDelay* group = &groups[g];
    group->select = entry.select;
    if (method == kGroupDelayTableMethod) {
      group->coarse = entry.coarse;
      group->fine = entry.fine;
      group->inWindow = entry.inWindow;
      group->afterRef = entry.afterRef;
    } else {
      ComputeGroup(entry, refPos, clockPeriod, coarseStep, fineStep, group);
    }
  }
}
