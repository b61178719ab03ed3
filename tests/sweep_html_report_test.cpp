// The picture of a sweep in a real headless browser: the classes count what --json counts, and
// every set's cell and every module's row of the matrix say what the CSV rows say.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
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
  // The legend says what is drawn: boots' bars hatched and their cells white.
  EXPECT_NE(load.dom.find("Boots are hatched in the bars and white in the cells"),
            std::string::npos);
  size_t bars = 0;
  for (const auto& rect : test::ElementsWith(load.dom, "fill")) {
    if (rect.at("<tag>") != "rect" || !rect.count("y") || rect.at("y") != "1") continue;  // bars
    EXPECT_NE(rect.at("fill"), "#fff") << "a bar drawn white";
    bars += rect.at("fill") == "url(#pat-hatch)";
  }
  EXPECT_GT(bars, 0u);
  const size_t names = load.dom.find("id=\"module-names\"");
  ASSERT_NE(names, std::string::npos);
  EXPECT_NE(
      load.dom.substr(names, load.dom.find("</p>", names) - names).find("1Rx8-4b-r13c10-256M-800"),
      std::string::npos);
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
  std::map<std::string, uint64_t> anothers;  // module: sets refused for another module
  size_t rows = 0;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = SplitCsv(line);
    ASSERT_GE(f.size(), 16u) << line;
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
    // A refusal counts against the module refused alone, the others count it as another's.
    const std::set<std::string> modules(f.begin() + 2, f.begin() + 6);
    const bool refusal = f[8] == "fatal" || f[8] == "stopped";
    const std::string blamed = refusal && !f[15].empty() ? f[2 + std::stoi(f[15])] : "";
    for (const std::string& m : modules) {
      if (m == "empty") continue;
      if (!blamed.empty() && m != blamed) {
        ++anothers[m];
      } else {
        ++moduleCounts[{m, cls}];
      }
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
  std::map<std::string, uint64_t> drawnAnothers;
  for (const auto& row : test::ElementsWith(load.dom, "data-refused-with-another")) {
    const uint64_t n = std::stoull(row.at("data-refused-with-another"));
    if (n) drawnAnothers[test::Unescape(row.at("data-of"))] = n;
  }
  EXPECT_EQ(drawnAnothers, anothers);
  ASSERT_FALSE(anothers.empty());
}

// The sets of two modules: each cell of the module x module matrix, and each module's verdict
// alone, holds the classes and counts --json gives, on real dumps and on built modules.
TEST(SweepHtmlReport, PairMatrixMatchesTheJson) {
  REQUIRE_CHROMIUM(chromium);
  const auto dir = test::TempDir("html_pairs");
  const auto dumps = dir / "dumps";
  std::filesystem::create_directories(dumps);
  const std::string data = std::string(MEMINIT_TEST_DATA) + "/spd/";
  for (const char* dump : {"ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex",
                           "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex",
                           "ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7.hex"}) {
    std::filesystem::copy_file(data + dump, dumps / dump);
  }
  struct Case {
    const char* what;
    std::string args;
    size_t modules;
  };
  const Case cases[] = {
      {"real dumps in two slots", "--modules " + dumps.string() + " --slots 0,2", 3},
      {"built modules: x8 and x4 at two speeds", "--slots 0,1 --width 8,4 --speed 800,400", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string report = (dir / "sweep.html").string(), json = (dir / "sweep.json").string();
    const test::ToolRun run =
        test::RunTool("sweep " + c.args + " --report " + report + " --json " + json);
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json sweep = nlohmann::json::parse(test::Slurp(json));
    const test::PageLoad load = test::LoadReport(*chromium, report, dir);
    std::map<std::string, std::string> describe;  // letter -> class
    for (const auto& row : test::ElementsWith(load.dom, "data-describe")) {
      describe[row.at("data-class")] = test::Unescape(row.at("data-describe"));
    }
    // A cell's classes and counts, as a map of class to count.
    auto cellOf = [&](const std::map<std::string, std::string>& cell) {
      std::map<std::string, uint64_t> counts;
      std::stringstream letters(cell.at("data-classes")), numbers(cell.at("data-counts"));
      std::string letter, number;
      while (std::getline(letters, letter, ',') && std::getline(numbers, number, ',')) {
        counts[describe.at(letter)] = std::stoull(number);
      }
      return counts;
    };
    auto jsonOf = [](const nlohmann::json& classes) {
      std::map<std::string, uint64_t> counts;
      for (const auto& k : classes) counts[k["class"]] = k["count"];
      return counts;
    };
    std::map<std::pair<int, int>, std::map<std::string, uint64_t>> drawn, expected;
    for (const auto& cell : test::ElementsWith(load.dom, "data-pair")) {
      const std::string pair = cell.at("data-pair");
      const int a = std::stoi(pair), b = std::stoi(pair.substr(pair.find(',') + 1));
      drawn[{a, b}] = cellOf(cell);
    }
    for (const auto& p : sweep["pairs"]) {
      const int a = p["modules"][0], b = p["modules"][1];
      expected[{a, b}] = expected[{b, a}] = jsonOf(p["classes"]);
    }
    EXPECT_EQ(drawn, expected);
    // Every pair of the modules was swept (the same module twice too): each cell is filled.
    EXPECT_EQ(drawn.size(), c.modules * c.modules);
    std::map<int, std::map<std::string, uint64_t>> alone, aloneJson;
    for (const auto& cell : test::ElementsWith(load.dom, "data-alone")) {
      alone[std::stoi(cell.at("data-alone"))] = cellOf(cell);
    }
    for (const auto& a : sweep["alone"]) aloneJson[a["module"]] = jsonOf(a["classes"]);
    EXPECT_EQ(alone, aloneJson);
    EXPECT_EQ(alone.size(), c.modules);
  }
}

}  // namespace
