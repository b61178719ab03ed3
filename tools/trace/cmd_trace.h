// `meminit trace diff A B`: every difference between two access traces (the --trace format).
#ifndef MEMINIT_TOOLS_TRACE_CMD_TRACE_H_
#define MEMINIT_TOOLS_TRACE_CMD_TRACE_H_

#include <stddef.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "tools/base/cli_common.h"

namespace tools {

// Exit codes of `meminit trace diff` (0 and 1 as diff and cmp use them), from the table every
// command shares.
enum TraceDiffExit : int {
  kTraceSame = kExitOk,
  kTraceDifferent = kExitDifferent,
};

// The lines of a trace text, without line ends (a trailing CR is dropped too).
std::vector<std::string> SplitTraceLines(const std::string& text);

// One line of a diff: in both traces (' '), only in A ('-') or only in B ('+'), with its 1-based
// line numbers (0 on the side that does not hold it).
struct DiffLine {
  char mark;
  size_t lineA;
  size_t lineB;
  std::string text;
};

// Differences with the common lines around them, as in a unified diff: starts are 1-based, a
// side with no lines in the hunk gives the line before it, as diff -u does.
struct DiffHunk {
  size_t startA = 0, countA = 0, startB = 0, countB = 0;
  std::vector<DiffLine> lines;
};

struct TraceDiff {
  std::vector<DiffHunk> hunks;  // empty when the traces are the same
  size_t onlyA = 0;             // lines only in A
  size_t onlyB = 0;             // lines only in B
};

// The shortest edit script between the traces (libdtl's Myers diff) in hunks with up to
// `context` common lines before and after each change; changes whose common lines between them
// are at most 2 x `context` share a hunk.
TraceDiff DiffTraces(const std::vector<std::string>& a, const std::vector<std::string>& b,
                     size_t context);

// The diff as text: a header naming both traces with their lengths, each hunk under its
// "@@ -a,b +c,d @@" line (every line with its numbers in A and in B), and the summary line
// "N lines only in A, M lines only in B, in K hunks".
std::string FormatTraceDiff(const TraceDiff& diff, const std::string& nameA, size_t linesA,
                            const std::string& nameB, size_t linesB);

// Adds `meminit trace` with its `diff` subcommand; the callback it sets returns the exit status.
void AddTraceCommand(CLI::App& app, std::function<int()>& action);

}  // namespace tools

#endif  // MEMINIT_TOOLS_TRACE_CMD_TRACE_H_
