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

class PhaseSamplerModel : public Model {
 public:
  explicit PhaseSamplerModel(const PhaseSamplerSettings& settings) : settings_(settings) {}

  uint32_t Read(Board& board, Space space, uint32_t address, int width) override {
    const uint32_t value = Model::Read(board, space, address, width);
    // The read that uses up the busy count still shows the sampler busy; the next shows done.
    if (Covers(address, width, MC(kControl + 1)) && busy_ > 0) {
      --busy_;
      if (busy_ == 0 && !settings_.neverDone) SetDone(board, true);
    }
    return value;
  }

  void Write(Board& board, Space space, uint32_t address, int width, uint32_t value) override {
    Model::Write(board, space, address, width, value);
    const uint32_t phaseByte = MC(kClockPhase + 2);
    if (Covers(address, width, phaseByte) && ((value >> (8 * (phaseByte - address) + 3)) & 1)) {
      ++phase_;
    }
    const uint32_t startByte = MC(kControl);
    if (Covers(address, width, startByte) && ((value >> (8 * (startByte - address))) & 0x10)) {
      Sample(board);
    }
  }

  void OnReset(Board& board, bool warm) override {
    (void)board;
    (void)warm;
    phase_ = settings_.startPhase;
    busy_ = 0;
  }

 private:
  static bool Covers(uint32_t address, int width, uint32_t byte) {
    return byte >= address && byte < address + static_cast<uint32_t>(width);
  }

  void SetDone(Board& board, bool done) {
    const uint32_t byte = board.PeekMc(kControl + 1, 1);
    board.PokeMc(kControl + 1, 1, done ? (byte | 0x01) : (byte & ~0x01u));
  }

  uint8_t RatioClass(const Board& board) const {
    if (settings_.ratioClass) return *settings_.ratioClass;
    const uint32_t rates = board.PeekMc(kRates, 1);
    const uint32_t fsb = kBusRateSelect.Get(rates);
    const uint32_t mem = kDataRateSelect.Get(rates);
    if (fsb > 3 || mem < 1 || mem > 3) return 0;
    return ClockRatioClassTable[fsb * 3 + mem - 1];
  }

  void Sample(Board& board) {
    const uint8_t delay = static_cast<uint8_t>(board.PeekMc(kPhaseDelay, 1));
    const uint32_t word = PhaseSampleWord(settings_, delay, phase_, RatioClass(board));
    board.PokeMc(kWordLow, 2, word & 0xFFFF);
    board.PokeMc(kWordHigh, 2, word >> 16);
    // The start bit clears itself once the sample is under way.
    board.PokeMc(kControl, 1, board.PeekMc(kControl, 1) & ~0x10u);
    busy_ = settings_.busyPolls;
    SetDone(board, busy_ == 0 && !settings_.neverDone);
    if (settings_.neverDone) busy_ = 0;
  }

  PhaseSamplerSettings settings_;
  uint32_t phase_ = 0;
  uint32_t busy_ = 0;
};

}  // namespace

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
      (phaseDelay & 0x0F) * steps.coarseStep + ((phaseDelay >> 4) & 0x07) * steps.fineStep;
  if (position < settings.edge) return 0xFFFFFFFFu;
  if (position < settings.edge + settings.bandWidth) return settings.mixedWord;
  return settings.pastBandWord;
}

void InstallPhaseSampler(Board& board, const PhaseSamplerSettings& settings) {
  if (!settings.installed) return;
  auto* model = board.AddModel<PhaseSamplerModel>(settings);
  model->OnReset(board, false);
  board.Claim(Space::kMem, MC(kControl), 2, model);
  board.Claim(Space::kMem, MC(kClockPhase), 4, model);
}

}  // namespace sim
