// What a boot on the simulated board produced, as the --json document of `meminit run` and as
// the short human summary.
#ifndef MEMINIT_TOOLS_DECODE_BOOT_REPORT_H_
#define MEMINIT_TOOLS_DECODE_BOOT_REPORT_H_

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/harness.h"
#include "tools/decode/chosen_view.h"

namespace tools {

// Every DramConfig field under its own name in snake_case (memFreq is mem_freq), arrays as
// arrays.
nlohmann::ordered_json ConfigJson(const DramConfig& config);
// The 16 image bytes held in CMOS.
std::string CmosImageHex(const sim::Board& board);

// What a boot chose, from the progress codes it wrote and its boot mode.
ChosenStages BootStages(const sim::Board& board, const sim::BootRecords& records);

// The SPD bytes the module read in this boot, by slot (nullopt: not read).
std::array<std::optional<std::vector<uint8_t>>, kSlots> SpdRead(const sim::BootRecords& records);

// What a boot's reader should be told beside its outcome: the board's warnings (a --reset-at
// that never came, what the command found before the boot) and each chosen timing under a
// module's SPD minimum (TimingShortfalls).
std::vector<std::string> BootWarnings(const sim::Board& board, const sim::BootRecords& records);

// `files` names what each slot's module came from, for the slots and the line of a failed check.
nlohmann::ordered_json BootJson(const sim::Board& board, const sim::BootRecords& records,
                                const sim::RunResult& run,
                                const std::array<std::string, kSlots>& files = {});
std::string BootSummary(const sim::Board& board, const sim::BootRecords& records,
                        const sim::RunResult& run,
                        const std::array<std::string, kSlots>& files = {});

// Exit status of `meminit run` for an outcome.
int ExitCodeFor(sim::Outcome outcome);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_BOOT_REPORT_H_
