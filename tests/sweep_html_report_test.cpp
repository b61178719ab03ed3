// The picture of a sweep in a real headless browser: the classes count what --json counts, and
// every set's cell and every module's row of the matrix say what the CSV rows say.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "chromium_support.h"
#include "tool_runner.h"

namespace {

std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.push_back("");
  return fields;
}

TEST(SweepHtmlReport, ClassesCellsAndMatrixMatchTheJsonAndTheCsv) {
  REQUIRE_CHROMIUM(chromium);
  const auto dir = test::TempDir("html_sweep");
  const std::string report = (dir / "sweep.html").string(), json = (dir / "sweep.json").string(),
                    csv = (dir / "sweep.csv").string();
  const test::ToolRun run = test::RunTool("sweep --count 2000 --seed 7 -j 4 --report " + report +
                                          " --json " + json + " --csv " + csv);
  ASSERT_EQ(run.status, 0) << run.err;
  const test::PageLoad load = test::LoadReport(*chromium, report, dir);

  // Classes: boots by rate and CAS latency, everything else as the JSON describes it.
  const nlohmann::json sweep = nlohmann::json::parse(test::Slurp(json));
  std::map<std::string, uint64_t> expected;
  for (const auto& outcome : sweep["outcomes"]) {
    const std::string name = outcome["outcome"] == "returned"
                                 ? fmt::format("booted {} MT/s CL{}", outcome["rate"].get<int>(),
                                               outcome["cl"].get<int>())
                                 : outcome["description"].get<std::string>();
    expected[name] += outcome["count"].get<uint64_t>();
  }
  std::map<std::string, uint64_t> drawn;
  std::map<std::string, std::string> describe;  // letter -> class
  for (const auto& row : test::ElementsWith(load.dom, "data-describe")) {
    const std::string name = test::Unescape(row.at("data-describe"));
    drawn[name] = std::stoull(row.at("data-count"));
    describe[row.at("data-class")] = name;
  }
  EXPECT_EQ(drawn, expected);
  ASSERT_GT(drawn.size(), 3u);  // boots and several refusals
  const auto summary = test::ElementsWith(load.dom, "data-sets");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].at("data-sets"), "2000");

  // Every set has a cell, and its class agrees with the CSV row of that set.
  std::map<uint64_t, std::string> cellClass;
  for (const auto& cell : test::ElementsWith(load.dom, "data-row")) {
    cellClass[std::stoull(cell.at("data-row"))] = describe.at(cell.at("data-class"));
  }
  ASSERT_EQ(cellClass.size(), 2000u);
  std::stringstream lines(test::Slurp(csv));
  std::string line;
  std::getline(lines, line);                                             // header
  std::map<std::pair<std::string, std::string>, uint64_t> moduleCounts;  // (module, class)
  size_t rows = 0;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = SplitCsv(line);
    ASSERT_GE(f.size(), 15u) << line;
    const std::string& cls = cellClass.at(std::stoull(f[0]));
    if (f[8] == "returned") {
      EXPECT_EQ(cls, fmt::format("booted {} MT/s CL{}", f[11], f[12])) << line;
    } else if (f[8] == "fatal") {
      std::string code = f[9].substr(2);
      for (char& c : code) c = static_cast<char>(std::toupper(c));
      EXPECT_EQ(cls.rfind("fatal 0x" + code, 0), 0u) << cls << " / " << line;
    } else {
      EXPECT_EQ(cls.rfind("booted", 0), std::string::npos) << line;
    }
    const std::set<std::string> modules(f.begin() + 2, f.begin() + 6);
    for (const std::string& m : modules) {
      if (m != "empty") ++moduleCounts[{m, cls}];
    }
    ++rows;
  }
  EXPECT_EQ(rows, 2000u);

  // The matrix: sets holding each module, by class.
  std::map<std::pair<std::string, std::string>, uint64_t> matrix;
  for (const auto& cell : test::ElementsWith(load.dom, "data-name")) {
    matrix[{test::Unescape(cell.at("data-name")), describe.at(cell.at("data-class"))}] =
        std::stoull(cell.at("data-count"));
  }
  EXPECT_EQ(matrix, moduleCounts);
}

}  // namespace
