// Runs the built meminit command and collects what it printed and its exit status.
#ifndef MEMINIT_TESTS_TOOL_RUNNER_H_
#define MEMINIT_TESTS_TOOL_RUNNER_H_

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/spd_builder.h"

namespace test {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The schema (docs/schemas/NAME.schema.json) of the --json output of the command `args` runs,
// and where that output went: "-" standard output, else its file (relative to `dir`); empty
// when the command writes no JSON. `args` are split at spaces, as the tests write them.
struct JsonOutput {
  std::string schema, path;
};
inline JsonOutput JsonOutputOf(const std::string& args, const std::string& dir) {
  std::vector<std::string> words;
  std::istringstream in(args);
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return {};
  JsonOutput o;
  const bool flag = words[0] == "spd";  // spd decode/check: --json is a flag, stdout the JSON
  if (flag) {
    if (words.size() < 2) return {};
    o.schema = "spd-" + words[1];
  } else if (words[0] == "run" || words[0] == "inspect" || words[0] == "sweep" ||
             words[0] == "check-resets") {
    o.schema = words[0];  // sweep merge writes what the sweep writes
  } else {
    return {};
  }
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--json") {
      o.path = flag ? "-" : (i + 1 < words.size() ? words[i + 1] : "");
    } else if (!flag && words[i].rfind("--json=", 0) == 0) {
      o.path = words[i].substr(7);
    }
  }
  if (o.path.empty()) return {};
  if (o.path != "-" && !dir.empty() && o.path[0] != '/') o.path = dir + "/" + o.path;
  return o;
}

// Keeps a copy of the JSON a command run wrote in MEMINIT_JSON_OUTPUTS/SCHEMA/, where the CTest
// `json_schemas` validates every one after the tests (tests/scripts/check_json_schemas.py).
// Only documents are kept: a run that printed nothing (refused, or its output was a full disk)
// leaves nothing to check.
inline void KeepJsonOutput(const std::string& args, const std::string& dir,
                           const std::string& out) {
#ifdef MEMINIT_JSON_OUTPUTS
  const JsonOutput o = JsonOutputOf(args, dir);
  if (o.schema.empty()) return;
  std::string text = out;
  if (o.path != "-") {
    if (!std::filesystem::is_regular_file(o.path)) return;
    std::ifstream file(o.path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  const size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos || (text[first] != '{' && text[first] != '[')) return;
  std::string name = "run";
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name = std::string(test->test_suite_name()) + "." + test->name();
  }
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  }
  static int count = 0;  // test code: one process, one thread
  const std::filesystem::path folder = std::filesystem::path(MEMINIT_JSON_OUTPUTS) / o.schema;
  std::filesystem::create_directories(folder);
  std::ofstream(
      folder / (name + "-" + std::to_string(getpid()) + "-" + std::to_string(++count) + ".json"),
      std::ios::binary)
      << text;
#else
  (void)args, (void)dir, (void)out;
#endif
}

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
  KeepJsonOutput(args, dir, run.out);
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
