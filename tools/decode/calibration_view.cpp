/*
 * Decodes calibration results from two sources: a register image for the receive-enable and group
 * delays, and the access trace for the clock phase detection. The register fields are looked up by
 * name in the catalogue as constants, and the decoders then read them for a given channel.
 * DecodePhaseWalk goes through the trace once to collect samples and then searches them for the
 * edge. CalibrationJson joins the two register decoders for the channels it is asked for; the
 * phase walk is not part of its output. The DramConfig supplies the clock rates that turn register
 * steps into times.
 */
#include "tools/decode/calibration_view.h"

#include "calibration/calibration.h"
#include "calibration/group_delay_layout.h"
#include "dram/dram.h"
#include "platform/registers.h"
#include "tools/decode/catalogue_lookup.h"

namespace tools {

namespace {

constexpr RegSpace kMcSpace = RegSpace::kMc;

// The receive enable: the channel's common delay and the lanes' fine delays.
constexpr NamedField kCoarse = Named(kMcSpace, "receive-enable delay", "receive enable");
constexpr NamedField kQuarter = Named(kMcSpace, "receive enable quarter");
// The lanes' registers: lane k's sits 0x10 x k below lane 0's, in the same 16-byte blocks the
// clock-crossing setup numbers the other way up ("lane 7 drive" is lane 0's).
constexpr NamedField kLaneSelect[8] = {
    Named(kMcSpace, "lane 7 drive", "lane fine select"),
    Named(kMcSpace, "lane 6 drive", "lane fine select"),
    Named(kMcSpace, "lane 5 drive", "lane fine select"),
    Named(kMcSpace, "lane 4 drive", "lane fine select"),
    Named(kMcSpace, "lane 3 drive", "lane fine select"),
    Named(kMcSpace, "lane 2 drive", "lane fine select"),
    Named(kMcSpace, "lane 1 drive", "lane fine select"),
    Named(kMcSpace, "lane 0 drive", "lane fine select"),
};
// The eight fine delays of a channel. A lane has no fixed one: its select field gives the number
// of the entry that applies to it.
constexpr NamedField kFine[8] = {
    Named(kMcSpace, "fine 0"), Named(kMcSpace, "fine 1"), Named(kMcSpace, "fine 2"),
    Named(kMcSpace, "fine 3"), Named(kMcSpace, "fine 4"), Named(kMcSpace, "fine 5"),
    Named(kMcSpace, "fine 6"), Named(kMcSpace, "fine 7"),
};

// The registers of the clock phase detection, as the trace shows the module reaching them.
constexpr NamedField kPhaseCoarseField = Named(kMcSpace, "phase coarse");
constexpr NamedField kPhaseFineField = Named(kMcSpace, "phase fine");
// Taken from the coarse field alone, while kPhaseSetting below masks one value with both fields,
// so coarse and fine have to share this register.
constexpr const CatalogueRegister& kPhaseDelay = *kPhaseCoarseField.reg;
constexpr const CatalogueRegister& kSampleLow = RegisterNamed(kMcSpace, "phase sample low");
constexpr const CatalogueRegister& kSampleHigh = RegisterNamed(kMcSpace, "phase sample high");
constexpr const CatalogueRegister& kClockPhase = RegisterNamed(kMcSpace, "clock phase");
// Any access of this register, read or write, closes the detection.
constexpr const CatalogueRegister& kDetectionEnd =
    RegisterNamed(kMcSpace, "clock-crossing setup 0x5E8");
// The phase-delay setting: its coarse and fine steps.
constexpr uint32_t kPhaseSetting = kPhaseCoarseField.Bits().Mask() | kPhaseFineField.Bits().Mask();

// A clock-crossing group's fields: "group 5 select", "group 5 coarse", ...
struct GroupFields {
  NamedField select, inWindow, afterRef, coarse, fine;
  bool delaysInOtherChannel;
};
// Builds the catalogue name at compile time, with one digit for group 5 and two for group 11. The
// array is zero-filled past the prefix, which leaves the name terminated, and writing beyond its
// 40 characters would fail to compile.
consteval NamedField GroupField(int group, const char* what) {
  char name[40] = "group ";
  size_t n = 6;
  if (group >= 10) name[n++] = static_cast<char>('0' + group / 10);
  name[n++] = static_cast<char>('0' + group % 10);
  name[n++] = ' ';
  for (const char* p = what; *p != '\0'; ++p) name[n++] = *p;
  return Named(kMcSpace, name);
}
// Whether the clock-crossing setup packs a group's delays into the other channel's copy of
// `reg` (calibration/group_delay_layout.h).
consteval bool InOtherChannel(const CatalogueRegister& reg) {
  // Matches by register offset, and either the coarse or the fine register of a row will do.
  for (const QuadRegisters& q : QuadRegisterTable) {
    if (q.coarse.Offset() == reg.offset || q.fine.Offset() == reg.offset) return q.otherChannel;
  }
  catalogue_lookup_detail::NoSuchFieldOrNotOne();
  return false;
}
// The channel flag is looked up from the coarse register only and later used for the fine one too,
// so a group's two delays must sit in the same channel's copy.
consteval std::array<GroupFields, kDelayGroups> GroupFieldTable() {
  std::array<GroupFields, kDelayGroups> t{};
  for (int i = 0; i < kDelayGroups; ++i) {
    t[i] = {GroupField(i, "select"),        GroupField(i, "in window"),
            GroupField(i, "after refresh"), GroupField(i, "coarse"),
            GroupField(i, "fine"),          InOtherChannel(*GroupField(i, "coarse").reg)};
  }
  return t;
}
constexpr std::array<GroupFields, kDelayGroups> kGroupFields = GroupFieldTable();

// An access of `reg` (channel 0's copy) at `width` bytes, or at its own width.
bool IsAccessOf(const sim::TraceEntry& e, const CatalogueRegister& reg, int width = 0) {
  // The width has to match exactly. That is what separates the full-width write that starts a
  // detection from the one-byte accesses that step the same register.
  return e.event == 0 && e.space == sim::Space::kMem && e.address == AddressOfCopy(reg) &&
         e.width == (width != 0 ? width : reg.width);
}

struct Steps {
  uint32_t coarse, fine;
};

Steps StepsFor(const DramConfig& config) {
  // Rates outside this range are turned away before they index the tables. With steps of 0 all
  // positions come out as 0, while settings and sample words are still reported.
  if (config.memFreq < kRate533 || config.memFreq > kRate800 || config.fsbFreq > kBus1333)
    return {0, 0};
  // Two lookups: the pair of clocks gives a ratio class, and the class gives the step sizes.
  const uint8_t cls = ClockRatioClassTable[ClockIndex(&config)];
  return {DelayStepTable[cls].coarseStep, DelayStepTable[cls].fineStep};
}

// With steps of 40 and 5, a setting of coarse 2 and fine 3 lies at 2 x 40 + 3 x 5 = 95.
uint32_t Position(uint8_t setting, const Steps& steps) {
  return kPhaseCoarseField.Bits().Get(setting) * steps.coarse +
         kPhaseFineField.Bits().Get(setting) * steps.fine;
}

}  // namespace

ReceiveEnableView DecodeReceiveEnable(const RegisterImage& regs, const DramConfig& config,
                                      int channel) {
  ReceiveEnableView v;
  v.coarse = Read(regs, kCoarse, channel);
  v.quarter = Read(regs, kQuarter, channel);
  // The table counts in units of 10 ps, so an entry of 375 means 3750 ps. A rate past the table
  // gives 0, which makes the common delay 0 as well.
  v.periodPs = config.memFreq < 5 ? ClockPeriodTable[config.memFreq] * 10u : 0;
  // The 533 rate uses entry 1 whatever the bus. Other rates use the bus code as index when it is
  // below 3, and entry 0 otherwise.
  v.stepPs = FineStepTable[config.memFreq == kRate533 ? 1
                           : config.fsbFreq < 3       ? config.fsbFreq
                                                      : 0]
                 .step;
  // The quarter period is truncated before it is multiplied: with 3750 ps, coarse 4 and quarter 3
  // give 15000 + 3 x 937 = 17811.
  v.commonPs = v.coarse * v.periodPs + v.quarter * (v.periodPs / 4);
  for (uint32_t k = 0; k < 8; ++k) {
    LaneDelayView& lane = v.lanes[k];
    lane.field = Read(regs, kLaneSelect[k], channel);
    // The select is followed to the fine field it names, so lanes with equal selects show the same
    // delay. The remainder keeps the index within the eight entries.
    lane.fine = Read(regs, kFine[lane.field % 8], channel);
    lane.offsetPs = lane.fine * v.stepPs;
    lane.foundPs = v.commonPs + lane.offsetPs;
  }
  return v;
}

// Only a full word of ones or zeros counts as settled; a single differing bit makes it mixed.
SampleState StateOf(uint32_t word) {
  if (word == 0xFFFFFFFFu) return SampleState::kOnes;
  if (word == 0) return SampleState::kZeros;
  return SampleState::kMixed;
}

// The trace is read as a small state machine: outside a detection, inside it while aligning, then
// walking once the delay register is stepped. Each new start drops what was collected, so the last
// detection is the one returned.
PhaseWalkView DecodePhaseWalk(const sim::Trace& trace, const DramConfig& config) {
  PhaseWalkView v;
  const Steps steps = StepsFor(config);
  v.coarseStep = steps.coarse;
  v.fineStep = steps.fine;
  bool inside = false;   // between the start write and MC+0x5E8
  bool walking = false;  // the first phase-delay step was made
  uint8_t setting = 0;
  uint32_t low = 0;  // MC+0x184 of the sample being read
  bool haveLow = false;
  for (const sim::TraceEntry& e : trace.entries) {
    // The start is a write of 0 at the register's own width. A one-byte write of 0 does not match
    // and counts as a step.
    if (IsAccessOf(e, kPhaseDelay) && e.write && e.value == 0) {
      // A new detection starts (an earlier one, before a reset, is forgotten).
      const uint32_t coarseStep = v.coarseStep, fineStep = v.fineStep;
      // Clears samples and counters together; the step sizes depend on the configuration alone and
      // are put back.
      v = PhaseWalkView{};
      v.coarseStep = coarseStep;
      v.fineStep = fineStep;
      inside = true;
      walking = false;
      setting = 0;
      haveLow = false;
      continue;
    }
    if (!inside || e.event != 0) continue;
    if (IsAccessOf(e, kDetectionEnd)) {
      inside = false;
      // Leaves before the update at the loop's end, so finalSetting keeps the value from the
      // previous entry inside the detection.
      continue;
    }
    if (IsAccessOf(e, kClockPhase) && e.write) ++v.clockPhaseSteps;
    if (IsAccessOf(e, kPhaseDelay, 1)) {
      // Reads refresh the known setting too, but only a write begins the walk.
      setting = static_cast<uint8_t>(e.value & kPhaseSetting);
      if (e.write) walking = true;
    }
    if (IsAccessOf(e, kSampleLow) && !e.write) {
      low = e.value;
      haveLow = true;
    }
    // A sample is two reads, low half first. A high read with no low read pending is ignored, and
    // a second low read replaces the first.
    if (IsAccessOf(e, kSampleHigh) && !e.write && haveLow) {
      // Low 0xFF00 and high 0x00FF make 0x00FFFF00, a mixed word.
      const uint32_t word = (e.value << (8 * kSampleLow.width)) | low;
      haveLow = false;
      // Samples before the first step belong to the alignment: they are counted but not listed,
      // and they do not set ran.
      if (!walking) {
        ++v.alignSamples;
        continue;
      }
      v.ran = true;
      v.samples.push_back({setting, Position(setting, steps), word});
    }
    // Updated after the last sample as well, so a setting written once sampling is over is the one
    // reported.
    v.finalSetting = setting;
  }
  v.finalPosition = Position(v.finalSetting, steps);
  // The edge: the first mixed sample after the ones, then the first all-zeros sample. Ones after
  // a mixed word, or a walk that never reaches zeros, is a failed detection.
  bool sawMixed = false;
  // Failure is assumed for a walk that ran, until zeros are found. A trace without a walk is not
  // marked failed.
  v.failed = v.ran;
  // Ones, ones, mixed, zeros gives firstMixed 2 and firstZeros 3. Ones, mixed, ones stops at the
  // third sample and stays failed. Further mixed words after the first match no branch and are
  // passed over.
  for (size_t i = 0; i < v.samples.size(); ++i) {
    const SampleState s = StateOf(v.samples[i].word);
    if (s == SampleState::kMixed && !sawMixed) {
      sawMixed = true;
      v.firstMixed = i;
    } else if (s == SampleState::kOnes && sawMixed) {
      break;
    } else if (s == SampleState::kZeros) {
      v.firstZeros = i;
      v.failed = false;
      break;
    }
  }
  // Inferred from both ends of the edge being found. The optionals are tested, not their values,
  // so index 0 counts. Ones followed directly by zeros succeeds without a midpoint.
  v.midpoint = v.firstMixed && v.firstZeros;
  return v;
}

// The channel must be 0 or 1, because 1 - channel picks the other one.
std::array<GroupDelayView, 12> DecodeGroupDelays(const RegisterImage& regs, int channel) {
  std::array<GroupDelayView, 12> g{};
  for (int i = 0; i < kDelayGroups; ++i) {
    const GroupFields& f = kGroupFields[i];
    // The delays of groups 4 to 11 sit in the other channel's copies of their registers.
    const int delays = f.delaysInOtherChannel ? 1 - channel : channel;
    // Select and the two flags come from the channel's own registers; only coarse and fine follow
    // the swap.
    g[i].select = Read(regs, f.select, channel);
    g[i].coarse = Read(regs, f.coarse, delays);
    g[i].fine = Read(regs, f.fine, delays);
    g[i].inWindow = Read(regs, f.inWindow, channel) != 0;
    g[i].afterRef = Read(regs, f.afterRef, channel) != 0;
  }
  return g;
}

// A channel that is not selected leaves no placeholder: {false, true} gives one entry, at index 0,
// with "channel" 1. Readers have to go by that key, not by position.
nlohmann::ordered_json CalibrationJson(const RegisterImage& regs, const DramConfig& config,
                                       const std::array<bool, 2>& channels) {
  nlohmann::ordered_json receive = nlohmann::ordered_json::array();
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (int ch = 0; ch < 2; ++ch) {
    if (!channels[ch]) continue;
    const ReceiveEnableView v = DecodeReceiveEnable(regs, config, ch);
    nlohmann::ordered_json lanes = nlohmann::ordered_json::array();
    for (size_t k = 0; k < v.lanes.size(); ++k) {
      const LaneDelayView& l = v.lanes[k];
      lanes.push_back({{"lane", k},
                       {"field", l.field},
                       {"fine", l.fine},
                       {"offset_ps", l.offsetPs},
                       {"found_ps", l.foundPs}});
    }
    receive.push_back({{"channel", ch},
                       {"coarse", v.coarse},
                       {"quarter", v.quarter},
                       {"period_ps", v.periodPs},
                       {"step_ps", v.stepPs},
                       {"common_ps", v.commonPs},
                       {"lanes", lanes}});
    nlohmann::ordered_json delays = nlohmann::ordered_json::array();
    const std::array<GroupDelayView, 12> g = DecodeGroupDelays(regs, ch);
    for (size_t i = 0; i < g.size(); ++i) {
      delays.push_back({{"group", i},
                        {"select", g[i].select},
                        {"coarse", g[i].coarse},
                        {"fine", g[i].fine},
                        {"in_window", g[i].inWindow},
                        {"after_ref", g[i].afterRef}});
    }
    groups.push_back({{"channel", ch}, {"groups", delays}});
  }
  // Both keys are present even when no channel was selected, each with an empty array.
  return {{"receive_enable", receive}, {"group_delays", groups}};
}

// Takes a new register image on each call; code that decodes several things from one board can
// take the image once and use the other overload.
ReceiveEnableView DecodeReceiveEnable(const sim::Board& board, const DramConfig& config,
                                      int channel) {
  return DecodeReceiveEnable(RegisterImageOf(board), config, channel);
}

// Same arrangement as above: the board is turned into an image and the register overload does the
// decoding.
std::array<GroupDelayView, 12> DecodeGroupDelays(const sim::Board& board, int channel) {
  return DecodeGroupDelays(RegisterImageOf(board), channel);
}

}  // namespace tools
