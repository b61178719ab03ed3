// The DRAM command sequences the board's DRAM decoded during a boot, for `meminit run`.
#ifndef MEMINIT_TOOLS_DECODE_DRAM_REPORT_H_
#define MEMINIT_TOOLS_DECODE_DRAM_REPORT_H_

#include <nlohmann/json.hpp>
#include <string>

#include "sim/board.h"
#include "sim/models/dram_command_checker.h"

namespace tools {

// The board's DRAM command model, nullptr on a board without one.
const sim::DramCommandModel* DramCommandsOf(const sim::Board& board);
// Whether a rank saw a command or a data read (the ranks the outputs list).
bool RankActive(const sim::RankCommandLog& log);

// One entry per rank that saw a command or a data read: rank, channel, commands (name, address,
// and for mode-register commands the value and decoded fields), complete, data_reads, violations.
nlohmann::ordered_json DramCommandsJson(const sim::Board& board);
// A compact line per such rank: its decoded sequence and any violation.
std::string DramCommandsSummary(const sim::Board& board);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_DRAM_REPORT_H_
