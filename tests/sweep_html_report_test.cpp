// The picture of a sweep in a real headless browser: the classes count what --json counts, and
// every set's cell and every module's row of the matrix say what the CSV rows say.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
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

// Measures the pair matrix where the browser laid it out and writes what it found into the
// document: the header cells not wholly in view, the cells whose content spills past
// their width, whether the page scrolls sideways, and where the header row is once the window
// has scrolled into the middle of the table (0 when it stays in view).
constexpr const char* kLayoutProbe = R"js(<script>
window.addEventListener('load', function () {
  var table = document.getElementById('pair-table');
  var width = document.documentElement.clientWidth;
  // What is in view: the window, and within it the box around the table (which clips what
  // it scrolls).
  var box = table.parentElement.getBoundingClientRect();
  var left = Math.max(0, box.left), right = Math.min(width, box.right);
  var cut = [], spill = 0;
  table.querySelectorAll('thead th[data-column]').forEach(function (th) {
    var r = th.getBoundingClientRect();
    if (r.left < left - 0.5 || r.right > right + 0.5 || r.width < 8) {
      cut.push(th.getAttribute('data-column'));
    }
  });
  table.querySelectorAll('td, th').forEach(function (c) {
    if (c.scrollWidth > c.clientWidth + 1) spill++;
  });
  var probe = document.createElement('div');
  probe.id = 'layout-probe';
  probe.setAttribute('data-columns', table.querySelectorAll('thead th[data-column]').length);
  probe.setAttribute('data-cut', cut.join(' '));
  probe.setAttribute('data-spill', spill);
  probe.setAttribute('data-sideways', document.documentElement.scrollWidth > width ? 1 : 0);
  window.scrollTo(0, window.scrollY + table.getBoundingClientRect().top + table.offsetHeight / 2);
  probe.setAttribute('data-header-top',
                     Math.round(table.tHead.rows[0].cells[2].getBoundingClientRect().top));
  document.body.appendChild(probe);
});
</script>)js";

std::optional<std::string> OnPath(const std::string& tool) {
  const std::string command = "command -v " + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? std::optional<std::string>(tool) : std::nullopt;
}

// How far down each page of a PDF the last ink is, as a share of the page height, from a grey
// image of every page (a binary PGM per page from pdftoppm).
std::vector<double> InkDepths(const std::filesystem::path& pdf, const std::filesystem::path& dir) {
  const std::filesystem::path prefix = dir / "page";
  const std::string command = "pdftoppm -r 20 -gray " + pdf.string() + " " + prefix.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::filesystem::path> pages;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".pgm") pages.push_back(entry.path());
  }
  std::sort(pages.begin(), pages.end());
  std::vector<double> depths;
  for (const auto& page : pages) {
    std::ifstream in(page, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    EXPECT_EQ(magic, "P5") << page;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<long>(pixels.size()));
    int last = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (pixels[static_cast<size_t>(y) * width + x] < 200) last = y;
      }
    }
    depths.push_back(height ? static_cast<double>(last) / height : 0);
    std::filesystem::remove(page);
  }
  return depths;
}

// A pair matrix of many modules, on the screen and on paper: every column down to "alone" is
// in the window at the widths people use, nothing spills out of its cell, the header row stays
// in view while the rows scroll; printed, every page that holds the matrix carries its whole
// header row, and no page but the last is left mostly empty.
TEST(SweepHtmlReport, PairMatrixFitsTheWindowAndThePage) {
  REQUIRE_CHROMIUM(chromium);
  if (!OnPath("pdftotext") || !OnPath("pdftoppm")) {
    GTEST_SKIP() << "pdftotext and pdftoppm not found: install poppler-utils with "
                    "scripts/install-deps.sh to run the print test";
  }
  const auto dir = test::TempDir("html_pair_layout");
  const auto dumps = dir / "dumps";
  std::filesystem::create_directories(dumps);
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(MEMINIT_TEST_DATA) + "/spd")) {
    if (entry.path().extension() == ".hex") {
      std::filesystem::copy_file(entry.path(), dumps / entry.path().filename());
    }
  }
  struct Case {
    const char* what;
    std::string args;
    int modules;
    std::vector<int> widths;  // of the window, in px
  };
  const Case cases[] = {
      {"27 built modules",
       "--width 8,16,4 --speed 800,667,400 --ranks 1,2,4",
       27,
       {1000, 1400, 2000}},
      {"the real dumps, named by their long file names", "--modules " + dumps.string(), 9, {1400}},
      {"48 built modules in a narrow window",
       "--width 8,16 --speed 800,667,533 --ranks 1,2 --banks 4,8 --rows 13,14",
       48,
       {1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto report = dir / "sweep.html";
    const test::ToolRun run =
        test::RunTool("sweep --slots 0,1 -j 4 " + c.args + " --report " + report.string());
    ASSERT_EQ(run.status, 0) << run.err;
    test::LoadReport(*chromium, report, dir);

    std::string probed = test::Slurp(report);
    probed.insert(probed.rfind("</body>"), kLayoutProbe);
    const auto probedPage = dir / "probed.html";
    std::ofstream(probedPage) << probed;
    for (const int width : c.widths) {
      SCOPED_TRACE(width);
      const test::PageLoad load = test::LoadPageAt(*chromium, probedPage, dir, width, 800);
      const auto probe = test::ElementsWith(load.dom, "data-header-top");
      ASSERT_EQ(probe.size(), 1u) << load.console;
      EXPECT_EQ(probe[0].at("data-columns"), std::to_string(c.modules + 1));
      EXPECT_EQ(probe[0].at("data-cut"), "") << "columns not in the window";
      EXPECT_EQ(probe[0].at("data-spill"), "0") << "cells whose content spills";
      EXPECT_EQ(probe[0].at("data-sideways"), "0");
      EXPECT_EQ(probe[0].at("data-header-top"), "0") << "the header row scrolled away";
    }

    const auto pdf = dir / "sweep.pdf";
    std::filesystem::remove(pdf);
    test::PrintToPdf(*chromium, report, dir, pdf);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    const auto text = dir / "sweep.txt";
    ASSERT_EQ(std::system(("pdftotext -layout " + pdf.string() + " " + text.string()).c_str()), 0);
    std::vector<std::string> pages;
    std::stringstream all(test::Slurp(text));
    std::string page;
    while (std::getline(all, page, '\f')) pages.push_back(page);
    // The header row as printed: "module 0 1 ... N-1 alone", every column on the one line.
    std::string header = "^\\s*module";
    for (int m = 0; m < c.modules; ++m) header += "\\s+" + std::to_string(m);
    header += "\\s+alone\\s*$";
    const std::regex headerLine(header), rowLine("^\\s*[0-9]+\\s+\\S");
    int first = -1, last = -1;
    for (size_t p = 0; p < pages.size(); ++p) {
      if (pages[p].find("Two modules together, and each alone") != std::string::npos) first = p;
      if (pages[p].find("Every set") != std::string::npos) last = p;
    }
    ASSERT_GE(first, 0);
    ASSERT_GE(last, first);
    for (int p = first; p <= last; ++p) {
      SCOPED_TRACE(fmt::format("page {}", p + 1));
      std::stringstream lines(pages[p]);
      std::string line;
      bool headed = false, rows = false;
      while (std::getline(lines, line)) {
        if (line.find("Every set") != std::string::npos) break;
        headed |= std::regex_search(line, headerLine);
        rows |= std::regex_search(line, rowLine);
      }
      EXPECT_TRUE(headed || !rows) << pages[p];
      if (p == first) {
        EXPECT_TRUE(headed) << pages[p];
      }
    }
    const std::vector<double> depths = InkDepths(pdf, dir);
    ASSERT_EQ(depths.size(), pages.size());
    for (size_t p = 0; p + 1 < depths.size(); ++p) {
      EXPECT_GT(depths[p], 0.75) << "page " << p + 1 << " of " << depths.size()
                                 << " is mostly empty";
    }
  }
}

}  // namespace
