#include "sim/models/phase_sampler.h"

#include "calibration/calibration.h"
#include "core/meminit.h"
#include "platform/registers.h"

namespace sim {

namespace {

constexpr uint32_t kControl = 0x180;  // bit 4 start (byte 0x180), bit 8 done (byte 0x181)
constexpr uint32_t kWordLow = 0x184;
constexpr uint32_t kWordHigh = 0x188;
constexpr uint32_t kClockPhase = 0x1F8;  // bit 19 = bit 3 of byte 0x1FA
constexpr uint32_t kRates = 0xC00;       // bits 2:0 bus rate, bits 6:4 data rate

constexpr uint32_t kStart = Bit(4);       // of byte MC+0x180
constexpr uint32_t kDone = Bit(0);        // of byte MC+0x181
constexpr uint32_t kPhaseStep = Bit(19);  // of MC+0x1F8

}  // namespace

struct PhaseSamplerRegisters {
  using M = PhaseSamplerModel;
  // clang-format off
  static constexpr M::Register kTable[] = {
      {.region = RegionId::kMc, .offset = kControl,     .width = 1, .afterWrite = &M::StartWritten},
      {.region = RegionId::kMc, .offset = kControl + 1, .width = 1, .onRead = &M::PollDone},
      {.region = RegionId::kMc, .offset = kClockPhase,  .width = 4, .afterWrite = &M::PhaseWritten},
  };
  // clang-format on
};

PhaseSamplerModel::PhaseSamplerModel(const PhaseSamplerSettings& settings)
    : RegisterModel(PhaseSamplerRegisters::kTable), settings_(settings) {}

void PhaseSamplerModel::StartWritten(Board& board, const Register&, uint32_t, uint32_t now,
                                     uint32_t) {
  if (now & kStart) Sample(board);
}

// The read that uses up the busy count still shows the sampler busy; the next shows done.
uint32_t PhaseSamplerModel::PollDone(Board& board, const Register&, uint32_t stored) {
  if (busy_ > 0) {
    --busy_;
    if (busy_ == 0 && !settings_.neverDone) SetDone(board, true);
  }
  return stored;
}

// Each write of bit 19 as 1 steps the clock phase.
void PhaseSamplerModel::PhaseWritten(Board&, const Register&, uint32_t, uint32_t now,
                                     uint32_t written) {
  if (written & now & kPhaseStep) ++phase_;
}

void PhaseSamplerModel::OnReset(Board& board, bool warm) {
  RegisterModel::OnReset(board, warm);
  phase_ = settings_.startPhase;
  busy_ = 0;
}

void PhaseSamplerModel::SetDone(Board& board, bool done) {
  const uint32_t byte = board.PeekMc(kControl + 1, 1);
  board.PokeMc(kControl + 1, 1, done ? (byte | kDone) : (byte & ~kDone));
}

uint8_t PhaseSamplerModel::RatioClass(const Board& board) const {
  if (settings_.ratioClass) return *settings_.ratioClass;
  const uint32_t rates = board.PeekMc(kRates, 1);
  const uint32_t fsb = kBusRateSelect.Get(rates);
  const uint32_t mem = kDataRateSelect.Get(rates);
  if (fsb > 3 || mem < 1 || mem > 3) return 0;
  return ClockRatioClassTable[fsb * 3 + mem - 1];
}

void PhaseSamplerModel::Sample(Board& board) {
  const uint8_t delay = static_cast<uint8_t>(board.PeekMc(reg::kClockPhaseDelay.Offset(), 1));
  const uint32_t word = PhaseSampleWord(settings_, delay, phase_, RatioClass(board));
  board.PokeMc(kWordLow, 2, word & 0xFFFF);
  board.PokeMc(kWordHigh, 2, word >> 16);
  // The start bit clears itself once the sample is under way.
  board.PokeMc(kControl, 1, board.PeekMc(kControl, 1) & ~kStart);
  busy_ = settings_.busyPolls;
  SetDone(board, busy_ == 0 && !settings_.neverDone);
  if (settings_.neverDone) busy_ = 0;
}

uint32_t PhaseSampleWord(const PhaseSamplerSettings& settings, uint8_t phaseDelay,
                         uint32_t clockPhase, uint8_t ratioClass) {
  if (settings.phaseCycle > 0) {
    const uint32_t phase = clockPhase % settings.phaseCycle;
    if (phase >= settings.zerosPhase && phase < settings.zerosPhase + settings.zerosPhaseLength) {
      return 0;
    }
  }
  const DelayStep steps = DelayStepTable[ratioClass < 3 ? ratioClass : 0];
  const uint32_t position =
      kPhaseCoarse.Get(phaseDelay) * steps.coarseStep + kPhaseFine.Get(phaseDelay) * steps.fineStep;
  if (position < settings.edge) return 0xFFFFFFFFu;
  if (position < settings.edge + settings.bandWidth) return settings.mixedWord;
  return settings.pastBandWord;
}

PhaseSamplerModel* InstallPhaseSampler(Board& board, const PhaseSamplerSettings& settings) {
  if (!settings.installed) return nullptr;
  auto* model = board.AddModel<PhaseSamplerModel>(settings);
  model->OnReset(board, false);
  model->Install(board);
  return model;
}

}  // namespace sim
