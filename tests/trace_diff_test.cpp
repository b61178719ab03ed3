// `meminit trace diff`: exit status and the report of the first divergence, run as the tool.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_runner.h"

namespace {

// The result of one command: its exit status and everything it printed. An exitCode of -1 means
// the command could not be started or did not end by a normal exit, and no test here expects that
// value.
struct ToolRun {
  int exitCode;
  std::string out;
};

// Runs the tool through the shell and reads its output to the end before pclose collects the
// status. Standard error goes into the same pipe, so error messages can be checked in `out` like a
// report. The shell splits the arguments, so callers pass paths without spaces or shell
// characters.
ToolRun RunTool(const std::string& args) {
  const std::string command = std::string(MEMINIT_TOOL) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose gives a wait status, not an exit code; WEXITSTATUS has a meaning only when WIFEXITED
  // holds.
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Writes `text` under `name` and returns the path for the command line. A name used again is
// overwritten, so the cases of a loop can share it. The stream is a temporary that closes at the
// end of its statement, so the contents are in the file before the tool starts; binary mode keeps
// a CRLF as given.
std::string WriteFile(const std::string& name, const std::string& text) {
  // A folder of this process's own: other test runs on the machine write theirs at the same time.
  static const std::filesystem::path dir = test::TempDir("trace_diff");
  const std::filesystem::path path = dir / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

std::string Lines(int first, int last, int changed = 0) {
  std::string text;
  for (int i = first; i <= last; ++i) {
    text += i == changed ? "mem w8 0xfed14190 0x20  # MC+0x190\n"
                         : "io w8 0x0080 0x" + std::to_string(i % 10) + "0\n";
  }
  return text;
}

// The output is compared whole, so a case also fixes the column widths and the singular or plural
// of the counts.
struct DiffCase {
  const char* name;
  std::string a, b;  // file contents
  bool missingB;     // B names no file
  int exitCode;
  std::string output;  // exact, with A and B standing for the file paths in the header
};

TEST(TraceDiff, ExitStatusAndReport) {
  std::string inserted = Lines(1, 10);  // B: a line more after line 5, the rest the same
  inserted.insert(inserted.find("io w8 0x0080 0x60"), "mem w8 0xfed14190 0x20  # MC+0x190\n");
  const std::vector<DiffCase> cases = {
      {"the same", Lines(1, 8), Lines(1, 8), false, 0, "traces are the same (8 lines)\n"},
      {"CRLF line ends compare equal", "io w8 0x0080 0x10\r\n", "io w8 0x0080 0x10\n", false, 0,
       "traces are the same (1 lines)\n"},
      {"a changed line: three common lines on each side", Lines(1, 12), Lines(1, 12, 6), false, 1,
       "--- A (12 lines)\n"
       "+++ B (12 lines)\n"
       "@@ -3,7 +3,7 @@\n"
       "      3      3  io w8 0x0080 0x30\n"
       "      4      4  io w8 0x0080 0x40\n"
       "      5      5  io w8 0x0080 0x50\n"
       "-     6         io w8 0x0080 0x60\n"
       "+            6  mem w8 0xfed14190 0x20  # MC+0x190\n"
       "      7      7  io w8 0x0080 0x70\n"
       "      8      8  io w8 0x0080 0x80\n"
       "      9      9  io w8 0x0080 0x90\n"
       "1 line only in A, 1 line only in B, in 1 hunk\n"},
      {"an inserted line: the lines after it are common again", Lines(1, 10), inserted, false, 1,
       "--- A (10 lines)\n"
       "+++ B (11 lines)\n"
       "@@ -3,6 +3,7 @@\n"
       "      3      3  io w8 0x0080 0x30\n"
       "      4      4  io w8 0x0080 0x40\n"
       "      5      5  io w8 0x0080 0x50\n"
       "+            6  mem w8 0xfed14190 0x20  # MC+0x190\n"
       "      6      7  io w8 0x0080 0x60\n"
       "      7      8  io w8 0x0080 0x70\n"
       "      8      9  io w8 0x0080 0x80\n"
       "0 lines only in A, 1 line only in B, in 1 hunk\n"},
      {"changes more than six common lines apart: two hunks", Lines(1, 20),
       Lines(1, 5, 2) + Lines(6, 20, 13), false, 1,
       "--- A (20 lines)\n"
       "+++ B (20 lines)\n"
       "@@ -1,5 +1,5 @@\n"
       "      1      1  io w8 0x0080 0x10\n"
       "-     2         io w8 0x0080 0x20\n"
       "+            2  mem w8 0xfed14190 0x20  # MC+0x190\n"
       "      3      3  io w8 0x0080 0x30\n"
       "      4      4  io w8 0x0080 0x40\n"
       "      5      5  io w8 0x0080 0x50\n"
       "@@ -10,7 +10,7 @@\n"
       "     10     10  io w8 0x0080 0x00\n"
       "     11     11  io w8 0x0080 0x10\n"
       "     12     12  io w8 0x0080 0x20\n"
       "-    13         io w8 0x0080 0x30\n"
       "+           13  mem w8 0xfed14190 0x20  # MC+0x190\n"
       "     14     14  io w8 0x0080 0x40\n"
       "     15     15  io w8 0x0080 0x50\n"
       "     16     16  io w8 0x0080 0x60\n"
       "2 lines only in A, 2 lines only in B, in 2 hunks\n"},
      {"A empty", "", Lines(1, 2), false, 1,
       "--- A (0 lines)\n"
       "+++ B (2 lines)\n"
       "@@ -0,0 +1,2 @@\n"
       "+            1  io w8 0x0080 0x10\n"
       "+            2  io w8 0x0080 0x20\n"
       "0 lines only in A, 2 lines only in B, in 1 hunk\n"},
      {"B cannot be read", Lines(1, 2), "", true, 66, "meminit: B: No such file or directory\n"},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = WriteFile("a", c.a);
    std::string b = WriteFile("b", c.b);
    // Writing B first and then removing it leaves a path in an existing folder, so the failure is
    // about the file itself.
    if (c.missingB) {
      std::filesystem::remove(b);
    }
    const ToolRun run = RunTool("trace diff " + a + " " + b);
    EXPECT_EQ(run.exitCode, c.exitCode);
    std::string expected = c.output;
    // Puts the real paths in place of A and B, but only right after a header or error marker. The
    // A in "1 line only in A" follows no marker and stays a letter.
    for (const auto& [from, to] : {std::pair{std::string("A"), a}, {std::string("B"), b}}) {
      for (const char* marker : {"--- ", "+++ ", "meminit: "}) {
        const std::string key = std::string(marker) + from;
        for (size_t at = expected.find(key); at != std::string::npos;
             at = expected.find(key, at + 1)) {
          expected.replace(at + std::string(marker).size(), from.size(), to);
        }
      }
    }
    EXPECT_EQ(run.out, expected);
  }
}

// Only traces are compared: a binary file or another text (an SPD dump, a run's JSON, a trace
// with a line mangled) is refused with 65 naming the file and the line, on either side, instead
// of being shown as a difference.
TEST(TraceDiff, WhatIsNoTraceIsRefused) {
  // The comment at the end has a line to itself, so the last expectation of this test also shows
  // that such a line is accepted in a trace.
  const std::string trace = WriteFile("good.trace", Lines(1, 3) + "# returned to the caller\n");
  const std::string data = std::string(MEMINIT_TEST_DATA);
  struct Case {
    const char* what;
    std::string file;
    std::string says;  // after "meminit: FILE"
  };
  // The binary case gives its length, 8, because the string would otherwise end at the first zero
  // byte. Its literal is split after \x7f since the E that follows is a hex digit and would be
  // read as part of the escape.
  const Case cases[] = {
      {"a binary file",
       WriteFile("bin", std::string("\x7f"
                                    "ELF\x02\x01\0\0",
                                    8)),
       ": a binary file, not a trace"},
      {"an SPD dump", data + "/spd/samsung-sodimm.i2cdump.txt",
       ":1: not a trace line: '     0  1  2  3"},
      {"a run's JSON", WriteFile("run.json", "{\n  \"outcome\": \"returned\"\n}\n"),
       ":1: not a trace line: '{'"},
      {"an access without its value", WriteFile("short.trace", Lines(1, 2) + "io w8 0x0080\n"),
       ":3: not a trace line: 'io w8 0x0080'"},
      {"an unknown width", WriteFile("w64.trace", "mem r64 0xfed14190 0x00\n"),
       ":1: not a trace line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bad file is given first as A and then as B, with the good trace on the other side.
    for (const bool first : {true, false}) {
      const ToolRun run =
          RunTool("trace diff " + (first ? c.file + " " + trace : trace + " " + c.file));
      EXPECT_EQ(run.exitCode, 65) << run.out;
      // With position 0, rfind tries only the start of the output, so this is a prefix check: a
      // case may leave out the end of a long message.
      EXPECT_EQ(run.out.rfind("meminit: " + c.file + c.says, 0), 0u) << run.out;
    }
  }
  EXPECT_EQ(RunTool("trace diff " + trace + " " + trace).exitCode, 0);
}

TEST(TraceDiff, ContextOptionAndUsage) {
  const std::string a = WriteFile("ca", Lines(1, 10));
  const std::string b = WriteFile("cb", Lines(1, 10, 6));
  const ToolRun one = RunTool("trace diff --context 1 " + a + " " + b);
  EXPECT_EQ(one.exitCode, 1);
  EXPECT_NE(one.out.find("@@ -5,3 +5,3 @@\n      5      5  io w8 0x0080 0x50\n-     6"),
            std::string::npos)
      << one.out;
  EXPECT_EQ(one.out.find("      4      4"), std::string::npos) << one.out;
  // Without context the hunk is the changed line alone: start 6, count 1.
  const ToolRun none = RunTool("trace diff --context 0 " + a + " " + b);
  EXPECT_NE(none.out.find("@@ -6,1 +6,1 @@\n-     6"), std::string::npos) << none.out;
  EXPECT_EQ(RunTool("trace diff " + a).exitCode, 64);
}

// A real boot's trace against itself with lines taken out and changed: each difference is
// found where it was made, and the lines after it line up again.
TEST(TraceDiff, RealBootTraces) {
  std::ifstream in(std::string(MEMINIT_TEST_DATA) + "/golden/boot_default.trace");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Stops the test when the golden trace is missing or short, since the fixed positions below
  // would reach past the end of the vector.
  ASSERT_GT(lines.size(), 10000u);
  std::vector<std::string> changed = lines;
  changed.erase(changed.begin() + 5000, changed.begin() + 5003);  // lines 5001-5003 gone
  changed[99] += " changed";                                      // line 100
  std::string a, b;
  for (const std::string& l : lines) a += l + "\n";
  for (const std::string& l : changed) b += l + "\n";
  const ToolRun run = RunTool("trace diff " + WriteFile("ra", a) + " " + WriteFile("rb", b));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("@@ -97,7 +97,7 @@\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("@@ -4998,9 +4998,6 @@\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(fmt::format("  5004   5001  {}\n", lines[5003])), std::string::npos);
  EXPECT_NE(run.out.find("4 lines only in A, 1 line only in B, in 2 hunks\n"), std::string::npos)
      << run.out;
}

// Two boots of different modules (a real dump and a built module): applying the hunks to A
// gives B, the counts of the summary are the '-' and '+' lines, and the lines of each side appear
// in order with their numbers.
TEST(TraceDiff, HunksTurnOneBootIntoTheOther) {
  const std::string real = std::string(MEMINIT_TEST_DATA) +
                           "/spd/ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";
  // The empty files only provide paths; the two runs below fill them through --trace.
  const std::string a = WriteFile("boot_a", ""), b = WriteFile("boot_b", "");
  ASSERT_EQ(RunTool("run --slot 0=" + real + " --trace " + a).exitCode, 0);
  ASSERT_EQ(RunTool("run --trace " + b).exitCode, 0);  // the built-in board's built modules
  auto lines = [](const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const std::vector<std::string> la = lines(a), lb = lines(b);
  // Context 0 also brings hunks with no line of A, which number their start differently; context 3
  // adds common rows to check.
  for (size_t context : {0, 3}) {
    SCOPED_TRACE(context);
    const ToolRun run =
        RunTool("trace diff --context " + std::to_string(context) + " " + a + " " + b);
    ASSERT_EQ(run.exitCode, 1);
    std::istringstream out(run.out);
    std::string line;
    std::vector<std::string> rebuilt;
    // nextA is the number of the first line of A not yet handled. Each step keeps `rebuilt` equal
    // to what B should hold up to that point.
    size_t nextA = 1, minus = 0, plus = 0, hunks = 0;
    std::string summary;
    while (std::getline(out, line)) {
      if (line.rfind("--- ", 0) == 0 || line.rfind("+++ ", 0) == 0) continue;
      if (line.rfind("@@ ", 0) == 0) {
        // "@@ -a,b +c,d @@": the lines of A before the hunk are common to both.
        ++hunks;
        // Position 4 skips "@@ -", and stoul stops at the comma. The text after the first comma is
        // the count for A.
        const size_t start = std::stoul(line.substr(4));
        const size_t count = std::stoul(line.substr(line.find(',') + 1));
        for (const size_t last = count ? start - 1 : start; nextA <= last; ++nextA) {
          rebuilt.push_back(la[nextA - 1]);
        }
        continue;
      }
      if (line.find(" only in A, ") != std::string::npos) {
        summary = line;
        continue;
      }
      // A row is a sign, A's number in six columns, a space, B's number in six columns and two
      // spaces, so the text begins at column 16.
      ASSERT_GE(line.size(), 16u) << line;
      const std::string numberA = line.substr(1, 6), text = line.substr(16);
      // A '+' row has blanks where A's number would be, and stoul would throw on them.
      if (line[0] != '+') {
        const size_t n = std::stoul(numberA);
        EXPECT_EQ(n, nextA) << line;  // a hunk holds every line of A in its range
        EXPECT_EQ(la[n - 1], text);
        nextA = n + 1;
      }
      // Common and '+' rows make up B. A '-' row is only counted, since its line has no place in
      // B.
      if (line[0] == ' ') rebuilt.push_back(text);
      if (line[0] == '+') rebuilt.push_back(text), ++plus;
      if (line[0] == '-') ++minus;
    }
    // What follows the last hunk is common to both, so it is copied from A.
    for (; nextA <= la.size(); ++nextA) rebuilt.push_back(la[nextA - 1]);
    EXPECT_EQ(rebuilt, lb);
    // The wording is plural here, so it matches only while none of the three counts is 1.
    EXPECT_EQ(summary, fmt::format("{} lines only in A, {} lines only in B, in {} hunks", minus,
                                   plus, hunks));
    // With at least two hunks, the copying of common lines between hunks is exercised as well.
    EXPECT_GT(hunks, 1u);
  }
}

}  // namespace
