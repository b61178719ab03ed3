// The pad compensation engine.
//
// Setting bit 0 of MC+0x130 starts a compensation cycle. The engine keeps the bit set for
// `busyReads` reads of MC+0x130 (the busy wait sees it a few times) and clears it after the last
// of them; the cycle then publishes each channel's result in MC+0x4A8 / MC+0x8A8: the pull-up
// code in bits 17..12 and the pull-down code in bits 23..18. Before the first cycle has ended the
// result registers read their storage (0 after power-on). Every other bit is plain storage.
//
// The defaults give a difference of 18 on both channels, the middle slew setting; tests pick the
// codes to reach each of the slew choices.
#ifndef MEMINIT_SIM_MODELS_COMPENSATION_H_
#define MEMINIT_SIM_MODELS_COMPENSATION_H_

#include <stdint.h>

#include <array>

#include "sim/board.h"
#include "sim/register_model.h"

namespace sim {

struct CompensationSettings {
  uint32_t busyReads = 3;                   // reads of MC+0x130 that still see bit 0 set
  std::array<uint8_t, 2> pullUp{40, 40};    // 6-bit code, bits 17..12 of the result, per channel
  std::array<uint8_t, 2> pullDown{22, 22};  // 6-bit code, bits 23..18
};

// The result word of MC+0x4A8 for a pair of codes.
constexpr uint32_t CompensationResult(uint8_t pullUp, uint8_t pullDown) {
  return McField(0x4A8, "pull-up code").Put(pullUp) |
         McField(0x4A8, "pull-down code").Put(pullDown);
}

class CompensationModel final : public RegisterModel<CompensationModel> {
 public:
  explicit CompensationModel(const CompensationSettings& settings);
  void OnReset(Board& board, bool warm) override;

  // ---- Test side ----
  // Reads of MC+0x130 that see a cycle started from now on still busy.
  void SetBusyReads(uint32_t reads) { settings_.busyReads = reads; }

 private:
  friend struct CompensationRegisters;
  uint32_t PollControl(Board& board, const Register& reg, uint32_t stored);
  void ControlWritten(Board& board, const Register& reg, uint32_t old, uint32_t now,
                      uint32_t written);
  uint32_t ReadResult(Board& board, const Register& reg, uint32_t stored);
  void EndCycle(Board& board);

  CompensationSettings settings_;
  uint32_t busyLeft_ = 0;
  bool done_ = false;
};

}  // namespace sim

#endif  // MEMINIT_SIM_MODELS_COMPENSATION_H_
