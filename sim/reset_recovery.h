// Reset recovery: a reset may strike at any access of a boot. This injects one before each chosen
// access in turn, boots again on what survived (as often as the module's own reset paths ask,
// within a bound), and compares the end with an uninterrupted boot.
#ifndef MEMINIT_SIM_RESET_RECOVERY_H_
#define MEMINIT_SIM_RESET_RECOVERY_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/harness.h"
#include "sim/setup.h"

namespace sim {

struct RecoveryFailure {
  uint64_t point;      // access number the reset came before
  std::string reason;  // what differed, or how the chain ended
};

struct RecoveryReport {
  uint64_t bootAccesses = 0;  // accesses of the uninterrupted boot
  uint64_t pointsTried = 0;
  std::vector<RecoveryFailure> failures;
};

struct RecoveryOptions {
  // The state the boots start from (for example what a warm reset of a finished boot leaves).
  KeptState start{};
  uint8_t bootMode = 0;
  // Try every `stride`-th access point (1 = all), starting at `first`.
  uint64_t first = 0;
  uint64_t stride = 1;
  // Boots allowed after the injected reset before a chain counts as not recovering.
  int maxBoots = 4;
  Engine engine = Engine::kHost;  // which build of the module boots
};

RecoveryReport CheckResetRecovery(const BoardSetup& setup, const RecoveryOptions& options);

// The state a finished cold boot of `setup` leaves after a warm reset: the start of a warm boot.
KeptState WarmStartState(const BoardSetup& setup, Engine engine = Engine::kHost);

}  // namespace sim

#endif  // MEMINIT_SIM_RESET_RECOVERY_H_
