// The page of `meminit inspect --report`, loaded in headless Chromium: self-contained, drawn
// without a script error, and showing what the run of the same boot shows for the sections the
// dumps fill; the sections that need a boot's trace are named as not filled.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "chromium_support.h"
#include "tool_runner.h"

namespace {

using Json = nlohmann::json;

const std::string kDualRank2G = std::string(MEMINIT_TEST_DATA) +
                                "/spd/ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";

// Elements of a page by one attribute's value, as attribute maps.
std::map<std::string, std::map<std::string, std::string>> ByAttribute(const std::string& dom,
                                                                      const std::string& key) {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const auto& e : test::ElementsWith(dom, key)) out[e.at(key)] = e;
  return out;
}

TEST(InspectHtmlReport, DumpsOfABootDrawWhatTheBootReportDraws) {
  REQUIRE_CHROMIUM(chromium);
  const auto dir = test::TempDir("inspect_html");
  const std::string dumps = (dir / "dumps").string();
  const test::ToolRun run = test::RunTool(
      "run --slot 0=" + kDualRank2G + " --slot 2=" + kDualRank2G +
      " --param pciHoleMb=768 --param upperReserveMb=8 --param lowerReserveMb=2 --dump-registers " +
      dumps + " --report " + (dir / "boot.html").string() + " --json " +
      (dir / "boot.json").string());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = (dir / "inspect.html").string();
  const test::ToolRun inspect =
      test::RunTool("inspect --dir " + dumps + " --slot 0=" + kDualRank2G +
                    " --slot 2=" + kDualRank2G + " --report " + page);
  ASSERT_EQ(inspect.status, 0) << inspect.out << inspect.err;
  const Json boot = Json::parse(test::Slurp(dir / "boot.json"));
  const test::PageLoad load = test::LoadReport(*chromium, page, dir);
  const test::PageLoad bootLoad = test::LoadReport(*chromium, dir / "boot.html", dir);

  // The sections the dumps fill, and the ones only a boot's trace can.
  std::map<std::string, std::string> filled;
  for (const auto& e : test::ElementsWith(load.dom, "data-section")) {
    filled[e.at("data-section")] = e.at("data-filled");
  }
  const std::map<std::string, std::string> expected = {
      {"summary", "1"},        {"address-map", "1"},    {"timings", "1"},
      {"receive-enable", "1"}, {"group-delays", "1"},   {"timeline", "0"},
      {"dram-commands", "0"},  {"phase-detection", "0"}};
  EXPECT_EQ(filled, expected);
  for (const auto& [id, isFilled] : expected) {
    EXPECT_EQ(load.dom.find("<section id=\"" + id + "\"") != std::string::npos, isFilled == "1")
        << id;
  }
  // Every number the boot report draws in those sections, drawn the same from the dumps.
  for (const char* key : {"data-region", "data-timing", "data-interleaved-mb"}) {
    EXPECT_EQ(ByAttribute(load.dom, key), ByAttribute(bootLoad.dom, key)) << key;
  }
  auto cells = [](const std::string& dom) {
    std::set<std::map<std::string, std::string>> out;
    for (const char* key : {"data-lane", "data-group", "data-rank"}) {
      for (const auto& e : test::ElementsWith(dom, key)) {
        if (e.at("<tag>") != "h3") out.insert(e);
      }
    }
    return out;
  };
  EXPECT_EQ(cells(load.dom), cells(bootLoad.dom));
  EXPECT_EQ(cells(load.dom).size(), 2u * 8 + 2u * 12 + 4u);  // lanes, groups, ranks
  const auto summary = test::ElementsWith(load.dom, "data-total-mb");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].at("data-rate"), std::to_string(boot["chosen"]["data_rate_mts"].get<int>()));
  EXPECT_EQ(summary[0].at("data-cl"), std::to_string(boot["chosen"]["cas_latency"].get<int>()));
  EXPECT_EQ(summary[0].at("data-total-mb"),
            std::to_string(boot["address_map"]["total_dram_mb"].get<int>()));
  // --slot agrees: the comparison says so and lists nothing.
  EXPECT_NE(load.dom.find("data-agree=\"1\""), std::string::npos);
  EXPECT_TRUE(test::ElementsWith(load.dom, "data-field").empty());
}

TEST(InspectHtmlReport, PartialAndChangedDumpsSayWhatIsMissingAndWhatDiffers) {
  REQUIRE_CHROMIUM(chromium);
  const auto dir = test::TempDir("inspect_html_partial");
  const std::string dumps = (dir / "dumps").string();
  ASSERT_EQ(test::RunTool("run --dump-registers " + dumps).status, 0);
  // The controller window alone: no address map; a module in slot 1 that the board does not
  // have in that slot: the comparison lists the fields.
  const std::string page = (dir / "inspect.html").string();
  const std::string spd = std::string(MEMINIT_TEST_DATA) + "/spd/samsung-sodimm.bin";
  const test::ToolRun inspect =
      test::RunTool("inspect --mc " + dumps + "/mc.txt --slot 1=" + spd + " --report " + page);
  ASSERT_EQ(inspect.status, 1) << inspect.out << inspect.err;
  const test::PageLoad load = test::LoadReport(*chromium, page, dir);
  std::map<std::string, std::string> filled;
  for (const auto& e : test::ElementsWith(load.dom, "data-section")) {
    filled[e.at("data-section")] = e.at("data-filled");
  }
  EXPECT_EQ(filled["address-map"], "0");
  EXPECT_EQ(filled["receive-enable"], "1");
  EXPECT_EQ(load.dom.find("<section id=\"address-map\""), std::string::npos);
  EXPECT_NE(load.dom.find("needs the host bridge"), std::string::npos);
  const auto rows = ByAttribute(load.dom, "data-field");
  ASSERT_TRUE(rows.count("channel 0 ranks")) << load.dom.substr(0, 2000);
  EXPECT_EQ(rows.at("channel 0 ranks").at("data-real"), "0x1");
  EXPECT_EQ(rows.at("channel 0 ranks").at("data-meminit"), "0xc");  // slot 1: ranks 2 and 3
}

// The dumps of a boot stopped before the address map: the summary says no memory is programmed,
// in the words of the text, rather than a total of 0 MiB as if one had been decided.
TEST(InspectHtmlReport, DumpsWithoutMemorySayNoneIsProgrammed) {
  REQUIRE_CHROMIUM(chromium);
  const auto dir = test::TempDir("inspect_html_none");
  const std::string dumps = (dir / "dumps").string();
  const std::string ddr3 = std::string(MEMINIT_TEST_DATA) +
                           "/spd/ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7.hex";
  ASSERT_EQ(test::RunTool("run --slot 0=" + ddr3 + " --dump-registers " + dumps).status, 2);
  const std::string page = (dir / "inspect.html").string();
  const test::ToolRun inspect = test::RunTool("inspect --dir " + dumps + " --report " + page);
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  EXPECT_NE(inspect.out.find("address map: none programmed (the host bridge holds no memory)"),
            std::string::npos)
      << inspect.out;
  const test::PageLoad load = test::LoadReport(*chromium, page, dir);
  EXPECT_NE(load.dom.find(">memory</th><td class=\"l\">none programmed (the host bridge holds "
                          "no memory)<"),
            std::string::npos);
}

}  // namespace
