// The controller's phase sampler: the sample word of MC+0x184/MC+0x188, the start and done bits
// of MC+0x180, the clock-phase step of bit 19 of MC+0x1F8, as seen through the phase-delay
// setting in MC+0x190.
//
// How the board decides a sample (its own model, in units of 2 ps):
//  - The phase-delay setting stands for the position coarse * coarseStep + fine * fineStep of
//    the board's clock-ratio class. The class comes from the rate fields of MC+0xC00 (bits 2:0
//    bus rate, bits 6:4 data rate) unless the settings fix it.
//  - Positions below `edge` read all ones; the `bandWidth` positions from `edge` on read the
//    mixed word; positions from edge + bandWidth on read `pastBandWord` (all zeros by default).
//  - The clock phase (the count of writes of bit 19 of MC+0x1F8 as 1, from `startPhase`) taken
//    modulo `phaseCycle` picks a clock phase at which the sampler catches the other half of the
//    clock: phases from `zerosPhase` for `zerosPhaseLength` steps read all zeros whatever the
//    delay. Elsewhere the delay decides.
//  - A sample is taken when bit 4 of byte MC+0x180 is written as 1; the done bit (bit 8 of the
//    16-bit MC+0x180) reads 0 for `busyPolls` reads after the start, then 1. With `neverDone`
//    it never sets, and the poll hangs.
#ifndef MEMINIT_SIM_MODELS_PHASE_SAMPLER_H_
#define MEMINIT_SIM_MODELS_PHASE_SAMPLER_H_

#include <stdint.h>

#include <optional>

#include "sim/board.h"
#include "sim/register_model.h"

namespace sim {

struct PhaseSamplerSettings {
  bool installed = true;
  // Delay domain. The defaults put the mixed band well inside the phase-delay range for every
  // class, so that a default boot at 667 or 800 MT/s finds it and parks on its middle.
  uint32_t edge = 600;       // first position that reads mixed
  uint32_t bandWidth = 200;  // 0: ones change straight to pastBandWord
  uint32_t mixedWord = 0x00FF00FF;
  uint32_t pastBandWord = 0x00000000;
  std::optional<uint8_t> ratioClass;  // fixes the clock-ratio class instead of MC+0xC00
  // Clock-phase domain. The defaults give a ones-to-zeros change four steps after the start and
  // ones again two steps later, which every step count the alignment uses (3 to 6) lands on.
  uint32_t phaseCycle = 16;
  uint32_t startPhase = 0;
  uint32_t zerosPhase = 4;
  uint32_t zerosPhaseLength = 2;
  // Sampler timing.
  uint32_t busyPolls = 0;
  bool neverDone = false;
};

class PhaseSamplerModel final : public RegisterModel<PhaseSamplerModel> {
 public:
  explicit PhaseSamplerModel(const PhaseSamplerSettings& settings);
  void OnReset(Board& board, bool warm) override;

  // ---- Test side ----
  // Polls of the done bit that see busy after each later start; with `neverDone` the done bit
  // never sets again.
  void SetBusyPolls(uint32_t polls, bool neverDone = false) {
    settings_.busyPolls = polls;
    settings_.neverDone = neverDone;
  }
  // Clock-phase steps taken since the last reset, from startPhase.
  uint32_t clockPhase() const { return phase_; }

 private:
  friend struct PhaseSamplerRegisters;
  void StartWritten(Board& board, const Register& reg, uint32_t old, uint32_t now,
                    uint32_t written);
  uint32_t PollDone(Board& board, const Register& reg, uint32_t stored);
  void PhaseWritten(Board& board, const Register& reg, uint32_t old, uint32_t now,
                    uint32_t written);
  void SetDone(Board& board, bool done);
  uint8_t RatioClass(const Board& board) const;
  void Sample(Board& board);

  PhaseSamplerSettings settings_;
  uint32_t phase_ = 0;
  uint32_t busy_ = 0;
};

// Installs the sampler on `board` (when settings.installed; else returns null).
PhaseSamplerModel* InstallPhaseSampler(Board& board, const PhaseSamplerSettings& settings);

// The word the sampler returns for a phase-delay byte (MC+0x190) and a clock phase count, with
// the clock-ratio class `ratioClass`.
uint32_t PhaseSampleWord(const PhaseSamplerSettings& settings, uint8_t phaseDelay,
                         uint32_t clockPhase, uint8_t ratioClass);

}  // namespace sim

#endif  // MEMINIT_SIM_MODELS_PHASE_SAMPLER_H_
