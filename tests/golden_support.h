// Golden traces: a produced trace compared with a file in tests/data/golden/. With the
// environment variable MEMINIT_UPDATE_GOLDEN=1 the file is rewritten instead (review the change
// before committing it). A mismatch reports the differences as `meminit trace diff` does.
#ifndef MEMINIT_TESTS_GOLDEN_SUPPORT_H_
#define MEMINIT_TESTS_GOLDEN_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "sim/board.h"
#include "sim/trace.h"
#include "tools/trace/cmd_trace.h"

namespace test {

inline std::string GoldenPath(const std::string& name) {
  return std::string(MEMINIT_TEST_DATA) + "/golden/" + name;
}

inline bool UpdatingGoldens() {
  const char* value = std::getenv("MEMINIT_UPDATE_GOLDEN");
  return value != nullptr && std::string(value) == "1";
}

// Checks `produced` against the golden file `name` (or rewrites the file when updating and
// `rewritable`: a second output that must equal another's golden file is only compared).
inline ::testing::AssertionResult MatchesGolden(const std::string& name,
                                                const std::string& produced,
                                                bool rewritable = true) {
  const std::string path = GoldenPath(name);
  if (UpdatingGoldens() && rewritable) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << produced;
    if (!out) return ::testing::AssertionFailure() << path << ": cannot be written";
    return ::testing::AssertionSuccess();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return ::testing::AssertionFailure()
           << path << ": missing (run with MEMINIT_UPDATE_GOLDEN=1 to create it)";
  }
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto a = tools::SplitTraceLines(golden);
  const auto b = tools::SplitTraceLines(produced);
  const tools::TraceDiff diff = tools::DiffTraces(a, b, 3);
  if (diff.hunks.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "trace differs from its golden file (MEMINIT_UPDATE_GOLDEN=1 rewrites it):\n"
         << tools::FormatTraceDiff(diff, path, a.size(), "produced", b.size());
}

// The trace of a board's run, as --trace writes it.
inline std::string TraceText(const sim::Board& board) {
  std::ostringstream out;
  sim::WriteTrace(out, board.trace);
  return out.str();
}

}  // namespace test

#endif  // MEMINIT_TESTS_GOLDEN_SUPPORT_H_
