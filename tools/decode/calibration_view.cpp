#include "tools/decode/calibration_view.h"

#include "calibration/calibration.h"
#include "calibration/group_delay_layout.h"
#include "dram/dram.h"
#include "platform/registers.h"

namespace tools {

namespace {

bool IsMc(const sim::TraceEntry& e, uint32_t offset, int width) {
  return e.event == 0 && e.space == sim::Space::kMem && e.address == MC(offset) && e.width == width;
}

struct Steps {
  uint32_t coarse, fine;
};

Steps StepsFor(const DramConfig& config) {
  if (config.memFreq < kRate533 || config.memFreq > kRate800 || config.fsbFreq > kBus1333)
    return {0, 0};
  const uint8_t cls = ClockRatioClassTable[ClockIndex(&config)];
  return {DelayStepTable[cls].coarseStep, DelayStepTable[cls].fineStep};
}

uint32_t Position(uint8_t setting, const Steps& steps) {
  return kPhaseCoarse.Get(setting) * steps.coarse + kPhaseFine.Get(setting) * steps.fine;
}

}  // namespace

ReceiveEnableView DecodeReceiveEnable(const RegisterImage& regs, const DramConfig& config,
                                      int channel) {
  const uint32_t ch = kChannelStride * static_cast<uint32_t>(channel);
  ReceiveEnableView v;
  v.coarse = kRcvEnDelay.Get(regs.Mc(0x248 + ch, 4));
  v.quarter = kRcvEnQuarter.Get(regs.Mc(0x53D + ch, 1));
  v.periodPs = config.memFreq < 5 ? ClockPeriodTable[config.memFreq] * 10u : 0;
  v.stepPs = FineStepTable[config.memFreq == kRate533 ? 1
                           : config.fsbFreq < 3       ? config.fsbFreq
                                                      : 0]
                 .step;
  v.commonPs = v.coarse * v.periodPs + v.quarter * (v.periodPs / 4);
  const uint32_t low = regs.Mc(0x52C + ch, 2);
  const uint32_t high = regs.Mc(0x530 + ch, 2);
  for (uint32_t k = 0; k < 8; ++k) {
    LaneDelayView& lane = v.lanes[k];
    lane.field = kLaneFineSelect.Get(regs.Mc(0x5C4 - 0x10 * k + ch, 4));
    const uint32_t word = lane.field < 4 ? low : high;
    lane.fine = LaneFineField(lane.field).Get(word);
    lane.offsetPs = lane.fine * v.stepPs;
    lane.foundPs = v.commonPs + lane.offsetPs;
  }
  return v;
}

SampleState StateOf(uint32_t word) {
  if (word == 0xFFFFFFFFu) return SampleState::kOnes;
  if (word == 0) return SampleState::kZeros;
  return SampleState::kMixed;
}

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
    if (IsMc(e, 0x190, 2) && e.write && e.value == 0) {
      // A new detection starts (an earlier one, before a reset, is forgotten).
      const uint32_t coarseStep = v.coarseStep, fineStep = v.fineStep;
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
    if (IsMc(e, 0x5E8, 2)) {
      inside = false;
      continue;
    }
    if (IsMc(e, 0x1F8, 4) && e.write) ++v.clockPhaseSteps;
    if (IsMc(e, 0x190, 1)) {
      setting = static_cast<uint8_t>(e.value & 0x7F);
      if (e.write) walking = true;
    }
    if (IsMc(e, 0x184, 2) && !e.write) {
      low = e.value;
      haveLow = true;
    }
    if (IsMc(e, 0x188, 2) && !e.write && haveLow) {
      const uint32_t word = (e.value << 16) | low;
      haveLow = false;
      if (!walking) {
        ++v.alignSamples;
        continue;
      }
      v.ran = true;
      v.samples.push_back({setting, Position(setting, steps), word});
    }
    v.finalSetting = setting;
  }
  v.finalPosition = Position(v.finalSetting, steps);
  // The edge: the first mixed sample after the ones, then the first all-zeros sample. Ones after
  // a mixed word, or a walk that never reaches zeros, is a failed detection.
  bool sawMixed = false;
  v.failed = v.ran;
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
  v.midpoint = v.firstMixed && v.firstZeros;
  return v;
}

std::array<GroupDelayView, 12> DecodeGroupDelays(const RegisterImage& regs, int channel) {
  const uint32_t own = kChannelStride * static_cast<uint32_t>(channel);
  const uint32_t other = channel == 0 ? kChannelStride : 0;
  // Unpacked as the clock-crossing setup packs them (calibration/group_delay_layout.h).
  GroupDelay raw[kDelayGroups] = {};
  const uint32_t flags02 = regs.Mc(kGroupFlags02.Offset() + own, 4);
  const uint32_t flags1 = regs.Mc(kGroupFlags1.Offset() + own, 4);
  const uint32_t flags3 = regs.Mc(kGroupFlags3.Offset() + own, 4);
  const uint32_t upper = regs.Mc(kGroupFlagsUpper.Offset() + own, 4);
  for (const GroupFlagFields* f : {&SelectFields, &InWindowFields, &AfterRefFields}) {
    const uint32_t one = (1u << f->width) - 1u;
    auto flag = [&](int group) -> uint8_t& {
      return reinterpret_cast<uint8_t*>(&raw[group])[f->member];
    };
    flag(0) = static_cast<uint8_t>((flags02 >> f->group0) & one);
    flag(2) = static_cast<uint8_t>((flags02 >> f->group2) & one);
    flag(1) = static_cast<uint8_t>((flags1 >> f->group1) & one);
    flag(3) = static_cast<uint8_t>((flags3 >> f->group3) & one);
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t shift = f->upper + f->width * (7 - i);
      flag(UpperGroupOrderTable[i]) = static_cast<uint8_t>((upper >> shift) & one);
    }
  }
  for (const QuadRegisters& r : QuadRegisterTable) {
    const uint32_t base = r.otherChannel ? other : own;
    const uint32_t coarse = regs.Mc(r.coarse.Offset() + base, 2);
    const uint32_t fine = regs.Mc(r.fine.Offset() + base, 2);
    const uint8_t groups[4] = {r.groups.first, r.groups.second, r.groups.third, r.groups.fourth};
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t field = 3 - i;  // the first group in the highest field
      raw[groups[i]].coarse = static_cast<uint8_t>(
          Field(coarse, kCoarseFieldBits * field + kCoarseFieldBits - 1, kCoarseFieldBits * field));
      raw[groups[i]].fine = static_cast<uint8_t>(
          Field(fine, kFineFieldBits * field + kFineFieldBits - 1, kFineFieldBits * field));
    }
  }
  std::array<GroupDelayView, 12> g{};
  for (int i = 0; i < kDelayGroups; ++i) {
    g[i].select = raw[i].select;
    g[i].coarse = raw[i].coarse;
    g[i].fine = raw[i].fine;
    g[i].inWindow = raw[i].inWindow != 0;
    g[i].afterRef = raw[i].afterRef != 0;
  }
  return g;
}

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
  return {{"receive_enable", receive}, {"group_delays", groups}};
}

ReceiveEnableView DecodeReceiveEnable(const sim::Board& board, const DramConfig& config,
                                      int channel) {
  return DecodeReceiveEnable(RegisterImageOf(board), config, channel);
}

std::array<GroupDelayView, 12> DecodeGroupDelays(const sim::Board& board, int channel) {
  return DecodeGroupDelays(RegisterImageOf(board), channel);
}

}  // namespace tools
