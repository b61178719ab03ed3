// Runs the built meminit command and collects what it printed and its exit status.
#ifndef MEMINIT_TESTS_TOOL_RUNNER_H_
#define MEMINIT_TESTS_TOOL_RUNNER_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sim/spd_builder.h"

namespace test {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// `args` are passed through the shell as written; quote them where needed. With `dir` the
// command runs in that folder.
inline ToolRun RunTool(const std::string& args, const std::string& dir = "") {
  const std::string errFile =
      (std::filesystem::temp_directory_path() / ("meminit_err_" + std::to_string(getpid())))
          .string();
  const std::string command = (dir.empty() ? "" : "cd '" + dir + "' && ") +
                              std::string(MEMINIT_TOOL) + " " + args + " 2>" + errFile;
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errFile);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  std::filesystem::remove(errFile);
  return run;
}

// A fresh temporary directory for one test.
inline std::filesystem::path TempDir(const std::string& name) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("meminit_" + name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A raw SPD dump file `dir`/`name` of the builder's default module changed by `change`, for the
// tool to read; returns its path.
inline std::string SpdDumpFile(const std::filesystem::path& dir, const std::string& name,
                               const std::function<void(sim::SpdFields&)>& change = {}) {
  sim::SpdFields fields;
  if (change) change(fields);
  const std::vector<uint8_t> spd = sim::BuildSpd(fields);
  const std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(spd.data()), static_cast<long>(spd.size()));
  return path;
}

}  // namespace test

#endif  // MEMINIT_TESTS_TOOL_RUNNER_H_
