// `meminit trace diff`: exit status and the report of the first divergence, run as the tool.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
  int exitCode;
  std::string out;
};

ToolRun RunTool(const std::string& args) {
  const std::string command = std::string(MEMINIT_TOOL) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string WriteFile(const std::string& name, const std::string& text) {
  const std::filesystem::path path =
      std::filesystem::path(testing::TempDir()) / ("trace_diff_" + name);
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

struct DiffCase {
  const char* name;
  std::string a, b;  // file contents; "" with missing = true names no file
  bool missingB;
  int exitCode;
  std::string output;  // exact, with A and B standing for the file paths
};

TEST(TraceDiff, ExitStatusAndReport) {
  const std::vector<DiffCase> cases = {
      {"the same", Lines(1, 8), Lines(1, 8), false, 0, "traces are the same (8 lines)\n"},
      {"CRLF line ends compare equal", "io w8 0x0080 0x10\r\n", "io w8 0x0080 0x10\n", false, 0,
       "traces are the same (1 lines)\n"},
      {"a changed line: three lines before, four of each side from it", Lines(1, 10),
       Lines(1, 10, 6), false, 1,
       "--- A (10 lines)\n"
       "+++ B (10 lines)\n"
       "first divergence at line 6\n"
       "       3  io w8 0x0080 0x30\n"
       "       4  io w8 0x0080 0x40\n"
       "       5  io w8 0x0080 0x50\n"
       "-      6  io w8 0x0080 0x60\n"
       "-      7  io w8 0x0080 0x70\n"
       "-      8  io w8 0x0080 0x80\n"
       "-      9  io w8 0x0080 0x90\n"
       "+      6  mem w8 0xfed14190 0x20  # MC+0x190\n"
       "+      7  io w8 0x0080 0x70\n"
       "+      8  io w8 0x0080 0x80\n"
       "+      9  io w8 0x0080 0x90\n"},
      {"A ends early, at the first line", "", Lines(1, 2), false, 1,
       "--- A (0 lines)\n"
       "+++ B (2 lines)\n"
       "first divergence at line 1\n"
       "-      1  (end of A)\n"
       "+      1  io w8 0x0080 0x10\n"
       "+      2  io w8 0x0080 0x20\n"
       "+      3  (end of B)\n"},
      {"B cannot be read", Lines(1, 2), "", true, 66, "meminit: B: cannot be read\n"},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = WriteFile("a", c.a);
    std::string b = WriteFile("b", c.b);
    if (c.missingB) {
      std::filesystem::remove(b);
    }
    const ToolRun run = RunTool("trace diff " + a + " " + b);
    EXPECT_EQ(run.exitCode, c.exitCode);
    std::string expected = c.output;
    for (const auto& [from, to] : {std::pair{std::string("A"), a}, {std::string("B"), b}}) {
      for (const char* marker : {"--- ", "+++ ", "meminit: ", "(end of "}) {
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

TEST(TraceDiff, ContextOptionAndUsage) {
  const std::string a = WriteFile("ca", Lines(1, 10));
  const std::string b = WriteFile("cb", Lines(1, 10, 6));
  const ToolRun one = RunTool("trace diff --context 1 " + a + " " + b);
  EXPECT_EQ(one.exitCode, 1);
  EXPECT_NE(one.out.find("       5  io w8 0x0080 0x50\n-      6"), std::string::npos) << one.out;
  EXPECT_EQ(one.out.find("       4  "), std::string::npos) << one.out;
  EXPECT_EQ(RunTool("trace diff " + a).exitCode, 64);
}

}  // namespace
