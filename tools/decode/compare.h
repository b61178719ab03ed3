// `meminit inspect --slot`: boots the board's DIMMs on the simulated board with the caller
// parameters, bus rate and capability bytes the dumps show, and lists every decided field where
// the real board's registers and meminit's differ. Calibration results are measurements of the
// board's wiring, not decisions, and are not compared.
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
  bool Agree() const { return differences.empty() && outcome == sim::Outcome::kReturned; }
};

// The caller parameters that give the dumped address map (the defaults when they do).
MemoryInitParams ParamsFromMap(const InspectView& view);

// Boots `spd` (per slot, empty for no module) like the dumped board and compares.
Comparison CompareWithMeminit(const InspectView& real,
                              const std::array<std::optional<std::vector<uint8_t>>, 4>& spd);

nlohmann::ordered_json ComparisonJson(const Comparison& comparison);
std::string ComparisonSummary(const Comparison& comparison);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_COMPARE_H_
