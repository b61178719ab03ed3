// `meminit trace diff`: compares two access traces and shows every difference with the lines
// around it, so that a changed boot (or a failing golden trace) says what changed and where the
// two boots run in step again.
#include "tools/trace/cmd_trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <dtl/dtl.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

namespace tools {

namespace {

struct TraceDiffOptions {
  std::string fileA;
  std::string fileB;
  size_t context = 3;
};

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    // A directory opens but fails on the first read, with an exception from the buffer.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int RunDiff(const TraceDiffOptions& options) {
  const std::optional<std::string> textA = ReadText(options.fileA);
  const std::optional<std::string> textB = ReadText(options.fileB);
  for (const auto& [text, path] : {std::pair{&textA, &options.fileA}, {&textB, &options.fileB}}) {
    if (!*text) {
      std::cerr << "meminit: " << *path << ": cannot be read\n";
      return kTraceTrouble;
    }
  }
  const std::vector<std::string> a = SplitTraceLines(*textA);
  const std::vector<std::string> b = SplitTraceLines(*textB);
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
