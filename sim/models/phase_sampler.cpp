#include "sim/models/phase_sampler.h"

#include "calibration/calibration.h"
#include "core/meminit.h"
#include "platform/registers.h"

namespace sim {

namespace {

constexpr BitField kStart = McField(0x180, "phase sample start");
constexpr BitField kDone = McField(0x180, "phase sample done");
constexpr BitField kPhaseStep = McField(0x1F8, "phase step");

}  // namespace

// The sampler's control (the start bit in its low byte, the done bit in its high byte, each byte
// with a behaviour of its own), the two halves of the sample word it leaves, and the clock phase
// whose bit 19 steps the phase.
struct PhaseSamplerRegisters {
  using M = PhaseSamplerModel;
  static constexpr M::Register kControl = M::Register::Catalogued(RegSpace::kMc, 0x180);
  static_assert(kStart.hi < 8 && kDone.lo >= 8 && kDone.hi < 16);
  static constexpr M::Register kTable[] = {
      kControl.Bytes(0, 1).After(&M::StartWritten),
      kControl.Bytes(1, 1).OnRead(&M::PollDone),
      M::Register::Catalogued(RegSpace::kMc, 0x1F8).After(&M::PhaseWritten),
  };
  static constexpr M::Register kWordLow = M::Register::Catalogued(RegSpace::kMc, 0x184);
  static constexpr M::Register kWordHigh = M::Register::Catalogued(RegSpace::kMc, 0x188);
  static constexpr M::Register kRates = M::Register::Catalogued(RegSpace::kMc, 0xC00);
};

namespace {
using R = PhaseSamplerRegisters;
// A register's bytes on the board, whole (no hooks).
uint32_t Stored(const Board& board, const PhaseSamplerModel::Register& r) {
  return board.Peek(r.space(), r.address(), r.width);
}
void Store(Board& board, const PhaseSamplerModel::Register& r, uint32_t value) {
  board.Poke(r.space(), r.address(), r.width, value);
}
}  // namespace

PhaseSamplerModel::PhaseSamplerModel(const PhaseSamplerSettings& settings)
    : RegisterModel(PhaseSamplerRegisters::kTable), settings_(settings) {}

void PhaseSamplerModel::StartWritten(Board& board, const Register&, uint32_t, uint32_t now,
                                     uint32_t) {
  if (now & kStart.Mask()) Sample(board);
}

// The read that uses up the busy count still shows the sampler busy; the next shows done.
uint32_t PhaseSamplerModel::PollDone(Board& board, const Register&, uint32_t stored) {
  if (busy_ > 0) {
    // With busyPolls 2 the first two reads return the byte without done and the third shows it,
    // because the value returned was fetched before SetDone.
    --busy_;
    if (busy_ == 0 && !settings_.neverDone) SetDone(board, true);
  }
  return stored;
}

// Each write of bit 19 as 1 steps the clock phase.
void PhaseSamplerModel::PhaseWritten(Board&, const Register&, uint32_t, uint32_t now,
                                     uint32_t written) {
  if (written & now & kPhaseStep.Mask()) ++phase_;
}

void PhaseSamplerModel::OnReset(Board& board, bool warm) {
  RegisterModel::OnReset(board, warm);
  phase_ = settings_.startPhase;
  busy_ = 0;
}

void PhaseSamplerModel::SetDone(Board& board, bool done) {
  const uint32_t control = Stored(board, R::kControl);
  Store(board, R::kControl, done ? (control | kDone.Mask()) : (control & ~kDone.Mask()));
}

uint8_t PhaseSamplerModel::RatioClass(const Board& board) const {
  if (settings_.ratioClass) return *settings_.ratioClass;
  const uint32_t rates = Stored(board, R::kRates);
  const uint32_t fsb = kBusRateSelect.Get(rates);
  const uint32_t mem = kDataRateSelect.Get(rates);
  if (fsb > 3 || mem < 1 || mem > 3) return 0;
  return ClockRatioClassTable[fsb * 3 + mem - 1];
}

void PhaseSamplerModel::Sample(Board& board) {
  const uint8_t delay = static_cast<uint8_t>(board.PeekMc(reg::kClockPhaseDelay.Offset(), 1));
  const uint32_t word = PhaseSampleWord(settings_, delay, phase_, RatioClass(board));
  Store(board, R::kWordLow, word & 0xFFFF);
  Store(board, R::kWordHigh, word >> 16);
  // The start bit clears itself once the sample is under way.
  Store(board, R::kControl, Stored(board, R::kControl) & ~kStart.Mask());
  busy_ = settings_.busyPolls;
  SetDone(board, busy_ == 0 && !settings_.neverDone);
  if (settings_.neverDone) busy_ = 0;
}

uint32_t PhaseSampleWord(const PhaseSamplerSettings& settings, uint8_t phaseDelay,
                         uint32_t clockPhase, uint8_t ratioClass) {
  // A cycle of 0 turns the clock-phase window off and avoids a modulo by zero. With the defaults,
  // counts 4, 5, 20 and 21 read zeros.
  if (settings.phaseCycle > 0) {
    const uint32_t phase = clockPhase % settings.phaseCycle;
    if (phase >= settings.zerosPhase && phase < settings.zerosPhase + settings.zerosPhaseLength) {
      return 0;
    }
  }
  const DelayStep steps = DelayStepTable[ratioClass < 3 ? ratioClass : 0];
  const uint32_t position =
      kPhaseCoarse.Get(phaseDelay) * steps.coarseStep + kPhaseFine.Get(phaseDelay) * steps.fineStep;
  // With the default edge 600 and width 200, position 599 reads ones, 600 to 799 the mixed word,
  // and 800 pastBandWord.
  if (position < settings.edge) return 0xFFFFFFFFu;
  if (position < settings.edge + settings.bandWidth) return settings.mixedWord;
  return settings.pastBandWord;
}

PhaseSamplerModel* InstallPhaseSampler(Board& board, const PhaseSamplerSettings& settings) {
  if (!settings.installed) return nullptr;
  auto* model = board.AddModel<PhaseSamplerModel>(settings);
  // The reset loads startPhase, which the constructor leaves unapplied, before the model is
  // installed.
  model->OnReset(board, false);
  model->Install(board);
  return model;
}

}  // namespace sim
