// `meminit inspect --slot`: boots the board's DIMMs on the simulated board with the caller
// parameters, bus rate and capability bytes the dumps show, and compares the real board's
// registers with meminit's bit for bit (register_comparison.h): every register meminit's boot
// writes, the host bridge's address map and the saved image. Bits the module decides make the two
// differ; measured bits (calibration, compensation) and status bits are listed apart, since two
// sound boards with the same DIMMs may differ in them. The decoded configuration is compared too,
// field by field, for what the differing bits mean.
#ifndef MEMINIT_TOOLS_DECODE_COMPARE_H_
#define MEMINIT_TOOLS_DECODE_COMPARE_H_

#include <stdint.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/meminit.h"
#include "sim/board.h"
#include "tools/decode/inspect_view.h"
#include "tools/decode/register_comparison.h"

namespace tools {

// One decided field, as the board shows it and as meminit would program it.
struct FieldDifference {
  std::string field;
  std::string real;     // "5 clocks"; "absent" when only meminit programs it
  std::string meminit;  // "4 clocks"
  std::string meaning;  // "tRCD 5 clocks on the board, 4 clocks by the SPD"
};

struct Comparison {
  uint8_t busRateIndex = 0;
  MemoryInitParams params{};                 // bootMode, upperReserveMb, lowerReserveMb, pciHoleMb
  std::vector<sim::PresetRegister> presets;  // the capability and revision bytes carried over
  sim::Outcome outcome = sim::Outcome::kReturned;
  std::string outcomeText;  // how meminit's boot ended, when it did not return
  std::vector<FieldDifference> differences;
  RegisterComparison registers;
  bool Agree() const {
    return differences.empty() && registers.DecidedCount() == 0 &&
           outcome == sim::Outcome::kReturned;
  }
};

// The caller parameters that give the dumped address map (the defaults when they do).
MemoryInitParams ParamsFromMap(const InspectView& view);

// meminit's boot of the DIMMs like the dumped board: what it left, and which registers it wrote.
struct MeminitBoot {
  Comparison base;  // the bus rate, parameters, presets and outcome; nothing compared yet
  RegisterImage programmed;
  sim::Trace trace;
};
MeminitBoot BootLikeTheBoard(const InspectView& real,
                             const std::array<std::optional<std::vector<uint8_t>>, 4>& spd);
// Compares the dumped board with that boot.
Comparison CompareWithBoot(const InspectView& real, const MeminitBoot& boot);

// Boots `spd` (per slot, empty for no module) like the dumped board and compares.
Comparison CompareWithMeminit(const InspectView& real,
                              const std::array<std::optional<std::vector<uint8_t>>, 4>& spd);

nlohmann::ordered_json ComparisonJson(const Comparison& comparison);
std::string ComparisonSummary(const Comparison& comparison);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_COMPARE_H_
