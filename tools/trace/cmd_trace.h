// `meminit trace diff A B`: where two access traces (the --trace format) first part ways.
#ifndef MEMINIT_TOOLS_TRACE_CMD_TRACE_H_
#define MEMINIT_TOOLS_TRACE_CMD_TRACE_H_

#include <stddef.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/cli_common.h"

namespace tools {

// Exit codes of `meminit trace diff` (0 and 1 as diff and cmp use them), from the table every
// command shares.
enum TraceDiffExit : int {
  kTraceSame = kExitOk,
  kTraceDifferent = kExitDifferent,
  kTraceTrouble = kExitNoInput,  // a file could not be read
};

// The lines of a trace text, without line ends (a trailing CR is dropped too).
std::vector<std::string> SplitTraceLines(const std::string& text);

// Index (0-based) of the first line in which the traces differ, where one ending before the
// other counts as a difference at its end; nullopt when they are the same.
std::optional<size_t> FirstTraceDivergence(const std::vector<std::string>& a,
                                           const std::vector<std::string>& b);

// The report of a divergence at `index`: a header naming both traces, up to `context` common
// lines before it (prefix ' '), then from `index` on up to context + 1 lines of A (prefix '-')
// and of B (prefix '+'); every line carries its 1-based line number. A trace that ends shows
// "(end of NAME)".
std::string FormatTraceDivergence(const std::vector<std::string>& a,
                                  const std::vector<std::string>& b, const std::string& nameA,
                                  const std::string& nameB, size_t index, size_t context);

// Adds `meminit trace` with its `diff` subcommand; the callback it sets returns the exit status.
void AddTraceCommand(CLI::App& app, std::function<int()>& action);

}  // namespace tools

#endif  // MEMINIT_TOOLS_TRACE_CMD_TRACE_H_
