// The HTML boot report, loaded in a real headless browser: it must load without a script error or
// a failed load, reference nothing outside itself, and draw the numbers the boot left behind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chromium_support.h"
#include "core/meminit.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "sim/spd_builder.h"
#include "tool_runner.h"
#include "tools/base/code_meanings.h"
#include "tools/report/boot_html_report.h"

namespace {

const std::string kSpdDir = std::string(MEMINIT_TEST_DATA) + "/spd/";
const std::string kDualRank2G =
    kSpdDir + "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";

// The checks above must be able to fail: a page with a script error and a missing image.
TEST(BootHtmlReport, BrowserChecksCatchABrokenPage) {
  REQUIRE_CHROMIUM(chromium);
  const auto dir = test::TempDir("html_broken");
  const auto page = dir / "broken.html";
  std::ofstream(page) << "<!DOCTYPE html><html><head><script>window.onerror=function(m){"
                         "document.getElementById('script-errors').textContent+=m;};</script>"
                         "</head><body><div id=\"script-errors\"></div><img src=\"missing.png\">"
                         "<script>undefinedFunction();</script></body></html>";
  const test::PageLoad load = test::LoadPage(*chromium, page, dir);
  EXPECT_NE(load.console, "");
  EXPECT_NE(test::TextOfId(load.dom, "script-errors"), "");
}

// A returned boot with every region of the address map: 4 GiB of DRAM, a 768 MiB device window,
// both reserved regions and a remapped range above 4 GiB. The labels drawn are the address map
// of --json.
TEST(BootHtmlReport, ReturnedBootDrawsTheAddressMapOfTheJson) {
  REQUIRE_CHROMIUM(chromium);
  const auto dir = test::TempDir("html_returned");
  const std::string report = (dir / "boot.html").string(), json = (dir / "boot.json").string();
  const test::ToolRun run = test::RunTool(
      "run --slot 0=" + kDualRank2G + " --slot 2=" + kDualRank2G +
      " --param pciHoleMb=768 --param upperReserveMb=8 --param lowerReserveMb=2 --report " +
      report + " --json " + json);
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json boot = nlohmann::json::parse(test::Slurp(json));
  const nlohmann::json& map = boot["address_map"];
  ASSERT_TRUE(map["remap"]["active"].get<bool>());
  const test::PageLoad load = test::LoadReport(*chromium, report, dir);

  auto address = [](const nlohmann::json& hex) {
    return std::stoull(hex.get<std::string>(), nullptr, 16) >> 20;
  };
  const uint64_t low = map["top_of_low_memory_mb"];
  const std::map<std::string, std::pair<uint64_t, uint64_t>> expected = {
      {"low", {0, low}},
      {"lower-reserve",
       {address(map["lower_reserve"]["first_address"]), map["lower_reserve"]["size_mb"]}},
      {"upper-reserve",
       {address(map["upper_reserve"]["first_address"]), map["upper_reserve"]["size_mb"]}},
      {"window", {low, 4096 - low}},
      {"remap", {map["remap"]["base_mb"], map["remap"]["size_mb"]}},
  };
  std::map<std::string, std::pair<uint64_t, uint64_t>> drawn;
  for (const auto& label : test::ElementsWith(load.dom, "data-region")) {
    const uint64_t start = std::stoull(label.at("data-start-mb"));
    const uint64_t size = std::stoull(label.at("data-mb"));
    drawn[label.at("data-region")] = {start, size};
    // The text says what the attributes say.
    EXPECT_NE(label.at("<text>").find(
                  fmt::format("{} MiB to {} MiB ({} MiB)", start, start + size, size)),
              std::string::npos)
        << label.at("<text>");
  }
  // Memory above 4 GiB that is not remapped: between 4 GiB and the remap base.
  if (map["remap"]["base_mb"].get<uint64_t>() > 4096) {
    EXPECT_EQ(drawn["high"],
              std::make_pair(uint64_t{4096}, map["remap"]["base_mb"].get<uint64_t>() - 4096));
    drawn.erase("high");
  }
  EXPECT_EQ(drawn, expected);
  // Everything is drawn without the script too: the page with its script elements taken out.
  std::string html = test::Slurp(report);
  for (size_t at; (at = html.find("<script>")) != std::string::npos;) {
    html.erase(at, html.find("</script>", at) + 9 - at);
  }
  const auto plainFile = dir / "plain.html";
  std::ofstream(plainFile) << html;
  const test::PageLoad plain = test::LoadPage(*chromium, plainFile, dir);
  EXPECT_EQ(plain.dom.find("data-script=\"ran\""), std::string::npos);
  EXPECT_EQ(plain.console, "");
  EXPECT_EQ(test::ElementsWith(plain.dom, "data-region").size(),
            test::ElementsWith(load.dom, "data-region").size());

  std::map<int, uint64_t> ranks, ranksJson;
  for (const auto& label : test::ElementsWith(load.dom, "data-rank")) {
    if (label.at("<tag>") == "text")
      ranks[std::stoi(label.at("data-rank"))] = std::stoull(label.at("data-mb"));
  }
  for (const auto& rank : map["ranks"]) {
    if (rank["present"].get<bool>()) ranksJson[rank["rank"]] = rank["size_mb"];
  }
  EXPECT_EQ(ranks, ranksJson);
  EXPECT_EQ(ranks.size(), 4u);  // two dual-rank modules
  const auto split = test::ElementsWith(load.dom, "data-interleaved-mb");
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(std::stoull(split[0].at("data-interleaved-mb")), map["interleaved_mb"].get<uint64_t>());
  EXPECT_EQ(std::stoull(split[0].at("data-single-channel-mb")),
            map["single_channel_mb"].get<uint64_t>());

  const auto summary = test::ElementsWith(load.dom, "data-outcome");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].at("data-outcome"), "returned");
  EXPECT_EQ(summary[0].at("data-total-mb"), std::to_string(map["total_dram_mb"].get<int>()));
  EXPECT_EQ(summary[0].at("data-rate"),
            std::to_string(DataRateTable[boot["config"]["mem_freq"].get<int>()]));
  EXPECT_EQ(summary[0].at("data-cl"), std::to_string(boot["config"]["cas_latency"].get<int>() + 3));
  EXPECT_EQ(load.dom.find("id=\"stop\""), std::string::npos);
  // The timeline has one step per progress code written, with every access in some step.
  uint64_t accesses = 0;
  size_t steps = 0;
  for (const auto& step : test::ElementsWith(load.dom, "data-accesses")) {
    accesses += std::stoull(step.at("data-accesses"));
    steps += step.at("data-code") != "none";
  }
  EXPECT_EQ(accesses, boot["accesses"].get<uint64_t>());
  EXPECT_EQ(steps, boot["post_codes"].size());
}

// The slots panel: each slot's file, module and verdict, drawn as --json has them, on real dumps
// (accepted, refused, not examined) and on built modules (a refusal of its own, the built-in
// board, a slot masked by HB+0xE9).
TEST(BootHtmlReport, SlotsPanelShowsWhatJsonSays) {
  REQUIRE_CHROMIUM(chromium);
  const auto dir = test::TempDir("html_slots");
  sim::SpdFields x4;
  x4.deviceWidth = 4;
  const std::vector<uint8_t> x4Spd = sim::BuildSpd(x4);
  const std::string x4File = (dir / "x4.bin").string();
  std::ofstream(x4File, std::ios::binary)
      .write(reinterpret_cast<const char*>(x4Spd.data()), static_cast<long>(x4Spd.size()));
  const std::string udimm = kSpdDir + "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex";
  const std::string ddr3 = kSpdDir + "ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7.hex";
  struct Case {
    const char* name;
    std::string args;
    std::vector<std::string> statuses;  // slots 0 to 3
    int refused;                        // the refused slot, -1 for none
  };
  const Case cases[] = {
      {"real dumps: accepted, refused, not examined",
       "--slot 0=" + kDualRank2G + " --slot 1=" + udimm + " --slot 3=" + ddr3,
       {"accepted", "refused", "empty", "not examined"},
       1},
      {"built module refused after a real one",
       "--slot 0=" + kDualRank2G + " --slot 2=" + x4File,
       {"accepted", "empty", "refused", "empty"},
       2},
      {"built-in board", "", {"accepted", "empty", "accepted", "empty"}, -1},
      {"a slot masked by HB+0xE9",
       "--set HB+0xE9=0x20 --slot 0=" + kDualRank2G + " --slot 2=" + x4File,
       {"accepted", "empty", "not read", "empty"},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = (dir / "boot.html").string(), json = (dir / "boot.json").string();
    const test::ToolRun run =
        test::RunTool("run " + c.args + " --report " + report + " --json " + json);
    ASSERT_NE(run.status, 64) << run.err;
    const nlohmann::json slots = nlohmann::json::parse(test::Slurp(json))["slots"];
    ASSERT_EQ(slots.size(), 4u);
    const test::PageLoad load = test::LoadReport(*chromium, report, dir);
    const auto rows = test::ElementsWith(load.dom, "data-slot");
    ASSERT_EQ(rows.size(), 4u);
    for (size_t d = 0; d < 4; ++d) {
      SCOPED_TRACE(d);
      const nlohmann::json& s = slots[d];
      EXPECT_EQ(s["status"], c.statuses[d]);
      EXPECT_EQ(rows[d].at("data-status"), s["status"]);
      auto number = [&](const char* key) {
        return s[key].is_null() ? std::string("0") : std::to_string(s[key].get<int>());
      };
      EXPECT_EQ(rows[d].at("data-size-mb"), number("size_mb"));
      EXPECT_EQ(rows[d].at("data-ranks"), number("ranks"));
      EXPECT_EQ(rows[d].at("data-width"), number("width"));
      EXPECT_EQ(rows[d].at("data-speed"), s["speed_grade"].is_null() ? "" : s["speed_grade"]);
      EXPECT_EQ(rows[d].count("class") && rows[d].at("class") == "refused",
                static_cast<int>(d) == c.refused);
    }
    // The verdict's reason is in the page as in --json, and the summary opens with the slots.
    for (const auto& s : slots) {
      if (s["reason"].is_null()) continue;
      EXPECT_NE(test::Unescape(load.dom).find(s["reason"].get<std::string>()), std::string::npos)
          << s["reason"];
    }
    const std::string text = test::RunTool("run " + c.args).out;
    for (size_t d = 0; d < 4; ++d) {
      EXPECT_EQ(text.find(fmt::format("slot {}: ", d)) < text.find("outcome: "), true) << text;
      EXPECT_NE(text.find(slots[d]["status"].get<std::string>()), std::string::npos) << text;
    }
  }
}

// A fatal stop: the summary names the step, the code and the failed check, and the timeline ends
// in the step that stopped.
TEST(BootHtmlReport, FatalStopIsHighlighted) {
  REQUIRE_CHROMIUM(chromium);
  const auto dir = test::TempDir("html_fatal");
  const std::string report = (dir / "boot.html").string();
  // A reserve above 8 MiB with a caller's window: the address-map step refuses it.
  const test::ToolRun run =
      test::RunTool("run --param pciHoleMb=512 --param upperReserveMb=9 --report " + report);
  ASSERT_EQ(run.status, 2) << run.err;  // fatal stop
  const test::PageLoad load = test::LoadReport(*chromium, report, dir);
  const auto summary = test::ElementsWith(load.dom, "data-outcome");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].at("data-outcome"), "fatal");
  EXPECT_EQ(summary[0].at("data-fatal-code"), "0xea");
  EXPECT_EQ(test::TextOfId(load.dom, "fatal-code"), "0xea");
  // The 16-bit write puts the code on port 0x80 and 0xEE on port 0x81: the two show 0xEEEA.
  EXPECT_NE(load.dom.find("(port 0x80/0x81 show <code>0xeeea</code>)"), std::string::npos);
  EXPECT_EQ(test::Unescape(test::TextOfId(load.dom, "fatal-meaning")),
            "the caller's upper reserve of 9 MiB is above 8 MiB");
  EXPECT_EQ(test::TextOfId(load.dom, "stop-step"), "0x41");
  const auto steps = test::ElementsWith(load.dom, "data-accesses");
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().at("data-code"), "0x41");
  EXPECT_EQ(steps.back().at("fill"), "url(#pat-stop)");
}

// Boots that end early or take the other paths still give a whole page: an SPD refused before
// any controller step (nothing drawn for the steps not reached), a reset, and a resume boot
// (no SPD and no power-up commands, calibration as on a cold boot).
TEST(BootHtmlReport, EveryWayABootEndsGivesAPage) {
  REQUIRE_CHROMIUM(chromium);
  struct Case {
    const char* name;
    std::string args;
    int status;
    const char* outcome;
    const char* rate;  // data-rate: 0 when none was chosen
    size_t lanes, regions;
    const char* memory;  // the summary's memory row, in the words of the text summary
  };
  const std::string ddr3 = kSpdDir + "ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7.hex";
  const char* none = "none programmed (the host bridge holds no memory)";
  const Case cases[] = {
      {"refused module", "--slot 0=" + ddr3, 2, "fatal", "0", 0, 0, none},
      {"interrupted earlier boot", "--set D31F0+0xA2=0x80", 4, "reset", "0", 0, 0, none},
      {"resume", "--boot-mode 1", 0, "returned", "667", 16, 3,
       "2048 MiB of DRAM, 2048 MiB below 4 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = test::TempDir("html_ends");
    const std::string report = (dir / "boot.html").string(), state = (dir / "state").string();
    // Every case starts from the state a cold boot leaves (the resume needs its image).
    ASSERT_EQ(test::RunTool("run --state " + state).status, 0);
    const test::ToolRun run =
        test::RunTool("run --state " + state + " " + c.args + " --report " + report);
    ASSERT_EQ(run.status, c.status) << run.err;
    const test::PageLoad load = test::LoadReport(*chromium, report, dir);
    const auto summary = test::ElementsWith(load.dom, "data-outcome");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].at("data-outcome"), c.outcome);
    EXPECT_EQ(summary[0].at("data-rate"), c.rate);
    EXPECT_EQ(load.dom.find("id=\"stop\"") != std::string::npos, c.status != 0);
    EXPECT_EQ(test::ElementsWith(load.dom, "data-lane").size(), c.lanes);
    EXPECT_EQ(test::ElementsWith(load.dom, "data-region").size(), c.regions);
    EXPECT_NE(load.dom.find(std::string(">memory</th><td class=\"l\">") + c.memory + "<"),
              std::string::npos);
  }
}

// A chosen timing below a module's SPD minimum is marked, and only that one: the boot's own
// choice meets every minimum, then tRCD is taken one clock shorter (as a restored image could).
TEST(BootHtmlReport, TimingBelowTheModuleMinimumIsMarked) {
  sim::Board board;
  sim::InstallDevices(board, sim::DefaultBoardSetup());
  sim::BootRecords records;
  ASSERT_EQ(sim::RunBoot(board, records).outcome, sim::Outcome::kReturned);
  auto shortRows = [&] {
    std::vector<std::string> rows;
    const std::string html = tools::BootHtmlReport(board, records, {});
    for (const auto& row : test::ElementsWith(html, "data-timing")) {
      const size_t start = html.find("data-timing=\"" + row.at("data-timing") + "\"");
      const std::string text = html.substr(start, html.find("</tr>", start) - start);
      if (text.find("SHORT") != std::string::npos) rows.push_back(row.at("data-timing"));
    }
    return rows;
  };
  EXPECT_EQ(shortRows(), std::vector<std::string>{});
  --records.config.trcd;
  EXPECT_EQ(shortRows(), std::vector<std::string>{"tRCD"});
}

// Receive-enable: lanes whose strobes arrive at different times. The report's lane delays are the
// registers' (fine nibbles on top of the common coarse and quarter setting), and they follow the
// strobes: two lanes differ by their arrival difference to within the search's resolution.
TEST(BootHtmlReport, LaneDelaysAreTheRegistersAndFollowTheStrobes) {
  REQUIRE_CHROMIUM(chromium);
  sim::BoardSetup setup = sim::DefaultBoardSetup();
  for (int k = 0; k < sim::kStrobeLanes; ++k) {
    setup.strobes.arrivalPs[0][k] = 1500 + 300 * k;
    setup.strobes.arrivalPs[1][k] = 3600 - 300 * k;
  }
  sim::Board board;
  sim::InstallDevices(board, setup);
  sim::BootRecords records;
  ASSERT_EQ(sim::RunBoot(board, records).outcome, sim::Outcome::kReturned);
  const auto dir = test::TempDir("html_lanes");
  const auto file = dir / "boot.html";
  std::ofstream(file) << tools::BootHtmlReport(board, records, {});
  const test::PageLoad load = test::LoadReport(*chromium, file, dir);

  const auto lanes = test::ElementsWith(load.dom, "data-lane");
  ASSERT_EQ(lanes.size(), 16u);
  const uint32_t period = ClockPeriodTable[records.config.memFreq] * 10;
  const uint32_t step = 180;  // bus 1066 MT/s
  for (int ch = 0; ch < 2; ++ch) {
    const uint32_t mc = 0x400 * ch;
    const uint32_t coarse = (board.PeekMc(0x248 + mc, 4) >> 16) & 0x1F;
    const uint32_t quarter = (board.PeekMc(0x53D + mc, 1) >> 2) & 3;
    const uint32_t common = coarse * period + quarter * (period / 4);
    const uint64_t fineWord = board.PeekMc(0x52C + mc, 2) | (board.PeekMc(0x530 + mc, 2) << 16);
    std::vector<int64_t> found;
    for (const auto& lane : lanes) {
      if (lane.at("data-channel") != std::to_string(ch)) continue;
      const int k = std::stoi(lane.at("data-lane"));
      const uint32_t fine = (fineWord >> (4 * k)) & 0xF;
      EXPECT_EQ(std::stoul(lane.at("data-fine")), fine) << "channel " << ch << " lane " << k;
      EXPECT_EQ(std::stoul(lane.at("data-found-ps")), common + fine * step);
      EXPECT_EQ(std::stoul(lane.at("data-offset-ps")), fine * step);
      found.push_back(std::stoll(lane.at("data-found-ps")));
    }
    ASSERT_EQ(found.size(), 8u);
    for (int k = 1; k < 8; ++k) {
      const int64_t arrival = setup.strobes.arrivalPs[ch][k] - setup.strobes.arrivalPs[ch][0];
      EXPECT_NEAR(found[k] - found[0], arrival, 2 * step) << "channel " << ch << " lane " << k;
    }
  }
  // At 667 MT/s the phase-delay register keeps the midpoint the detection found.
  const auto phase = test::ElementsWith(load.dom, "data-final-setting");
  ASSERT_EQ(phase.size(), 1u);
  EXPECT_GT(std::stoul(phase[0].at("data-samples")), 0u);
  EXPECT_EQ(std::stoul(phase[0].at("data-final-setting"), nullptr, 16),
            board.PeekMc(0x190, 1) & 0x7F);
  EXPECT_NE(load.dom.find("id=\"phase-mid\""), std::string::npos);
}

// At 533 MT/s (a 533 MT/s bus) the group delays come straight from the delay table, one DIMM per
// channel: the report shows exactly those settings and flags for both channels, which tells
// apart the other-channel registers groups 4 to 11 are packed into.
TEST(BootHtmlReport, GroupDelaysAt533AreTheTableSettings) {
  REQUIRE_CHROMIUM(chromium);
  sim::BoardSetup setup = sim::DefaultBoardSetup();
  setup.clockSelect.busRateIndex = 1;
  sim::Board board;
  sim::InstallDevices(board, setup);
  sim::BootRecords records;
  ASSERT_EQ(sim::RunBoot(board, records).outcome, sim::Outcome::kReturned);
  ASSERT_EQ(records.config.memFreq, 1);
  ASSERT_EQ(records.config.singleDimmMode, 1);
  const auto dir = test::TempDir("html_groups");
  const auto file = dir / "boot.html";
  std::ofstream(file) << tools::BootHtmlReport(board, records, {});
  const test::PageLoad load = test::LoadReport(*chromium, file, dir);

  struct Expected {
    int select[12], coarse[12], fine[12], flags[12];
  };
  // clang-format off
  const Expected table[2] = {
      {{0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0},
       {14, 7, 7, 2, 2, 0, 0, 0, 10, 0, 0, 0},
       {2, 0, 0, 2, 7, 0, 0, 0, 7, 0, 0, 0},
       {0x10, 0, 0, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0}},
      {{0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0},
       {14, 6, 6, 1, 1, 0, 0, 0, 10, 0, 0, 0},
       {5, 0, 0, 7, 7, 0, 0, 0, 2, 0, 0, 0},
       {0x10, 0, 0, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0}},
  };
  // clang-format on
  const auto cells = test::ElementsWith(load.dom, "data-group");
  ASSERT_EQ(cells.size(), 24u);
  for (const auto& cell : cells) {
    const int ch = std::stoi(cell.at("data-channel")), g = std::stoi(cell.at("data-group"));
    const Expected& e = table[ch];
    SCOPED_TRACE(testing::Message() << "channel " << ch << " group " << g);
    EXPECT_EQ(std::stoi(cell.at("data-select")), e.select[g]);
    EXPECT_EQ(std::stoi(cell.at("data-coarse")), e.coarse[g]);
    EXPECT_EQ(std::stoi(cell.at("data-fine")), e.fine[g]);
    EXPECT_EQ(std::stoi(cell.at("data-in-window")), e.flags[g] >> 4);
    EXPECT_EQ(std::stoi(cell.at("data-after-ref")), e.flags[g] & 0xF);
  }
  // No phase detection runs at 533 MT/s.
  const auto phase = test::ElementsWith(load.dom, "data-final-setting");
  ASSERT_EQ(phase.size(), 1u);
  EXPECT_EQ(phase[0].at("data-samples"), "0");
}

// The accesses-per-code table runs in three columns: a row (a step's name wraps over several
// lines) must stay whole in one column, not start at the foot of one and end at the top of the
// next. The browser counts the pieces each row was laid out in.
TEST(BootHtmlReport, AccessTableRowsStayWholeInTheirColumn) {
  REQUIRE_CHROMIUM(chromium);
  const auto dir = test::TempDir("html_columns");
  const std::string udimm = kSpdDir + "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex";
  for (const std::string& args :
       {std::string(), " --slot 0=" + kDualRank2G + " --slot 2=" + udimm}) {
    SCOPED_TRACE(args);
    const auto report = dir / "boot.html";
    test::RunTool("run --report " + report.string() + args);
    std::string html = test::Slurp(report);
    const size_t end = html.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    html.insert(end,
                "<p id=\"split-rows\"></p><script>document.getElementById('split-rows')"
                ".textContent = [...document.querySelectorAll('.cols tr')]"
                ".filter(r => r.getClientRects().length > 1).length;</script>");
    const auto probed = dir / "probed.html";
    std::ofstream(probed) << html;
    const test::PageLoad load = test::LoadPage(*chromium, probed, dir);
    EXPECT_EQ(test::TextOfId(load.dom, "split-rows"), "0");
  }
}

}  // namespace
