// `meminit trace diff`: compares two access traces and shows every difference with the lines
// around it, so that a changed boot (or a failing golden trace) says what changed and where the
// two boots run in step again.
#include "tools/trace/cmd_trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <dtl/dtl.hpp>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>

#include "tools/base/cli_common.h"

namespace tools {

namespace {

struct TraceDiffOptions {
  std::string fileA;
  std::string fileB;
  size_t context = 3;
};

// A trace line as `run --trace` writes it: an access ("io w8 0x0080 0xa0", "mem r32
// 0xfed14200 0x00000000", either with "  # name" after it) or an event ("# returned to the
// caller").
bool IsTraceLine(std::string_view line) {
  if (line.empty() || line.starts_with("# ")) return true;
  const size_t comment = line.find("  # ");
  const std::vector<std::string> fields = [&] {
    std::vector<std::string> words;
    std::istringstream in{std::string(line.substr(0, comment))};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
  }();
  const auto hex = [](const std::string& text) {
    return text.size() > 2 && text.starts_with("0x") &&
           text.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
  };
  return fields.size() == 4 && (fields[0] == "io" || fields[0] == "mem") &&
         (fields[1] == "r8" || fields[1] == "r16" || fields[1] == "r32" || fields[1] == "w8" ||
          fields[1] == "w16" || fields[1] == "w32") &&
         hex(fields[2]) && hex(fields[3]);
}

// The lines of a trace file; 66 when it cannot be read, 65 when it is not a trace (a binary
// file, another text), naming the first line that is none.
std::vector<std::string> ReadTrace(const std::string& path) {
  constexpr size_t kLargest = size_t{1} << 30;
  const std::vector<uint8_t> bytes = ReadFileBytes(path, kLargest);
  const std::string text(bytes.begin(), bytes.end());
  if (text.find('\0') != std::string::npos) {
    throw ToolError(kExitDataError,
                    fmt::format("{}: a binary file, not a trace (run --trace writes text)", path));
  }
  std::vector<std::string> lines = SplitTraceLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (IsTraceLine(lines[i])) continue;
    std::string shown = lines[i].substr(0, 60);
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    }
    throw ToolError(kExitDataError,
                    fmt::format("{}:{}: not a trace line: '{}' (a trace holds accesses such as "
                                "'io w8 0x0080 0xa0' and '# ' events)",
                                path, i + 1, shown));
  }
  return lines;
}

int RunDiff(const TraceDiffOptions& options) {
  const std::vector<std::string> a = ReadTrace(options.fileA);
  const std::vector<std::string> b = ReadTrace(options.fileB);
  const TraceDiff diff = DiffTraces(a, b, options.context);
  if (diff.hunks.empty()) {
    std::cout << fmt::format("traces are the same ({} lines)\n", a.size());
    return kTraceSame;
  }
  std::cout << FormatTraceDiff(diff, options.fileA, a.size(), options.fileB, b.size());
  return kTraceDifferent;
}

}  // namespace

std::vector<std::string> SplitTraceLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TraceDiff DiffTraces(const std::vector<std::string>& a, const std::vector<std::string>& b,
                     size_t context) {
  dtl::Diff<std::string, std::vector<std::string>> diff(a, b);
  diff.compose();
  // The edit script as lines with both numbers (0 on the side that does not hold the line).
  std::vector<DiffLine> script;
  TraceDiff result;
  // The line numbers are counted along the edit script (every line of A is common or deleted,
  // every line of B common or added, in order) rather than taken from dtl's element records,
  // whose numbers are not those of the inputs once it has swapped them.
  size_t lineA = 0, lineB = 0;
  for (const auto& [text, info] : diff.getSes().getSequence()) {
    const char mark = info.type == dtl::SES_ADD ? '+' : info.type == dtl::SES_DELETE ? '-' : ' ';
    result.onlyA += mark == '-';
    result.onlyB += mark == '+';
    if (mark != '+') ++lineA;
    if (mark != '-') ++lineB;
    script.push_back(DiffLine{mark, mark == '+' ? 0 : lineA, mark == '-' ? 0 : lineB, text});
  }
  // Hunks: each change with `context` common lines around it; changes closer than twice that
  // share one hunk.
  size_t i = 0;
  while (i < script.size()) {
    if (script[i].mark == ' ') {
      ++i;
      continue;
    }
    DiffHunk hunk;
    size_t first = i >= context ? i - context : 0;
    while (first < i && script[first].mark != ' ') ++first;
    size_t last = i;  // one past the last change of the hunk
    for (size_t j = i; j < script.size();) {
      if (script[j].mark != ' ') {
        last = ++j;
        continue;
      }
      size_t common = j;
      while (common < script.size() && script[common].mark == ' ') ++common;
      if (common == script.size() || common - j > 2 * context) break;
      j = common;
    }
    const size_t end = std::min(script.size(), last + context);
    hunk.lines.assign(script.begin() + static_cast<long>(first),
                      script.begin() + static_cast<long>(end));
    // Where the hunk starts in each trace: its first line held by that side, or the line
    // before it when the side holds none.
    size_t beforeA = 0, beforeB = 0;
    for (size_t k = 0; k < first; ++k) {
      if (script[k].lineA) beforeA = script[k].lineA;
      if (script[k].lineB) beforeB = script[k].lineB;
    }
    for (const DiffLine& line : hunk.lines) {
      hunk.countA += line.mark != '+';
      hunk.countB += line.mark != '-';
    }
    hunk.startA = hunk.countA ? beforeA + 1 : beforeA;
    hunk.startB = hunk.countB ? beforeB + 1 : beforeB;
    result.hunks.push_back(std::move(hunk));
    i = end;
  }
  return result;
}

std::string FormatTraceDiff(const TraceDiff& diff, const std::string& nameA, size_t linesA,
                            const std::string& nameB, size_t linesB) {
  std::string out =
      fmt::format("--- {} ({} lines)\n+++ {} ({} lines)\n", nameA, linesA, nameB, linesB);
  auto number = [](size_t n) { return n == 0 ? std::string(6, ' ') : fmt::format("{:>6}", n); };
  for (const DiffHunk& hunk : diff.hunks) {
    out += fmt::format("@@ -{},{} +{},{} @@\n", hunk.startA, hunk.countA, hunk.startB, hunk.countB);
    for (const DiffLine& line : hunk.lines) {
      out += fmt::format("{}{} {}  {}\n", line.mark, number(line.lineA), number(line.lineB),
                         line.text);
    }
  }
  out += fmt::format("{} line{} only in A, {} line{} only in B, in {} hunk{}\n", diff.onlyA,
                     diff.onlyA == 1 ? "" : "s", diff.onlyB, diff.onlyB == 1 ? "" : "s",
                     diff.hunks.size(), diff.hunks.size() == 1 ? "" : "s");
  return out;
}

void AddTraceCommand(CLI::App& app, std::function<int()>& action) {
  CLI::App* trace = app.add_subcommand("trace", "Work with access traces written by run --trace");
  trace->require_subcommand(1);
  auto options = std::make_shared<TraceDiffOptions>();
  CLI::App* diff = trace->add_subcommand(
      "diff",
      "Show every difference between two traces as hunks with common lines around them "
      "(a Myers diff), and how many lines are only in each");
  diff->footer(ExitStatusHelp({{kTraceSame, "the same"}, {kTraceDifferent, "different"}}));
  diff->add_option("A", options->fileA, "First trace file")->required()->option_text("FILE");
  diff->add_option("B", options->fileB, "Second trace file")->required()->option_text("FILE");
  diff->add_option("--context", options->context,
                   "Common lines shown before and after each change (0 to 1000000)")
      ->option_text("N=3")
      ->check(CLI::Range(0, 1000000));
  diff->callback([options, &action] { action = [options] { return RunDiff(*options); }; });
}

}  // namespace tools
