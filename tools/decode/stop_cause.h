// Why a boot stopped, named as the module decided it: the slot at fault (if any), the check that
// failed and what the inputs say about it.
#ifndef MEMINIT_TOOLS_DECODE_STOP_CAUSE_H_
#define MEMINIT_TOOLS_DECODE_STOP_CAUSE_H_

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/meminit.h"
#include "sim/board.h"
#include "sim/harness.h"

namespace tools {

struct StopCause {
  int slot = -1;       // the slot whose module failed a check; -1 when no slot is at fault
  std::string check;   // the check that failed; empty when none did (returned, reset, hang)
  std::string detail;  // what the SPD or the parameters say, when there is more to say
};

// From what the boot left: the progress codes, the fatal code, the parameter and configuration
// records and the SPD bytes the module read.
StopCause ExplainStop(const sim::Board& board, const sim::BootRecords& records,
                      const sim::RunResult& run);
// ExplainStop's slot alone, without the words: what a sweep counts a refusal against, at a
// fraction of the cost.
int StopSlot(const sim::Board& board, const sim::BootRecords& records, const sim::RunResult& run);

// Why the saved configuration image in CMOS cannot be a configuration a cold boot of this board
// saved, in a few words; empty when it can be. A cold boot saves a data rate of 533 to 800 MT/s
// (index 1 to 3) and at least one rank; CMOS that never held an image reads 0.
std::string SavedImageProblem(const sim::Board& board);

// Why the board was reset, for a boot that ended in a reset: an injected reset, or the module's
// reason for its write to port 0xCF9 (an interrupted earlier boot found by the in-progress mark,
// a warm start whose channel marks disagree, the warm reset a revision-0 host bridge requests);
// empty for any other outcome.
std::string ResetReason(const sim::Board& board, const sim::RunResult& run);

// Whether the address map the registers hold is the one the boot placed: the address-map step
// (0x41) finished. Before it, and after a stop in it (0xEA), the host bridge holds the
// provisional map of the calibration steps.
bool AddressMapFinal(const sim::Board& board);

// What the address-map step found unusable in the caller's parameters when it stopped with
// 0xEA, checked in the module's order: a reserve above 8 MiB, a device window that leaves no
// address below 4 GiB, or a top of low memory (after the cut to 64 MiB of a remap) that is not
// above the two reserves.
std::string AddressMapRefusal(const MemoryInitParams& params, const DramConfig& config);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_STOP_CAUSE_H_
