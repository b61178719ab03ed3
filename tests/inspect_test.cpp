// `meminit inspect`: the dumps of a boot decode to what `run --json` says about that boot, and
// values the tables do not hold are shown as such.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/registers.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "spd_test_support.h"
#include "test_support.h"
#include "tool_runner.h"
#include "tools/decode/boot_report.h"
#include "tools/decode/catalogue_lookup.h"
#include "tools/decode/compare.h"
#include "tools/decode/inspect_view.h"
#include "tools/formats/register_dump.h"

namespace {

using Json = nlohmann::ordered_json;

// Boots simulated boards, takes their registers and checks what the inspect decoder, and the
// comparison with a boot of given DIMMs, make of them. BootOf turns a case into a finished board;
// the registers then reach the decoder directly in memory, through the files of InspectOfDumps, or
// through the command-line tool. Tests that try many changes start each one from a fresh copy of
// the booted registers, so changes do not add up. A Boot owns its board, so assigning a new Boot
// destroys the old board together with its registers and trace.
struct Boot {
  std::unique_ptr<sim::Board> board = std::make_unique<sim::Board>();
  sim::BootRecords records;
  sim::RunResult run;
};

// The defaults describe a cold boot with default parameters on bus-rate index 0 that is expected
// to return. Both lists of cases fill this struct by position, so a field added or moved here
// shifts their values. A key in notFromRegisters must come out of inspect as null; a key not
// listed must equal the value that run reports.
struct BootCase {
  const char* name;
  std::vector<std::pair<int, int>> modules;  // slot, speed grade
  uint8_t bus = 0;                           // MC+0xC00 bits 2:0
  MemoryInitParams params{};
  bool resume = false;  // a cold boot first, then a resume on what survived a full reset
  sim::Outcome outcome = sim::Outcome::kReturned;
  // Keys of `chosen` the registers cannot give for this boot (only the saved image has them).
  std::vector<std::string> notFromRegisters;
};

// Runs a single boot on a new board. The mode is written after the case's parameters are copied,
// so it overrides any boot mode they carry. The resume flag is not looked at here: BootOf decides
// that and passes the state to load, or null for a board that starts with nothing carried over.
Boot BootCaseOnce(const BootCase& c, const sim::KeptState* kept, uint8_t bootMode) {
  sim::BoardSetup setup;
  for (const auto& [slot, grade] : c.modules) setup.spd[slot] = test::ModuleOfGrade(grade);
  setup.clockSelect.busRateIndex = c.bus;
  Boot boot;
  sim::InstallDevices(*boot.board, setup);
  if (kept) boot.board->LoadKept(*kept);
  boot.records.params = c.params;
  boot.records.params.bootMode = bootMode;
  boot.run = sim::RunBoot(*boot.board, boot.records);
  return boot;
}

// What inspect makes of the boot's registers, through the dump files.
Json InspectOfDumps(const sim::Board& board, const std::string& name) {
  const std::filesystem::path dir = test::TempDir("inspect_" + name);
  tools::WriteRegisterDumps(dir.string(), tools::RegisterImageOf(board));
  // Reading into a new image means that a byte the writer drops or the reader misplaces shows up
  // as a difference in the decoded values, instead of being covered by the board's own registers.
  tools::RegisterImage regs;
  tools::LoadRegisterDump(tools::DumpKind::kHostBridge, (dir / "hb.txt").string(), regs);
  tools::LoadRegisterDump(tools::DumpKind::kMcWindow, (dir / "mc.txt").string(), regs);
  tools::LoadRegisterDump(tools::DumpKind::kD31f0, (dir / "d31f0.txt").string(), regs);
  tools::LoadRegisterDump(tools::DumpKind::kCmos, (dir / "cmos.txt").string(), regs);
  std::filesystem::remove_all(dir);
  return tools::InspectJson(tools::BuildInspectView(regs, {"hb", "mc", "d31f0", "cmos"}));
}

// Boots of one and two channels, each rate, a resume, a map above 4 GiB and a fatal stop.
std::vector<BootCase> BootCases() {
  // Four modules give 4096 MiB of DRAM, which cannot fit below 4 GiB beside a 768 MiB window. This
  // case therefore needs a remap, which the boots with fewer modules do not exercise.
  MemoryInitParams above4g{};
  above4g.pciHoleMb = 768;
  above4g.upperReserveMb = 8;
  above4g.lowerReserveMb = 1;
  // A reserve of 9 MiB is one above the 8 MiB limit, so the boot ends in a fatal stop with the
  // controller already set up but no valid saved image. That is why its entry below lists two keys
  // that inspect must show as null.
  MemoryInitParams badReserve{};
  badReserve.pciHoleMb = 512;
  badReserve.upperReserveMb = 9;
  const sim::Outcome ok = sim::Outcome::kReturned;
  return {
      {"two channels, DDR2-667 on a 1066 bus", {{0, 667}, {2, 667}}, 0, {}, false, ok, {}},
      {"one channel, slot 1, DDR2-800 on an 800 bus", {{1, 800}}, 2, {}, false, ok, {}},
      {"DDR2-800 on a 1066 bus, both slots of channel 0",
       {{0, 800}, {1, 800}},
       0,
       {},
       false,
       ok,
       {}},
      {"DDR2-533 on a 533 bus, two channels", {{0, 533}, {3, 533}}, 1, {}, false, ok, {}},
      {"resume of a DDR2-667 pair", {{0, 667}, {2, 667}}, 0, {}, true, ok, {}},
      {"four modules, 4 GiB with a 768 MiB window: remap above 4 GiB",
       {{0, 667}, {1, 667}, {2, 667}, {3, 667}},
       0,
       above4g,
       false,
       ok,
       {}},
      {"fatal stop: a reserve above 8 MiB",
       {{0, 667}, {2, 667}},
       0,
       badReserve,
       false,
       sim::Outcome::kFatal,
       {"slow_clock_ok", "fast_refresh"}},
  };
}

// The boot of a case: a cold boot, or a resume on what a cold boot left after a full reset.
Boot BootOf(const BootCase& c) {
  // Mode 0 is the cold boot and mode 1 the resume. If the cold boot of a resume case does not
  // return, its own result is handed back, and the caller's check of the outcome reports it.
  Boot boot = BootCaseOnce(c, nullptr, 0);
  if (c.resume && boot.run.outcome == sim::Outcome::kReturned) {
    // The kept state has to be taken before the next assignment, which destroys the board of the
    // cold boot. The resume then runs on a new board that has the same modules and bus rate and
    // starts with this state.
    const sim::KeptState kept = boot.board->SaveKeptAfter(0x0E);
    boot = BootCaseOnce(c, &kept, 1);
  }
  return boot;
}

// Two independent paths describe the same boot: BootJson works from the live board and the boot's
// records, InspectOfDumps from the register files alone. Equality therefore covers the dump
// writer, the dump reader and the decoder at once.
TEST(Inspect, DumpsOfABootDecodeToWhatRunJsonSays) {
  for (const BootCase& c : BootCases()) {
    SCOPED_TRACE(c.name);
    const Boot boot = BootOf(c);
    ASSERT_EQ(boot.run.outcome, c.outcome) << boot.run.detail;
    const Json run = tools::BootJson(*boot.board, boot.records, boot.run);
    const Json inspect = InspectOfDumps(*boot.board, "roundtrip");
    ASSERT_TRUE(run["chosen"].is_object());
    ASSERT_TRUE(inspect["chosen"].is_object());
    // Field for field: every key of run's `chosen` that the registers hold, equal; the others
    // null.
    for (const auto& [key, value] : run["chosen"].items()) {
      SCOPED_TRACE(key);
      const bool registersLack = std::find(c.notFromRegisters.begin(), c.notFromRegisters.end(),
                                           key) != c.notFromRegisters.end();
      // A value the registers cannot give must still be present as a null key, so that readers of
      // the JSON see it as unknown and both outputs keep the same set of keys.
      if (registersLack) {
        EXPECT_TRUE(inspect["chosen"].contains(key));
        EXPECT_TRUE(inspect["chosen"][key].is_null()) << inspect["chosen"][key];
      } else {
        EXPECT_EQ(inspect["chosen"][key], value);
      }
    }
    // The loop above goes through run's keys, so a key that inspect alone has would go unnoticed
    // there; equal sizes rule that out.
    EXPECT_EQ(inspect["chosen"].size(), run["chosen"].size());
    // The same map, but whether the boot placed it the registers do not say.
    Json runMap = run["address_map"];
    // Inspect must leave this value null. The copy of run's map gets the same null, so that the
    // remaining fields can be compared as one object.
    EXPECT_EQ(inspect["address_map"]["final"], nullptr);
    runMap["final"] = nullptr;
    EXPECT_EQ(inspect["address_map"], runMap);
    EXPECT_EQ(inspect["calibration"], run["calibration"]);
    EXPECT_EQ(inspect["kept"]["cmos_image"], run["cmos_image"]);
    // A boot that returned leaves a saved image matching the controller and its in-progress mark
    // cleared. The fatal case must show the opposite of both, which lets a reader of dumps tell a
    // stopped boot from a finished one.
    EXPECT_EQ(inspect["kept"]["cmos_image_matches"], c.outcome == sim::Outcome::kReturned);
    EXPECT_EQ(inspect["kept"]["in_progress"], c.outcome != sim::Outcome::kReturned);
  }
}

// CompareWithMeminit receives just the decoded view and the SPD contents, so the bus rate and the
// map parameters checked at the end have to be recovered from the registers. In the remap case the
// recovered window must be 768 MiB and the upper reserve 8 MiB.
TEST(InspectSlots, TheSameDimmsBootedLikeTheDumpedBoardAgree) {
  for (const BootCase& c : BootCases()) {
    // The fatal case is left out because its registers are those of an unfinished boot, which this
    // test's expectation of full agreement does not cover.
    if (c.outcome != sim::Outcome::kReturned) continue;
    SCOPED_TRACE(c.name);
    const Boot boot = BootOf(c);
    ASSERT_EQ(boot.run.outcome, sim::Outcome::kReturned);
    std::array<std::optional<std::vector<uint8_t>>, 4> spd;
    // Slots that the case does not name stay without a value, which stands for an empty slot; they
    // must be empty here exactly as they were on the booted board.
    for (const auto& [slot, grade] : c.modules) spd[slot] = test::ModuleOfGrade(grade);
    const tools::InspectView view =
        tools::BuildInspectView(tools::RegisterImageOf(*boot.board), {"hb", "mc", "d31f0", ""});
    const tools::Comparison cmp = tools::CompareWithMeminit(view, spd);
    EXPECT_TRUE(cmp.Agree()) << tools::ComparisonSummary(cmp);
    EXPECT_EQ(cmp.busRateIndex, c.bus);
    // The parameters that give the same map: the case's own, or the defaults.
    EXPECT_EQ(cmp.params.pciHoleMb, c.params.pciHoleMb);
    EXPECT_EQ(cmp.params.upperReserveMb, c.params.upperReserveMb);
  }
}

TEST(InspectSlots, ADumpChangedInOneFieldIsReportedWithThatField) {
  sim::Board board;
  const sim::BoardSetup setup = sim::DefaultBoardSetup();
  test::Prepare(board, setup);
  sim::BootRecords records;
  ASSERT_EQ(sim::RunBoot(board, records).outcome, sim::Outcome::kReturned);
  const tools::RegisterImage booted = tools::RegisterImageOf(board);
  struct Case {
    const char* what;
    std::function<void(tools::RegisterImage&)> change;
    std::string field, real, meminit, meaning;
    size_t differences = 1;  // the field, and what it implies
  };
  // Each change is made in raw register bytes and the expected texts are the decoded values. For
  // tRCD, adding 0x10 raises the byte's upper four bits by one, so 5 clocks become 6. Clearing the
  // upper half of byte 0x662 removes channel 1's ranks, and since other fields follow from the
  // rank map, that case expects four differences, not one.
  const Case cases[] = {
      {"tRCD one clock longer",
       [](tools::RegisterImage& r) { r.mc[0x257] = static_cast<uint8_t>(r.mc[0x257] + 0x10); },
       "tRCD", "6 clocks", "5 clocks", "tRCD 6 clocks on the board, 5 clocks by the SPD"},
      {"the data rate one step down",
       [](tools::RegisterImage& r) {
         // The mask 0x8F keeps bit 7 and bits 3:0, so the bus-rate strap in bits 2:0 is untouched.
         // The data-rate select in bits 6:4 goes from 2 (667 MT/s) to 1 (533 MT/s).
         r.mc[0xC00] = static_cast<uint8_t>((r.mc[0xC00] & 0x8F) | 0x10);
       },
       "data rate", "533 MT/s", "667 MT/s", "data rate 533 MT/s on the board, 667 MT/s by the SPD"},
      {"a remap the module would not program",
       [](tools::RegisterImage& r) {
         // Two 16-bit values, low byte first, both 0x0040, in units of 64 MiB. The base is 64 x 64
         // = 4096 MiB. The limit names the last unit included, so the range ends at 65 x 64 = 4160
         // MiB.
         r.hb[0x98] = 0x40, r.hb[0x99] = 0;
         r.hb[0x9A] = 0x40, r.hb[0x9B] = 0;
       },
       "remap", "4096 to 4160 MiB", "none", "remap 4096 to 4160 MiB on the board, none by meminit"},
      {"another x8 geometry code for rank 4 (1 Gbit devices of four banks)",
       [](tools::RegisterImage& r) { r.mc[0x608] = 0x84; }, "rank 4 attribute", "0x84", "0x86",
       "rank 4 attribute 0x84 on the board, 0x86 by the SPD"},
      {"the interleave split", [](tools::RegisterImage& r) { r.mc[0x105] = 0x04; }, "interleaved",
       "1024 MiB", "2048 MiB", ""},
      {"channel 1's rank map cleared", [](tools::RegisterImage& r) { r.mc[0x662] &= 0x0F; },
       "channel 1 ranks", "0x0", "0x1", "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::RegisterImage regs = booted;
    c.change(regs);
    const tools::Comparison cmp = tools::CompareWithMeminit(
        tools::BuildInspectView(regs, {"hb", "mc", "d31f0", ""}), setup.spd);
    ASSERT_FALSE(cmp.Agree());
    // The changed field first, and nothing else that the change does not imply.
    ASSERT_EQ(cmp.differences.size(), c.differences) << tools::ComparisonSummary(cmp);
    // The size asserted above is at least 1, so there is a first element. Its position matters:
    // the field that was changed must come before the fields that merely follow from it.
    const tools::FieldDifference& d = cmp.differences.front();
    EXPECT_EQ(d.field, c.field) << tools::ComparisonSummary(cmp);
    EXPECT_EQ(d.real, c.real);
    EXPECT_EQ(d.meminit, c.meminit);
    EXPECT_NE(d.meaning.find(c.meaning), std::string::npos) << d.meaning;
  }
  // A single changed field changes nothing else.
  tools::RegisterImage regs = booted;
  regs.mc[0x257] = static_cast<uint8_t>(regs.mc[0x257] + 0x10);
  EXPECT_EQ(
      tools::CompareWithMeminit(tools::BuildInspectView(regs, {}), setup.spd).differences.size(),
      1u);
}

// Each case spoils one value and checks three things: a note explains it, the text summary prints
// notes, and one JSON value shows the result. Some of those values are the spoiled one, shown as
// null or 0; others, such as the CAS latency beside a bad tRAS, show that decoding went on.
TEST(Inspect, UnknownAndInconsistentValuesAreShownAsSuchAndTheRestIsDecoded) {
  sim::Board board;
  test::Prepare(board, sim::DefaultBoardSetup());
  sim::BootRecords records;
  ASSERT_EQ(sim::RunBoot(board, records).outcome, sim::Outcome::kReturned);
  const tools::RegisterImage booted = tools::RegisterImageOf(board);
  // The array is indexed without a bounds check, so offsets must stay below 4096. The value
  // parameter also narrows the int that the masking expressions produce back to a byte.
  auto poke = [](std::array<uint8_t, 4096>& space, uint32_t offset, uint8_t value) {
    space[offset] = value;
  };
  struct Case {
    const char* what;
    std::function<void(tools::RegisterImage&)> change;
    std::string note;     // a note that must be shown
    std::string pointer;  // a JSON value that shows it
    Json expected;
  };
  // In MC+0xC00 the select is bits 6:4 and the strap bits 2:0. So 0x50 and 0x70 put in selects 5
  // and 7 and leave the strap alone, while 0x25 keeps select 2, a known rate, and sets strap 5,
  // which is unknown.
  const Case cases[] = {
      {"a data-rate select the tables do not hold",
       [&](tools::RegisterImage& r) { poke(r.mc, 0xC00, (r.mc[0xC00] & 0x8F) | 0x50); },
       "data-rate select 5", "/chosen/data_rate_mts", nullptr},
      {"its timings keep their clocks but have no ns",
       [&](tools::RegisterImage& r) { poke(r.mc, 0xC00, (r.mc[0xC00] & 0x8F) | 0x70); },
       "data-rate select 7", "/chosen/timings/trcd", Json{{"clocks", 5}, {"ns", nullptr}}},
      {"an unknown bus-rate strap", [&](tools::RegisterImage& r) { poke(r.mc, 0xC00, 0x25); },
       "bus-rate strap 5", "/chosen/bus_rate_mts", nullptr},
      {"a geometry code beyond the table",
       [&](tools::RegisterImage& r) { poke(r.mc, 0x208, 0x7F); }, "rank 0: geometry code 127",
       "/address_map/ranks/0/size_mb", 0},
      {"a tRAS below what the module programs",
       [&](tools::RegisterImage& r) {
         // The field occupies bits 7:3, so 3 is shifted up by three to 0x18, and the low three
         // bits, which belong to something else, are kept.
         poke(r.mc, 0x251, static_cast<uint8_t>((r.mc[0x251] & 0x07) | (3 << 3)));
       },
       "tRAS decodes to 3 clocks", "/chosen/cas_latency", 5},
      {"reserves above the top of low memory",
       [&](tools::RegisterImage& r) { poke(r.hb, 0xA7, 0x90); }, "the reserved regions",
       "/address_map/top_of_low_memory_mb", 2048},
      {"a saved image of another configuration",
       [&](tools::RegisterImage& r) { r.cmos[0x86] ^= 0x10; },
       "does not match the controller (casLatency)", "/kept/cmos_image_matches", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::RegisterImage regs = booted;
    c.change(regs);
    const tools::InspectView view = tools::BuildInspectView(regs, {"hb", "mc", "", "cmos"});
    const Json j = tools::InspectJson(view);
    bool noted = false;
    for (const std::string& n : view.notes) noted = noted || n.find(c.note) != std::string::npos;
    EXPECT_TRUE(noted) << j["notes"].dump();
    EXPECT_NE(tools::InspectSummary(view).find("note: "), std::string::npos);
    // This has to hold before the value is read: several cases expect null, and a key that is
    // missing must not pass for a key that is present and null.
    ASSERT_TRUE(j.contains(Json::json_pointer(c.pointer))) << j.dump();
    EXPECT_EQ(j[Json::json_pointer(c.pointer)], c.expected);
  }
}

TEST(Inspect, CommandLineReadsAFolderAndRefusesBadDumps) {
  const std::filesystem::path dir = test::TempDir("inspect_cli");
  const std::string dumps = (dir / "dumps").string();
  ASSERT_EQ(test::RunTool("run --dump-registers " + dumps).status, 0);
  const test::ToolRun text = test::RunTool("inspect --dir " + dumps);
  EXPECT_EQ(text.status, 0) << text.err;
  for (const char* line :
       {"data rate: 667 MT/s on a 1066 MT/s bus, CL5\n", "address map: 2048 MiB of DRAM",
        "receive-enable channel 1: ", "matches the controller"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
  // The controller window comes from standard input and the JSON goes to standard output, so both
  // uses of '-' are covered in one run. Neither the D31F0 nor the CMOS dump is given, and what
  // depends on them must read as null, not as false.
  const test::ToolRun json =
      test::RunTool("inspect --mc - --hb " + dumps + "/hb.txt --json - < " + dumps + "/mc.txt");
  ASSERT_EQ(json.status, 0) << json.err;
  const Json j = Json::parse(json.out);
  EXPECT_EQ(j["inputs"]["mc"], "-");
  EXPECT_EQ(j["chosen"]["data_rate_mts"], 667);
  EXPECT_TRUE(j["chosen"]["slow_clock_ok"].is_null());  // no CMOS: the image's fields are unknown
  EXPECT_EQ(j["kept"]["in_progress"], nullptr);

  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(dir / "short.txt") << "00: 00 01 02\n";
  // The window in od's 16-bit words: the byte order of the machine that printed them.
  const std::string words = (dir / "mc-od-x.txt").string();
  // xxd -r turns the text dump back into bytes and od -x prints them as 16-bit words. The test
  // therefore needs both programs and a shell on the machine that runs it.
  ASSERT_EQ(std::system(("xxd -r " + dumps + "/mc.txt | od -x > " + words).c_str()), 0);
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"inspect --hb " + (dir / "short.txt").string(), 65,
       (dir / "short.txt").string() + ":1: only 3 host-bridge configuration bytes"},
      {"inspect --mc " + dumps + "/cmos.txt", 65,
       dumps + "/cmos.txt:16: only 256 controller window bytes"},
      {"inspect --mc " + (dir / "none.txt").string(), 66, "none.txt"},
      {"inspect --mc " + words, 65, words + ":1: '0000' is a 16-bit word: od and hexdump print"},
      {"inspect --cmos " + dumps + "/cmos.txt", 64, "at least --hb or --mc"},
      {"inspect --hb - --mc -", 64, "only one input can be '-'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // An empty standard input keeps a command that reads '-' from waiting on the input of the test
    // program itself.
    const test::ToolRun run = test::RunTool(c.args + " < /dev/null");
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  std::filesystem::remove_all(dir);
}

// Flipping any one decided bit of a dump is found and named: every bit of the registers the
// dumped board's boot wrote that the catalogue calls decided, every bit of the host bridge's
// address map and every bit of the saved image. One and two channels, different modules per
// channel, a remap above 4 GiB and a resume.
TEST(InspectSlots, AnyDecidedBitFlippedInADumpIsFoundAndNamed) {
  MemoryInitParams above4g{};
  above4g.pciHoleMb = 768;
  above4g.upperReserveMb = 8;
  above4g.lowerReserveMb = 1;
  const sim::Outcome ok = sim::Outcome::kReturned;
  const BootCase boards[] = {
      {"one channel, DDR2-800 on an 800 bus", {{1, 800}}, 2, {}, false, ok, {}},
      {"two channels, DDR2-667 on a 1066 bus", {{0, 667}, {2, 667}}, 0, {}, false, ok, {}},
      {"different modules per channel", {{0, 800}, {3, 533}}, 0, {}, false, ok, {}},
      {"remap above 4 GiB", {{0, 667}, {1, 667}, {2, 667}, {3, 667}}, 0, above4g, false, ok, {}},
      {"resume of a DDR2-667 pair", {{0, 667}, {2, 667}}, 0, {}, true, ok, {}},
  };
  for (const BootCase& c : boards) {
    SCOPED_TRACE(c.name);
    const Boot boot = BootOf(c);
    ASSERT_EQ(boot.run.outcome, sim::Outcome::kReturned) << boot.run.detail;
    std::array<std::optional<std::vector<uint8_t>>, 4> spd;
    for (const auto& [slot, grade] : c.modules) spd[slot] = test::ModuleOfGrade(grade);
    const tools::RegisterImage dumped = tools::RegisterImageOf(*boot.board);
    const tools::InspectView view = tools::BuildInspectView(dumped, {"hb", "mc", "d31f0", "cmos"});
    const tools::MeminitBoot mine = tools::BootLikeTheBoard(view, spd);
    // The unchanged dump must agree first; otherwise the single difference expected after a flip
    // could not be put down to that flip.
    const tools::Comparison same = tools::CompareWithBoot(view, mine);
    ASSERT_TRUE(same.Agree()) << tools::ComparisonSummary(same);

    // The bytes to flip, from the dumped board's own boot: what it wrote, and the map and image.
    struct Target {
      RegSpace space;
      uint32_t offset;
    };
    std::vector<Target> targets;
    std::set<std::pair<RegSpace, uint32_t>> seen;
    // Registers are often written more than once during a boot. The set lets a byte in the first
    // time it is seen, so its bits are flipped once, and the targets stay in the order in which
    // they were found.
    auto add = [&](RegSpace space, uint32_t offset) {
      if (seen.insert({space, offset}).second) targets.push_back({space, offset});
    };
    for (const sim::TraceEntry& e : boot.board->trace.entries) {
      RegSpace space;
      uint32_t offset;
      // The order of these tests matters: space and offset have no value until CatalogueSpaceOf
      // succeeds, so the D31F3 test must follow it. D31F3 is excluded because the image has no
      // array for it here, and the selection further down would take such an offset for a position
      // in the saved image.
      if (e.event != 0 || !e.write || e.space != sim::Space::kMem ||
          !tools::CatalogueSpaceOf(e.address, space, offset) || space == RegSpace::kD31F3)
        continue;
      // The width is in bytes: a write of width 4 at MC+0x258 adds the bytes 0x258 to 0x25B.
      for (uint32_t i = 0; i < e.width; ++i) add(space, offset + i);
    }
    // Decided host-bridge registers are added from the catalogue, so they are covered even where
    // the trace shows no write to them.
    for (const CatalogueRegister& r : kRegisterCatalogue) {
      if (r.space == RegSpace::kHb && r.kind == FieldKind::kDecided) {
        for (uint32_t i = 0; i < r.width; ++i) add(RegSpace::kHb, r.offset + i);
      }
    }
    for (uint32_t i = 0; i < kSavedImageBytes; ++i) add(RegSpace::kImage, i);

    size_t flipped = 0;
    for (const Target& t : targets) {
      const tools::RegisterInstance at = tools::InstanceHolding(t.space, t.offset);
      ASSERT_NE(at.reg, nullptr) << t.offset;
      for (uint32_t bit = 0; bit < 8; ++bit) {
        // Converts a bit of a byte to its number within the whole register. Byte 0x25A of the
        // register at 0x258 is two bytes in, so its bit 0 is 8 x 2 + 0 = 16.
        const uint32_t inRegister = 8 * (t.offset - at.Offset()) + bit;
        if (tools::KindOfBit(*at.reg, inRegister) != FieldKind::kDecided) continue;
        tools::RegisterImage changed = dumped;
        // Offsets in the saved image are positions within that image, not CMOS addresses, so they
        // go through CmosImageIndexTable to find the byte to flip.
        uint8_t* byte = t.space == RegSpace::kMc   ? &changed.mc[t.offset]
                        : t.space == RegSpace::kHb ? &changed.hb[t.offset]
                        : t.space == RegSpace::kD31F0
                            ? &changed.d31f0[t.offset]
                            : &changed.cmos[CmosImageIndexTable[t.offset]];
        *byte = static_cast<uint8_t>(*byte ^ (1u << bit));
        // Meminit's boot was run once for this board, and its registers and trace are reused for
        // each flip. Booting again for each bit would multiply the run time by more than a
        // thousand.
        const tools::RegisterComparison cmp =
            tools::CompareRegisters(changed, mine.programmed, mine.trace);
        ++flipped;
        const std::string where = fmt::format("{} bit {}", tools::InstanceNotation(at), inRegister);
        // Exactly one decided change also guarantees that the search below finds an element, so
        // its result can be dereferenced.
        ASSERT_EQ(cmp.DecidedCount(), 1u) << where;
        const tools::RegisterChange& d = *std::find_if(cmp.changes.begin(), cmp.changes.end(),
                                                       [](const auto& x) { return x.decided; });
        EXPECT_EQ(d.notation, tools::InstanceNotation(at)) << where;
        EXPECT_EQ(d.differing, 1u << inRegister) << where;
      }
    }
    // With few or no targets the loops above would pass without checking much; this floor makes
    // such a loss of coverage fail.
    EXPECT_GT(flipped, 1000u);
  }
}

TEST(InspectSlots, CommandLineExitsZeroWhenMeminitAgreesAndOneWhenItDiffers) {
  const std::filesystem::path dir = test::TempDir("inspect_slots");
  const std::string dumps = (dir / "dumps").string();
  const std::string samsung = std::string(MEMINIT_TEST_DATA) + "/spd/samsung-sodimm.bin";
  ASSERT_EQ(test::RunTool("run --slot 1=" + samsung + " --dump-registers " + dumps).status, 0);
  const test::ToolRun same = test::RunTool("inspect --dir " + dumps + " --slot 1=" + samsung);
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("programs the same"), std::string::npos) << same.out;
  // The module in another slot: meminit puts its ranks on channel 1.
  const test::ToolRun moved =
      test::RunTool("inspect --dir " + dumps + " --slot 2=" + samsung + " --json -");
  // Slot 2 belongs to channel 1. The board has its ranks on channel 0 and meminit puts them on
  // channel 1, so the rank map of channel 0 is the first field to differ.
  EXPECT_EQ(moved.status, 1) << moved.err;
  const Json j = Json::parse(moved.out);
  EXPECT_EQ(j["comparison"]["agree"], false);
  ASSERT_FALSE(j["comparison"]["differences"].empty());
  EXPECT_EQ(j["comparison"]["differences"][0]["field"], "channel 0 ranks");
  // One bit of tRCD (MC+0x258 bits 19:16) changed in the dump: found and named.
  tools::RegisterImage regs;
  tools::LoadRegisterDump(tools::DumpKind::kHostBridge, dumps + "/hb.txt", regs);
  tools::LoadRegisterDump(tools::DumpKind::kMcWindow, dumps + "/mc.txt", regs);
  tools::LoadRegisterDump(tools::DumpKind::kD31f0, dumps + "/d31f0.txt", regs);
  tools::LoadRegisterDump(tools::DumpKind::kCmos, dumps + "/cmos.txt", regs);
  // Byte 0x25A is the third byte of the register at 0x258, so its bit 0 is register bit 16. The
  // JSON check below expects exactly that number as the sole differing bit of the sole differing
  // register.
  regs.mc[0x25A] ^= 0x01;
  const std::string changed = (dir / "changed").string();
  tools::WriteRegisterDumps(changed, regs);
  const test::ToolRun flipped = test::RunTool("inspect --dir " + changed + " --slot 1=" + samsung);
  EXPECT_EQ(flipped.status, 1) << flipped.err;
  EXPECT_NE(flipped.out.find("MC+0x258 channel 0 read and write timings"), std::string::npos)
      << flipped.out;
  EXPECT_TRUE(std::regex_search(flipped.out, std::regex("tRCD: board [0-9]+ clocks, meminit")))
      << flipped.out;
  const test::ToolRun flippedJson =
      test::RunTool("inspect --dir " + changed + " --slot 1=" + samsung + " --json -");
  const Json fj = Json::parse(flippedJson.out);
  ASSERT_EQ(fj["comparison"]["register_differences"].size(), 1u) << flippedJson.out;
  EXPECT_EQ(fj["comparison"]["register_differences"][0]["register"], "MC+0x258");
  EXPECT_EQ(fj["comparison"]["register_differences"][0]["differing_bits"], Json::array({16}));
  // A register dump given as a module's SPD is bad input data and must end with 65, so that it
  // cannot be mistaken for the 1 that reports a difference.
  const test::ToolRun bad =
      test::RunTool("inspect --dir " + dumps + " --slot 1=" + dumps + "/hb.txt");
  EXPECT_EQ(bad.status, 65) << bad.err;
  std::filesystem::remove_all(dir);
}

// The comparison's opening line reads as one sentence whatever meminit made of the DIMMs: the
// same, a count of the differing registers and fields, or the stop, alone or with what differs.
TEST(InspectSlots, ComparisonLineSaysWhatMeminitDid) {
  const std::filesystem::path dir = test::TempDir("inspect_line");
  const std::string samsung = std::string(MEMINIT_TEST_DATA) + "/spd/samsung-sodimm.bin";
  const std::string ddr3 = std::string(MEMINIT_TEST_DATA) +
                           "/spd/ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7.hex";
  const std::string booted = (dir / "booted").string(), refused = (dir / "refused").string();
  ASSERT_EQ(test::RunTool("run --slot 1=" + samsung + " --dump-registers " + booted).status, 0);
  // A boot that stops exits with 2 but still writes its dumps, and the third case below depends on
  // them.
  ASSERT_EQ(test::RunTool("run --slot 1=" + ddr3 + " --dump-registers " + refused).status, 2);
  struct Case {
    std::string args;
    int status;
    const char* line;  // after "meminit with these DIMMs (...): "
  };
  // The third case pairs a stopped board with the module that stopped it: no register difference
  // is listed, yet the status is 1, because DIMMs that do not boot never count as agreement. The
  // fourth compares the same module with a board that did boot, so the counts follow the stop.
  const Case cases[] = {
      {"--dir " + booted + " --slot 1=" + samsung, 0, "programs the same"},
      {"--dir " + booted + " --slot 2=" + samsung, 1,
       "[0-9]+ registers differ in decided bits; [0-9]+ fields differ"
       "(; [0-9]+ registers differ in measured or status bits)?"},
      {"--dir " + refused + " --slot 1=" + ddr3, 1,
       "does not boot \\(fatal stop 0xe0: memory type is not DDR2 [^;]*\\)"},
      {"--dir " + booted + " --slot 1=" + ddr3, 1,
       "does not boot \\(fatal stop 0xe0: [^;]*\\); [0-9]+ registers differ in decided bits; "
       "[0-9]+ fields differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::ToolRun run = test::RunTool("inspect " + c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const size_t at = run.out.find("meminit with these DIMMs (");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
    // regex_match has to cover the whole line, so extra text after an expected ending fails too;
    // "programs the same" followed by a count would not pass.
    EXPECT_TRUE(std::regex_match(
        line, std::regex("meminit with these DIMMs \\([^)]*\\): " + std::string(c.line))))
        << line;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
