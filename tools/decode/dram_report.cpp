/*
 * Turns the DRAM command log of a board into two reports, a JSON array and a text with one line
 * per rank plus indented lines for its violations and warnings. Both fetch the command model from
 * the board, return empty output when there is none, and pass over ranks without activity, so they
 * cover the same ranks in the same order. The board is only read.
 */
#include "tools/decode/dram_report.h"

#include <fmt/format.h>

#include "sim/models/dram_command_checker.h"

namespace tools {

// The cast gives nullptr both for a board with no DRAM model and for a model of another kind, so
// callers test the result before using it.
const sim::DramCommandModel* DramCommandsOf(const sim::Board& board) {
  return dynamic_cast<const sim::DramCommandModel*>(board.DramModel());
}

// Data reads count by themselves, so a rank that was read without its log having started is still
// reported.
bool RankActive(const sim::RankCommandLog& log) {
  return log.started || log.dataReads > 0;
}

nlohmann::ordered_json DramCommandsJson(const sim::Board& board) {
  nlohmann::ordered_json ranks = nlohmann::ordered_json::array();
  const sim::DramCommandModel* dram = DramCommandsOf(board);
  if (dram == nullptr) return ranks;
  for (int r = 0; r < 8; ++r) {
    const sim::RankCommandLog& log = dram->rank(r);
    if (!RankActive(log)) continue;
    nlohmann::ordered_json rank;
    rank["rank"] = r;
    // Ranks 0 to 3 belong to channel 0 and 4 to 7 to channel 1: rank 5 gives 5 / 4 = 1.
    rank["channel"] = r / 4;
    nlohmann::ordered_json commands = nlohmann::ordered_json::array();
    for (const sim::DramCommand& c : log.commands) {
      nlohmann::ordered_json command;
      command["command"] = sim::DramCommandName(c);
      command["address"] = fmt::format("0x{:08x}", c.address);
      // Set to null first so that each command has the same keys; mode-register commands alone
      // replace them.
      command["value"] = nullptr;
      command["fields"] = nullptr;
      if (c.kind == sim::DramCommandKind::kModeRegister) {
        command["value"] = fmt::format("0x{:04x}", c.value);
        nlohmann::ordered_json fields = nlohmann::ordered_json::object();
        for (const auto& [name, value] : sim::DramCommandFields(c)) fields[name] = value;
        command["fields"] = fields;
      }
      commands.push_back(command);
    }
    rank["commands"] = commands;
    rank["complete"] = log.complete;
    rank["data_reads"] = log.dataReads;
    rank["violations"] = dram->Violations(r);
    rank["timing_warnings"] = log.timingWarnings;
    ranks.push_back(rank);
  }
  return ranks;
}

std::string DramCommandsSummary(const sim::Board& board) {
  std::string out;
  const sim::DramCommandModel* dram = DramCommandsOf(board);
  if (dram == nullptr) return out;
  for (int r = 0; r < 8; ++r) {
    const sim::RankCommandLog& log = dram->rank(r);
    if (!RankActive(log)) continue;
    std::string sequence;
    for (const sim::DramCommand& c : log.commands) {
      if (!sequence.empty()) sequence += ' ';
      sequence += sim::DescribeDramCommand(c);
    }
    // Reached when the rank is listed but its command list is empty, for example after data reads
    // alone.
    if (sequence.empty()) sequence = "no commands";
    const std::vector<std::string> violations = dram->Violations(r);
    // A rank 5 with no commands, 3 data reads, one violation and no timing warnings prints "dram
    // rank 5: no commands; 3 data reads; 1 violation(s)".
    out +=
        fmt::format("dram rank {}: {}; {} data reads; {}{}\n", r, sequence, log.dataReads,
                    violations.empty() ? "ok" : fmt::format("{} violation(s)", violations.size()),
                    log.timingWarnings.empty()
                        ? ""
                        : fmt::format(", {} timing warning(s)", log.timingWarnings.size()));
    for (const std::string& v : violations) out += fmt::format("  violation: {}\n", v);
    for (const std::string& w : log.timingWarnings) out += fmt::format("  warning: {}\n", w);
  }
  return out;
}

}  // namespace tools
