// The sections of the boot report's page, one file each, and what several of them use. Each
// section is one <section> element (or the calibration's heading) drawn from the board's registers
// and trace after the boot; BootHtmlReport puts them on the page in order.
#ifndef MEMINIT_TOOLS_REPORT_BOOT_SECTIONS_H_
#define MEMINIT_TOOLS_REPORT_BOOT_SECTIONS_H_

#include <stdint.h>

#include <array>
#include <string>

#include "core/meminit.h"
#include "sim/board.h"
#include "sim/harness.h"

namespace tools::boot_page {

// Whether the boot wrote progress code `code`.
bool Reached(const sim::Board& board, uint8_t code);
// Whether the data rate was chosen (with values the tables hold).
bool RateChosen(const sim::Board& board, const sim::BootRecords& records);
// The last progress code written, 0 for none.
uint8_t LastCode(const sim::Board& board);
// A note under a section whose step (`code`) the boot stopped in, and with `fullOnly` one that a
// warm start kept the section's settings.
std::string StepNote(const sim::Board& board, const sim::RunResult& run, uint8_t code,
                     const DramConfig& config, bool fullOnly);
// What a progress code means.
const char* CodeText(uint8_t code);

// boot_summary.cpp: outcome, rate, latency, channels, memory; a stopped boot framed.
std::string Summary(const sim::Board& board, const sim::BootRecords& records,
                    const sim::RunResult& run);
// boot_slots.cpp: each slot's file, module and verdict.
std::string Slots(const sim::Board& board, const sim::BootRecords& records,
                  const sim::RunResult& run, const std::array<std::string, kSlots>& files);
// boot_progress.cpp: the progress codes as a timeline, and their accesses as a table.
std::string Timeline(const sim::Board& board, const sim::RunResult& run);
std::string ProgressTable(const sim::Board& board);
// boot_address_map.cpp: the address map to scale (AddressMapFigure) with the step's notes.
std::string AddressMap(const sim::Board& board, const sim::RunResult& run,
                       const DramConfig& config);
// boot_dram.cpp: the timings beside the SPD minimums, each rank's power-up commands.
std::string Timings(const sim::Board& board, const sim::BootRecords& records);
std::string Commands(const sim::Board& board, const sim::RunResult& run, const DramConfig& config);
// boot_calibration.cpp: receive-enable, the clock-phase walk, the group delays.
std::string ReceiveEnable(const sim::Board& board, const sim::RunResult& run,
                          const DramConfig& config);
std::string PhaseDetection(const sim::Board& board, const sim::RunResult& run,
                           const DramConfig& config);
std::string GroupDelays(const sim::Board& board, const sim::RunResult& run,
                        const DramConfig& config);

}  // namespace tools::boot_page

#endif  // MEMINIT_TOOLS_REPORT_BOOT_SECTIONS_H_
