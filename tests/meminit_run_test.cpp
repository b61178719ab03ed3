// `meminit run` as scripts use it: exit status, the --json and --trace formats, state chaining.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>

#include "sim/harness.h"
#include "sim/setup.h"
#include "sim/spd_builder.h"
#include "tool_runner.h"
#include "tools/decode/stop_cause.h"

namespace {

// `run --json - ARGS` parsed, checked to end with `status` (null when it does not).
nlohmann::json RunJson(const std::string& args, int status) {
  // `--json -` sends the JSON to standard output, so `run.out` holds nothing else to parse, and
  // what the tool says on stderr goes into the failure message.
  const test::ToolRun run = test::RunTool("run --json - " + args);
  EXPECT_EQ(run.status, status) << args << "\n" << run.err;
  // A wrong status is only recorded by the EXPECT above and does not stop the test, so null is
  // handed back and callers assert on it before indexing. With the right status, output that is
  // not JSON makes `parse` throw, which fails the test too.
  return run.status == status ? nlohmann::json::parse(run.out) : nlohmann::json();
}

// Whatever the outcome, --json holds fatal_code, reset_value and hang_at (null where they do not
// apply), and `chosen` and the summary show only what the module got to choose: a boot that ended
// early leaves zeros in the configuration record, which are no data rate or timing.
TEST(MeminitRun, OnlyChosenValuesAreShown) {
  const auto dir = test::TempDir("chosen");
  const std::string module = test::SpdDumpFile(dir, "module.bin");
  const std::string noTrp =
      test::SpdDumpFile(dir, "trp0.bin", [](sim::SpdFields& f) { f.trp = 0; });
  // The three flags follow the order in which the module makes its choices: rate, then timings,
  // then channel sizes. A row with a later flag set has the earlier ones set as well.
  struct Case {
    const char* what;
    std::string args;
    int status;
    // These are json values, not integers, so that one column can hold null, a number such as 0xEB
    // or a register name such as "STATUS", and be compared directly with the tool's output.
    nlohmann::json fatal, reset, hang;
    bool rate, timings, channels;
  };
  // The "no memory" row relies on `--slot 1=` leaving the unnamed slots empty: the one module
  // given sits in slot 1, and 0x10 in HB+0xE9 masks that slot. The two fatal rows differ in how
  // far the boot got: a tRP of 0 stops it once the rate is known but before the timings, while the
  // 4096 MiB window stops it when the rate, timings and channel sizes are all chosen.
  const Case cases[] = {
      {"returned", "", 0, nullptr, nullptr, nullptr, true, true, true},
      {"injected reset", "--reset-at 100", 4, nullptr, nullptr, nullptr, false, false, false},
      {"hang", "--set HB+0xE8=0 --set MEM+0xFED40000=0", 6, nullptr, nullptr, "STATUS", false,
       false, false},
      {"no memory", "--slot 1=" + module + " --set HB+0xE9=0x10", 3, nullptr, nullptr, nullptr,
       false, false, false},
      {"fatal in timing derivation", "--slot 0=" + noTrp, 2, 0xEB, nullptr, nullptr, true, false,
       false},
      {"fatal in the address map", "--param pciHoleMb=4096", 2, 0xEA, nullptr, nullptr, true, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const nlohmann::json j = RunJson(c.args, c.status);
    ASSERT_FALSE(j.is_null());
    // Presence is tested apart from the value, because a missing key and a null one are different
    // results. `j` is const, and the const `operator[]` of nlohmann::json requires that the key
    // exists.
    for (const char* key : {"fatal_code", "reset_value", "hang_at"}) {
      EXPECT_TRUE(j.contains(key)) << key;
    }
    EXPECT_EQ(j["fatal_code"], c.fatal);
    EXPECT_EQ(j["reset_value"], c.reset);
    EXPECT_EQ(j["hang_at"], c.hang);
    EXPECT_EQ(!j["chosen"].is_null(), c.rate);
    // The same arguments are run a second time without --json, so the text summary is held to the
    // same three flags as the JSON.
    const std::string summary = test::RunTool("run " + c.args).out;
    EXPECT_EQ(summary.find(" MT/s") != std::string::npos, c.rate) << summary;
    EXPECT_EQ(summary.find("tWR ") != std::string::npos, c.timings) << summary;
    // One missing part is enough for the words "not chosen". The tRP row therefore expects them
    // although its data rate is printed.
    EXPECT_EQ(summary.find("not chosen") != std::string::npos, !c.channels) << summary;
    // With no rate, `chosen` is null and has no members to index.
    if (!c.rate) continue;
    const nlohmann::json& chosen = j["chosen"];
    // The built-in modules run at 667 MT/s, a clock of 3.0 ns. The nanoseconds expected below are
    // clocks times that period: 5 x 3.0 = 15.0 and 43 x 3.0 = 129.0.
    EXPECT_EQ(chosen["data_rate_mts"], 667);
    EXPECT_EQ(chosen["bus_rate_mts"], 1066);
    EXPECT_EQ(chosen["cas_latency"], 5);
    EXPECT_EQ(!chosen["timings"].is_null(), c.timings);
    EXPECT_EQ(!chosen["channel_mb"].is_null(), c.channels);
    if (c.timings) {
      // A braced list of pairs that each start with a string becomes a JSON object, so this
      // compares the whole entry and an additional key would fail it. The {1024, 1024} further
      // down has no strings and becomes an array.
      EXPECT_EQ(chosen["timings"]["trcd"], nlohmann::json({{"clocks", 5}, {"ns", 15.0}}));
      EXPECT_EQ(chosen["timings"]["trfc"], nlohmann::json({{"clocks", 43}, {"ns", 129.0}}));
    }
    if (c.channels) {
      EXPECT_EQ(chosen["channel_mb"], nlohmann::json({1024, 1024}));
    }
  }
}

// `chosen` reports the choice as `spd check --json` does: same keys, same values, for the same
// modules.
TEST(MeminitRun, ChosenMatchesSpdCheck) {
  const auto dir = test::TempDir("chosen_check");
  // In SPD notation the cycle times 0x25, 0x30 and 0x3D are 2.5, 3.0 and 3.75 ns, the high digit
  // being whole nanoseconds and a low digit of D meaning .75. 0x70 sets bits 4 to 6, for CAS
  // latencies 4, 5 and 6. The shortest cycle, 2.5 ns, is what gives 800 MT/s, with two transfers
  // in each clock.
  const std::string fast = test::SpdDumpFile(dir, "800.bin", [](sim::SpdFields& f) {
    f.casLatencies = 0x70;
    f.tck[0] = 0x25, f.tck[1] = 0x30, f.tck[2] = 0x3D;
    f.tac[0] = 0x40, f.tac[1] = 0x45, f.tac[2] = 0x50;
    f.ranks = 2;
  });
  const test::ToolRun run = test::RunTool("run --set MC+0xC00=0x2 --json - --slot 1=" + fast);
  ASSERT_EQ(run.status, 0) << run.err;
  // `spd check` takes its modules by position, so "empty" stands for slot 0 and puts the file in
  // slot 1, where `--slot 1=` puts it for `run`. The MC+0xC00 preset has to be the same in both
  // commands for the choices to be comparable.
  const test::ToolRun check = test::RunTool("spd check --set MC+0xC00=0x2 --json empty " + fast);
  ASSERT_EQ(check.status, 0) << check.err;
  const nlohmann::json chosen = nlohmann::json::parse(run.out)["chosen"];
  const nlohmann::json accepted = nlohmann::json::parse(check.out);
  EXPECT_EQ(chosen["data_rate_mts"], 800);
  EXPECT_EQ(chosen["clock_ns"], 2.5);
  // Slot 1 belongs to channel 0, so the only module present gives that channel its full size and
  // leaves channel 1 with 0.
  EXPECT_EQ(chosen["channel_mb"], nlohmann::json({2048, 0}));
  // The loop goes by the keys of `chosen`; `spd check` also reports its verdict, which has no
  // counterpart there.
  for (const auto& [key, value] : chosen.items()) {
    if (key == "channel_mb") continue;  // placed after discovery, which is all spd check runs
    EXPECT_EQ(accepted[key], value) << key;
  }
}

// 0xEA serves three refusals of the caller's address-map parameters; the run names the one the
// module made.
TEST(MeminitRun, AddressMapStopNamesItsCause) {
  struct Case {
    // The text after the first `--param `, which the test puts in front. A row with several
    // parameters therefore repeats `--param` inside the string.
    std::string params;
    const char* check;
  };
  // The last two rows pass the limits on the single values and are stopped by what remains. 4096 -
  // 4088 leaves 8 MiB, which cut down to whole 64 MiB blocks is 0, and 0 is not above 0 + 0. 4096
  // - 4090 leaves 6 MiB, again cut to 0, with reserves of 4 + 2 that are each within 8 MiB.
  const Case cases[] = {
      {"pciHoleMb=4096", "the device window of 4096 MiB (pciHoleMb) leaves no memory below 4 GiB"},
      {"pciHoleMb=512 --param upperReserveMb=9",
       "the caller's upper reserve of 9 MiB is above 8 MiB"},
      {"pciHoleMb=512 --param lowerReserveMb=12",
       "the caller's lower reserve of 12 MiB is above 8 MiB"},
      {"pciHoleMb=4088",
       "the device window of 4088 MiB leaves 0 MiB of low memory (cut to 64 MiB blocks for the "
       "remap), not above the two reserves (0 + 0 MiB)"},
      {"pciHoleMb=4090 --param upperReserveMb=4 --param lowerReserveMb=2",
       "the device window of 4090 MiB leaves 0 MiB of low memory (cut to 64 MiB blocks for the "
       "remap), not above the two reserves (4 + 2 MiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const nlohmann::json j = RunJson("--param " + c.params, 2);
    ASSERT_FALSE(j.is_null());
    EXPECT_EQ(j["fatal_code"], 0xEA);
    EXPECT_EQ(j["failed_check"], c.check);
    EXPECT_EQ(j["failed_slot"], nullptr);
    const test::ToolRun text = test::RunTool("run --param " + c.params);
    // The newline on either side makes the match a whole line, so text added before or after the
    // cause would fail it.
    EXPECT_NE(text.out.find(std::string("\nfailed: ") + c.check + "\n"), std::string::npos)
        << text.out;
  }
}

// A stop in discovery names the slot, the file given for it and the check, in the words of
// `spd check` for the same modules.
TEST(MeminitRun, DiscoveryStopNamesTheSlotAndTheCheck) {
  const auto dir = test::TempDir("failed_slot");
  const std::string good = test::SpdDumpFile(dir, "good.bin");
  const std::string ecc =
      test::SpdDumpFile(dir, "ecc.bin", [](sim::SpdFields& f) { f.configType = 0x02; });
  const std::string ddr1 =
      test::SpdDumpFile(dir, "ddr1.bin", [](sim::SpdFields& f) { f.memoryType = 7; });
  const std::string noTrp =
      test::SpdDumpFile(dir, "trp0.bin", [](sim::SpdFields& f) { f.trp = 0; });
  const std::string noCode =
      test::SpdDumpFile(dir, "rows12.bin", [](sim::SpdFields& f) { f.rows = 12; });
  // This module is refused for its place, not for itself: the row that uses it puts it beside a
  // good module, and the expected complaint is about the population code of the pair.
  const std::string x16 = test::SpdDumpFile(dir, "x16dual.bin", [](sim::SpdFields& f) {
    f.deviceWidth = 16;
    f.ranks = 2;
    f.rows = 13;
  });
  struct Case {
    const char* what;
    std::vector<std::string> slots;  // "empty" for an empty slot
    int status;
    int slot;           // -1: none at fault
    const char* check;  // part of the check's words
  };
  const Case cases[] = {
      {"ECC module in slot 2", {good, "empty", ecc}, 2, 2, "data ECC"},
      {"DDR1 module in slot 1", {good, ddr1}, 2, 1, "not DDR2"},
      {"tRP byte of 0 in slot 3", {good, "empty", "empty", noTrp}, 2, 3, "tRP"},
      {"no geometry code", {"empty", noCode}, 5, 1, "no geometry code"},
      {"dual-rank x16 in a second slot", {good, x16}, 2, 1, "population code"},
      {"no module answered", {"empty", good}, 3, -1, "no module answered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two commands name slots differently. For {good, "empty", ecc}, `args` becomes ` --slot
    // 0=good --slot 2=ecc`, with the empty slot left out, while `checkArgs` becomes ` good empty
    // ecc`, where the placeholder is needed to keep the third file in slot 2.
    std::string args, checkArgs;
    for (size_t d = 0; d < c.slots.size(); ++d) {
      if (c.slots[d] != "empty") args += " --slot " + std::to_string(d) + "=" + c.slots[d];
      checkArgs += " " + c.slots[d];
    }
    // The last case masks slot 1, so that nothing answers.
    if (c.status == 3) args += " --set HB+0xE9=0x10", checkArgs = " --set HB+0xE9=0x10" + checkArgs;
    const nlohmann::json j = RunJson(args, c.status);
    ASSERT_FALSE(j.is_null());
    // Both arms are wrapped in json because the two branches of `?:` need a common type, and
    // nullptr and int have none.
    EXPECT_EQ(j["failed_slot"], c.slot < 0 ? nlohmann::json(nullptr) : nlohmann::json(c.slot));
    ASSERT_TRUE(j["failed_check"].is_string());
    const std::string check = j["failed_check"];
    EXPECT_NE(check.find(c.check), std::string::npos) << check;
    // The exit status of `spd check` is not looked at here; only its JSON matters. Its `check`
    // must equal the run's text in full, whereas the row holds just a recognisable part of it.
    const nlohmann::json verdict =
        nlohmann::json::parse(test::RunTool("spd check --json" + checkArgs).out);
    EXPECT_EQ(verdict["check"], check);
    EXPECT_EQ(verdict["slot"], j["failed_slot"]);
    const std::string summary = test::RunTool("run" + args).out;
    const std::string named = c.slot < 0 ? "failed: " + check
                                         : "failed: slot " + std::to_string(c.slot) + " (" +
                                               c.slots[static_cast<size_t>(c.slot)] + "): " + check;
    EXPECT_NE(summary.find(named), std::string::npos) << summary;
  }
  // A boot that returned failed no check.
  const nlohmann::json j = nlohmann::json::parse(test::RunTool("run --json -").out);
  EXPECT_EQ(j["failed_slot"], nullptr);
  EXPECT_EQ(j["failed_check"], nullptr);
}

TEST(MeminitRun, TraceLinesFollowTheFormat) {
  const auto dir = test::TempDir("trace");
  const std::string trace = (dir / "boot.trace").string();
  ASSERT_EQ(test::RunTool("run --trace " + trace).status, 0);
  std::ifstream in(trace);
  // Ports have four hex digits and memory addresses eight, in lower case. The value may have two,
  // four or eight digits here, since the pattern does not tie them to the width; the count below
  // does that. A note is optional and follows two spaces and a `#`.
  const std::regex access(
      "(io [rw](8|16|32) 0x[0-9a-f]{4}|mem [rw](8|16|32) 0x[0-9a-f]{8}) "
      "0x([0-9a-f]{2}|[0-9a-f]{4}|[0-9a-f]{8})(  # .+)?");
  std::string line;
  int accesses = 0;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) continue;
    // This has to be an ASSERT: the parsing below relies on the line's shape, and `std::stoul`
    // throws where it finds no number.
    ASSERT_TRUE(std::regex_match(line, access)) << line;
    // The value has as many digits as the access is wide.
    const size_t width = std::stoul(line.substr(line.find(' ') + 2));
    const size_t value = line.find(" 0x", line.find(" 0x") + 1) + 3;
    const size_t end = line.find(' ', value);
    EXPECT_EQ((end == std::string::npos ? line.size() : end) - value, width / 4) << line;
    ++accesses;
  }
  // Without a lower bound, a trace that is empty or could not be opened would pass, as the loop
  // would have nothing to check.
  EXPECT_GT(accesses, 10);
}

// The write to the reset port is an access like any other: its trace line comes first, then the
// event line, and the trace holds as many access lines as the boot made accesses.
TEST(MeminitRun, ResetWriteIsATraceLine) {
  const auto dir = test::TempDir("reset_trace");
  const std::string trace = (dir / "boot.trace").string();
  struct Case {
    const char* what;
    std::string args;
    const char* event;
  };
  const Case cases[] = {
      {"interrupted earlier run: full reset", "--set D31F0+0xA2=0x80",
       "# reset: 0x0e written to port 0xcf9"},
      {"the same reset let by", "--set D31F0+0xA2=0x80 --ignore-resets",
       "# reset: 0x0e written to port 0xcf9 (ignored)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both rows write to the same path, so the count at the end also depends on each run starting
    // its trace anew.
    const test::ToolRun run = test::RunTool("run --json - --trace " + trace + " " + c.args);
    const nlohmann::json j = nlohmann::json::parse(run.out);
    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto event = std::find(lines.begin(), lines.end(), c.event);
    // Both bounds are asserted before `event - 1` is read: the event line must have been found,
    // and it must have a line before it.
    ASSERT_NE(event, lines.end());
    ASSERT_NE(event, lines.begin());
    EXPECT_EQ(*(event - 1), "io w8 0x0cf9 0x0e  # reset control");
    const auto accesses = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("#", 0) != 0;
    });
    // Lines that do not start with `#` are taken as accesses. Their number must equal the total
    // the run reports, which shows that the reset write is counted once and not left out.
    EXPECT_EQ(accesses, j["accesses"].get<long>());
  }
}

// A reset injected with --reset-at is said to be one: the module wrote nothing to the reset
// port. One beyond the boot's last access never happens, which the run says.
TEST(MeminitRun, InjectedResetSaysSo) {
  struct Case {
    const char* what;
    std::string args;
    int status;
    nlohmann::json resetValue, injectedAt;
    const char* summary;
    bool warned;
    const char* slot2;  // slot 2's status and reason: a reset before its read is no silent EEPROM
  };
  const char* unread = "not read: the boot ended before its EEPROM was read";
  // In the fourth row the module resets by itself before access 500 is reached, so `reset_value`
  // is set, `reset_injected_at` stays null and the warning is due, just as when the boot returns
  // first. The last row still returns 0 because masking slot 2 leaves the built-in module in slot
  // 0.
  const Case cases[] = {
      {"injected", "--reset-at 100", 4, nullptr, 100,
       "outcome: reset (reset injected before access 100)", false, unread},
      {"injected in the middle of slot 2's read", "--reset-at 500", 4, nullptr, 500,
       "outcome: reset (reset injected before access 500)", false, unread},
      {"the module's own reset", "--set D31F0+0xA2=0x80", 4, 0x0E, nullptr,
       "outcome: reset (0x0e written to port 0xcf9)", false, unread},
      {"the module's own reset before an injection point", "--set D31F0+0xA2=0x80 --reset-at 500",
       4, 0x0E, nullptr, "outcome: reset (0x0e written to port 0xcf9)", true, unread},
      {"beyond the last access", "--reset-at 99999", 0, nullptr, nullptr, "outcome: returned", true,
       "accepted"},
      {"slot 2 masked, so read and silent", "--set HB+0xE9=0x20", 0, nullptr, nullptr,
       "outcome: returned", false, "not read: HB+0xE9 = 0x20 masks the slot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // RunTool is called directly because RunJson does not hand back stderr, where the warning must
    // appear as well as in the JSON.
    const test::ToolRun json = test::RunTool("run --json - " + c.args);
    ASSERT_EQ(json.status, c.status) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out);  // stderr is checked below
    EXPECT_EQ(j["reset_value"], c.resetValue);
    ASSERT_TRUE(j.contains("reset_injected_at"));
    EXPECT_EQ(j["reset_injected_at"], c.injectedAt);
    const bool warned = std::any_of(j["warnings"].begin(), j["warnings"].end(), [](const auto& w) {
      return w.template get<std::string>().find("no reset was injected") != std::string::npos;
    });
    EXPECT_EQ(warned, c.warned) << j["warnings"];
    EXPECT_EQ(json.err.find("no reset was injected") != std::string::npos, c.warned) << json.err;
    const test::ToolRun text = test::RunTool("run " + c.args);
    EXPECT_NE(text.out.find(std::string(c.summary) + "\n"), std::string::npos) << text.out;
    const nlohmann::json& slot2 = j["slots"][2];
    // Status and reason are joined as the text summary prints them, for example `not read: HB+0xE9
    // = 0x20 masks the slot`. A null reason leaves the bare status, `accepted`.
    const std::string reason =
        slot2["reason"].is_null() ? "" : ": " + slot2["reason"].get<std::string>();
    EXPECT_EQ(slot2["status"].get<std::string>() + reason, c.slot2);
    const size_t line = text.out.find("slot 2: the built-in module: ");
    ASSERT_NE(line, std::string::npos) << text.out;
    // The slot's line is cut out up to its newline before its ending is compared, so a matching
    // text on some other line cannot satisfy the check.
    const std::string slotLine = text.out.substr(line, text.out.find('\n', line) - line);
    EXPECT_TRUE(slotLine.ends_with(std::string(": ") + c.slot2)) << slotLine;
  }
}

// True if `part` occurs inside at least one string of the list, and false for an empty list. An
// element that is not a string makes `get` throw. `item` is `auto`, so its type is dependent and
// the `template` keyword is needed for the call to parse.
bool Contains(const nlohmann::json& list, const std::string& part) {
  return std::any_of(list.begin(), list.end(), [&](const auto& item) {
    return item.template get<std::string>().find(part) != std::string::npos;
  });
}

// What the module did without an error is said in words: caller reserves it ignored, a map left
// provisional by a stop in the address-map step, a resume with no image, why it reset the board,
// and a resume onto modules the saved image was not written for.
TEST(MeminitRun, WhatTheModuleDidIsSaidInWords) {
  const auto dir = test::TempDir("said");
  const std::string state = (dir / "board.state").string();
  const std::string other =
      test::SpdDumpFile(dir, "other.bin", [](sim::SpdFields& f) { f.ranks = 2; });
  // The resume rows below start from this file, so it must exist before the loop, and a failure
  // here ends the test.
  ASSERT_EQ(test::RunTool("run --state " + state).status, 0);  // the built-in board's image
  const char* ignored = "is ignored while pciHoleMb is 0";
  const char* mismatch = "the saved image does not match the modules in the slots";
  struct Case {
    const char* what;
    std::string args;
    int status;
    // The two texts above are searched for in every row, so nullptr is a check too: that row must
    // show neither of them.
    const char* warning;      // a part of one warning, nullptr for none of the two above
    nlohmann::json mapFinal;  // address_map.final
    const char* failed;       // a part of failed_check, nullptr for none
    nlohmann::json resetWhy;  // a part of reset_reason, null for none
    const char* text;         // a part of the text summary
  };
  const Case cases[] = {
      {"reserves without a window", "--param upperReserveMb=4", 0,
       "--param upperReserveMb=4 is ignored while pciHoleMb is 0: the module then uses its "
       "default map",
       true, nullptr, nullptr, "warning: --param upperReserveMb=4 is ignored"},
      {"lower reserve of 0 without a window", "--param lowerReserveMb=0", 0,
       "--param lowerReserveMb=0 is ignored while pciHoleMb is 0", true, nullptr, nullptr,
       "is ignored while"},
      {"reserves with a window", "--param pciHoleMb=512 --param upperReserveMb=4", 0, nullptr, true,
       nullptr, nullptr, "address map: "},
      {"stop at 0xEA leaves the provisional map", "--param pciHoleMb=512 --param upperReserveMb=9",
       2, nullptr, false, "above 8 MiB", nullptr, "address map (provisional: "},
      {"resume without --state", "--boot-mode 1", 2, nullptr, false,
       "a resume without a saved configuration: CMOS holds no saved configuration image", nullptr,
       "failed: a resume without a saved configuration"},
      {"resume of a CMOS image no cold boot saves", "--boot-mode 1 --set CMOS+0x87=0x11", 2,
       nullptr, false, "names data-rate index 0, which no cold boot saves", nullptr,
       "which no cold boot saves"},
      {"interrupted earlier boot", "--set D31F0+0xA2=0x80", 4, nullptr, false, nullptr,
       "an earlier boot did not finish: D31F0+0xA2 held the in-progress mark",
       "\nreset: an earlier boot did not finish"},
      {"resume onto the modules of the image", "--boot-mode 1 --state " + state, 0, nullptr, true,
       nullptr, nullptr, "outcome: returned"},
      {"resume onto other modules",
       "--boot-mode 1 --state " + state + " --slot 0=" + other + " --slot 2=" + other, 0, mismatch,
       true, nullptr, nullptr, mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case from the state the first boot saved: a resume returning leaves it as it was.
    const nlohmann::json j = RunJson(c.args, c.status);
    ASSERT_FALSE(j.is_null());
    // The expected value is worked out from the row: true only if its warning contains the
    // `ignored` text. The null test comes first because a std::string must not be built from a
    // null pointer.
    EXPECT_EQ(Contains(j["warnings"], ignored),
              c.warning && std::string(c.warning).find(ignored) != std::string::npos)
        << j["warnings"];
    EXPECT_EQ(Contains(j["warnings"], mismatch), c.warning && std::string(c.warning) == mismatch)
        << j["warnings"];
    if (c.warning) {
      EXPECT_TRUE(Contains(j["warnings"], c.warning)) << j["warnings"];
    }
    EXPECT_EQ(j["address_map"]["final"], c.mapFinal);
    if (c.failed) {
      ASSERT_TRUE(j["failed_check"].is_string()) << j["failed_check"];
      EXPECT_NE(j["failed_check"].get<std::string>().find(c.failed), std::string::npos)
          << j["failed_check"];
    }
    ASSERT_TRUE(j.contains("reset_reason"));
    if (c.resetWhy.is_null()) {
      EXPECT_EQ(j["reset_reason"], nullptr);
    } else {
      ASSERT_TRUE(j["reset_reason"].is_string());
      EXPECT_NE(j["reset_reason"].get<std::string>().find(c.resetWhy.get<std::string>()),
                std::string::npos)
          << j["reset_reason"];
    }
    const test::ToolRun text = test::RunTool("run " + c.args);
    EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
  }
  // `--report -` writes the report to standard output. The arguments are those of the row that
  // stops at 0xEA, so the report must mark its map as provisional as the text summary does.
  const std::string report =
      test::RunTool("run --report - --param pciHoleMb=512 --param upperReserveMb=9").out;
  EXPECT_NE(report.find("id=\"map-provisional\">Provisional map"), std::string::npos);
  EXPECT_NE(test::RunTool("run --help").out.find("The reserves count only with pciHoleMb not 0"),
            std::string::npos);
}

// Each reset the module writes names its cause, and one --reset-at injects says so.
TEST(MeminitRun, ResetReasonNamesTheModulesCause) {
  // These boots run in the test process and not through the tool, because `tools::ResetReason`
  // takes the board as the boot left it. The board is held by pointer, so a Boot can be returned
  // and stored in a case without the board itself being moved or copied.
  struct Boot {
    std::unique_ptr<sim::Board> board = std::make_unique<sim::Board>();
    sim::RunResult run;
  };
  // Devices are installed first, then the kept state is loaded, then the presets are applied, and
  // the boot runs last. A `resetAt` of -1 injects no reset.
  auto boot = [](const sim::BoardSetup& setup, const sim::KeptState& kept, int64_t resetAt) {
    Boot b;
    sim::InstallDevices(*b.board, setup);
    b.board->LoadKept(kept);
    b.board->ApplyPresets(setup.presets);
    b.board->SetResetAt(resetAt);
    sim::BootRecords records;
    b.run = sim::RunBoot(*b.board, records);
    return b;
  };
  sim::BoardSetup revision0 = sim::DefaultBoardSetup();
  revision0.presets.push_back({sim::Space::kMem, HB(0x08), 1, 0});
  // This completed cold boot supplies the state for the warm-start row, which is why it must have
  // returned. `SaveKeptAfter(0x06)` then takes what the board keeps across a reset by that value.
  const Boot cold = boot(revision0, {}, -1);
  ASSERT_EQ(cold.run.outcome, sim::Outcome::kReturned);
  sim::BoardSetup interrupted = sim::DefaultBoardSetup();
  interrupted.presets.push_back({sim::Space::kMem, D31F0(0xA2), 1, 0x80});
  struct Case {
    const char* what;
    Boot boot;
    const char* reason;
  };
  const Case cases[] = {
      {"interrupted earlier boot", boot(interrupted, {}, -1),
       "an earlier boot did not finish: D31F0+0xA2 held the in-progress mark"},
      {"warm start on a revision-0 host bridge",
       boot(revision0, cold.board->SaveKeptAfter(0x06), -1),
       "the warm-start reset: a revision-0 host bridge (HB+0x08 = 0) needs one warm reset"},
      {"injected", boot(sim::DefaultBoardSetup(), {}, 100),
       "a reset injected by --reset-at before access 100"},
      {"returned", boot(sim::DefaultBoardSetup(), {}, -1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reason = tools::ResetReason(*c.boot.board, c.boot.run);
    // Only the start of the reason is compared, so it may go on with more detail. For the row with
    // an empty text this comparison holds whatever the reason is; the next check is the one that
    // requires an empty reason when the outcome is not a reset.
    EXPECT_EQ(reason.substr(0, std::string(c.reason).size()), c.reason) << reason;
    EXPECT_EQ(reason.empty(), c.boot.run.outcome != sim::Outcome::kReset);
  }
}

TEST(MeminitRun, StateChainsAResetIntoTheNextBoot) {
  const auto dir = test::TempDir("state");
  const std::string state = (dir / "board.state").string();
  // An interrupted earlier run: the next boot resets first, and the boot after that completes.
  const test::ToolRun first = test::RunTool("run --state " + state + " --set D31F0+0xA2=0x80");
  EXPECT_EQ(first.status, 4) << first.err;
  // The preset is not repeated, so this boot sees only what the first one left in the state file.
  // Returning 0 shows that the file was written although the first boot ended in a reset, and that
  // the in-progress mark did not cause a second one.
  EXPECT_EQ(test::RunTool("run --state " + state).status, 0);
}

TEST(MeminitRun, BadInputIsRefusedWithItsExitStatus) {
  const auto dir = test::TempDir("badinput");
  // Binary mode keeps the bytes as given on platforms that translate line ends. The stream is a
  // temporary, so it is flushed and closed at the end of its statement, before the path is handed
  // to the tool.
  auto file = [&dir](const std::string& name, const std::string& contents) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  };
  std::string garbage;
  // A fixed pattern keeps the test repeatable. 37 is odd, so the first 256 steps give each byte
  // value once, NUL and newline included: 0x0B, 0x30, 0x55 and so on.
  for (int i = 0; i < 300; ++i) garbage += static_cast<char>((i * 37 + 11) & 0xFF);
  const std::string big = file("big.bin", std::string(2 << 20, '\x01'));
  const std::string junk = file("junk.bin", garbage);
  const std::string shortDump = file("short.txt", "00: 80 08 08 0e 0a 60 40 00\n");
  const std::string truncated = file("truncated.state", "{\"format\":\"meminit-state\",\"ver");
  const std::string binaryState = file("binary.state", garbage);
  struct Case {
    std::string args;
    int status;
  };
  // The statuses are those of sysexits.h: 64 for a wrong command line, 65 for bad data, 66 for
  // input that cannot be read, 73 for output that cannot be created. Several rows sit one past a
  // limit: boot mode 256, a CMOS byte of 0x100, a reserve of 65536, slot 4. The same folder gives
  // 66 as a module file but 73 as the state file or JSON target.
  const Case cases[] = {
      {"run --set NOPE+0x1=2", 64},
      {"run --set MC+0x1000=2", 64},
      {"run --set MC+0xC00", 64},
      {"run --set MC+0xC00=0x1FFFFFFFF", 64},
      {"run --set CMOS+0x85=0x100", 64},
      {"run --boot-mode 256", 64},
      {"run --boot-mode -1", 64},
      {"run --param pciHoleMb=x", 64},
      {"run --param upperReserveMb=65536", 64},
      {"run --param bogus=1", 64},
      {"run --reset-at many", 64},
      {"run --slot 4=/dev/null", 64},
      {"run --slot 0", 64},
      {"run --slot 0=/nonexistent/file", 66},
      {"run --slot 0=" + dir.string(), 66},
      {"run --slot 0=" + big, 65},
      {"run --slot 0=" + junk, 65},
      {"run --slot 0=" + shortDump, 65},
      {"run --state " + dir.string(), 73},  // a folder where the state is written back
      {"run --state " + truncated, 65},
      {"run --state " + binaryState, 65},
      {"run --json " + dir.string(), 73},
      {"run --trace /nonexistent/dir/trace", 73},
      {"run --frobnicate", 64},
      {"check-resets --every 0", 64},
      {"spd decode /nonexistent/file", 66},
      {"spd decode " + junk, 65},
      {"trace diff /nonexistent/a /nonexistent/b", 66},
      {"frobnicate", 64},
      {"", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::ToolRun run = test::RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // The empty command line is checked for its status only. In the other rows the refusal must be
    // a single line on stderr that names the tool.
    if (!c.args.empty()) {
      EXPECT_NE(run.err.find("meminit"), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
}

TEST(MeminitRun, CorruptStateFileIsRefusedAndLeftAlone) {
  const auto dir = test::TempDir("badstate");
  // This is well-formed JSON, so the refusal has to come from what the file holds and not from a
  // parse error. The braces around the stream below close the file before the tool opens it.
  const std::string state = (dir / "board.state").string();
  { std::ofstream(state) << "{\"format\":\"meminit-state\",\"version\":1,\"cmos\":\"zz\"}"; }
  const test::ToolRun run = test::RunTool("run --state " + state);
  EXPECT_EQ(run.status, 65);
  std::ifstream in(state);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(contents, "{\"format\":\"meminit-state\",\"version\":1,\"cmos\":\"zz\"}");
}

}  // namespace
