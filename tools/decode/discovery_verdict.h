// Why the module's SPD reading and discovery accept or refuse modules, worked out from what a
// run left (its progress and fatal codes, the records and the SPD bytes), in the words `spd
// check`, `run` and `check-resets` all use.
#ifndef MEMINIT_TOOLS_DECODE_DISCOVERY_VERDICT_H_
#define MEMINIT_TOOLS_DECODE_DISCOVERY_VERDICT_H_

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/meminit.h"
#include "sim/board.h"
#include "sim/harness.h"

namespace tools {

using SlotSpd = std::array<std::optional<std::vector<uint8_t>>, kSlots>;

// What a check learnt after the module's discovery ran.
struct CheckResult {
  sim::RunResult run;
  bool accepted = false;
  int lastProgress = -1;
  int fatalCode = -1;  // -1 when the module stopped without a code
  int slot = -1;
  int rank = -1;
  int spdByte = -1;  // the SPD byte the failed check reads, -1 for none
  std::string check;
  std::string detail;
};

// What the module's SPD reading and discovery left on a fresh board with these modules.
struct Discovery {
  sim::RunResult run;
  SpdImageBlock block{};
  DramConfig config{};
  CheckResult result;
  uint8_t hostBridgeCap = 0;  // HB+0xE3
  uint8_t busIndex = 0;       // MC+0xC00 bits 2:0
};

// The module's SPD reading and discovery on a fresh board with these modules.
Discovery Discover(const SlotSpd& spd, const std::vector<sim::PresetRegister>& presets);

// The slot (and rank) at fault in a run that stopped in discovery, -1 when none is: what
// Interpret names, without the words (a sweep counts refusals by the module refused).
struct DiscoveryBlame {
  int slot = -1;
  int rank = -1;
};
DiscoveryBlame BlameDiscoveryStop(const sim::Board& board, const sim::RunResult& run,
                                  const SpdImageBlock& block, const DramConfig& config);

// For a board whose run stopped in discovery; `spd` holds each slot's dump (empty: no module).
CheckResult Interpret(const sim::Board& board, const sim::RunResult& run,
                      const SpdImageBlock& block, const DramConfig& config, const SlotSpd& spd);

// Why the module's SPD reading and discovery refused modules, in the words of `spd check`: the
// slot (and rank) at fault, -1 when none is, the check that failed and what the SPD says.
struct DiscoveryVerdict {
  int slot = -1;
  int rank = -1;
  std::string check;
  std::string detail;
};
// For a board whose run stopped in discovery; `spd` holds each slot's dump (empty: no module).
DiscoveryVerdict ExplainDiscoveryStop(const sim::Board& board, const sim::RunResult& run,
                                      const SpdImageBlock& block, const DramConfig& config,
                                      const SlotSpd& spd);

// Why the module's discovery refuses these modules, in a few words ("slot 0: module type is not
// SO-DIMM (SPD byte 20 must be 4)"), or an empty string when it accepts them.
std::string DiscoveryRefusal(const SlotSpd& spd, const std::vector<sim::PresetRegister>& presets);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_DISCOVERY_VERDICT_H_
