// Runs the built meminit command in tests.
#ifndef MEMINIT_TESTS_TOOL_SUPPORT_H_
#define MEMINIT_TESTS_TOOL_SUPPORT_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `meminit ARGS` through the shell; ARGS must be quoted by the caller where needed.
inline ToolRun RunTool(const std::string& args) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string base = (dir / ("meminit_tool_" + std::to_string(::getpid()))).string();
  const std::string command =
      std::string(MEMINIT_TOOL) + " " + args + " >" + base + ".out 2>" + base + ".err";
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  run.out = slurp(base + ".out");
  run.err = slurp(base + ".err");
  std::filesystem::remove(base + ".out");
  std::filesystem::remove(base + ".err");
  return run;
}

// A fresh temporary directory for one test.
inline std::filesystem::path TempDir(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("meminit_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace test

#endif  // MEMINIT_TESTS_TOOL_SUPPORT_H_
