// `meminit trace diff`: compares two access traces line by line and shows the first divergence
// with the lines around it, so that a changed boot (or a failing golden trace) says what changed.
#include "tools/trace/cmd_trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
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

void AppendSide(std::string& out, char mark, const std::vector<std::string>& lines,
                const std::string& name, size_t index, size_t count) {
  for (size_t i = index; i < index + count; ++i) {
    if (i >= lines.size()) {
      out += fmt::format("{} {:>6}  (end of {})\n", mark, i + 1, name);
      return;
    }
    out += fmt::format("{} {:>6}  {}\n", mark, i + 1, lines[i]);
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
  const std::optional<size_t> index = FirstTraceDivergence(a, b);
  if (!index) {
    std::cout << fmt::format("traces are the same ({} lines)\n", a.size());
    return kTraceSame;
  }
  std::cout << FormatTraceDivergence(a, b, options.fileA, options.fileB, *index, options.context);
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

std::optional<size_t> FirstTraceDivergence(const std::vector<std::string>& a,
                                           const std::vector<std::string>& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return i;
  }
  if (a.size() != b.size()) return common;
  return std::nullopt;
}

std::string FormatTraceDivergence(const std::vector<std::string>& a,
                                  const std::vector<std::string>& b, const std::string& nameA,
                                  const std::string& nameB, size_t index, size_t context) {
  std::string out =
      fmt::format("--- {} ({} lines)\n+++ {} ({} lines)\n", nameA, a.size(), nameB, b.size());
  out += fmt::format("first divergence at line {}\n", index + 1);
  for (size_t i = index > context ? index - context : 0; i < index; ++i) {
    out += fmt::format("  {:>6}  {}\n", i + 1, a[i]);
  }
  AppendSide(out, '-', a, nameA, index, context + 1);
  AppendSide(out, '+', b, nameB, index, context + 1);
  return out;
}

void AddTraceCommand(CLI::App& app, std::function<int()>& action) {
  CLI::App* trace = app.add_subcommand("trace", "Work with access traces written by run --trace");
  trace->require_subcommand(1);
  auto options = std::make_shared<TraceDiffOptions>();
  CLI::App* diff = trace->add_subcommand(
      "diff", "Show the first line at which two traces differ, with the lines around it");
  diff->footer(ExitStatusHelp({{kTraceSame, "the same"}, {kTraceDifferent, "different"}}));
  diff->add_option("A", options->fileA, "First trace file")->required();
  diff->add_option("B", options->fileB, "Second trace file")->required();
  diff->add_option("--context", options->context, "Lines shown before and after the divergence")
      ->default_str("3");
  diff->callback([options, &action] { action = [options] { return RunDiff(*options); }; });
}

}  // namespace tools
