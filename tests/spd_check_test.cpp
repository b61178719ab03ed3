// `meminit spd check` end to end: the module's own discovery on the simulated board, with real
// dumps and synthetic ones, accepted with rate and latency or refused with slot, check and code.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/spd_builder.h"
#include "tests/tool_runner.h"
#include "tools/formats/spd_file.h"

namespace {

// Defined before the paths built from it, because globals of one source file are initialised in
// the order they are written.
const std::string kData = std::string(MEMINIT_TEST_DATA) + "/spd/";
// The one real dump here that is accepted as it stands. It runs at 667 MT/s with CL5, and the
// other tests use it as their known good module.
const std::string kSamsung = kData + "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";
// Unbuffered, so refused by its module type, though its timings are good: one test below turns its
// type into SO-DIMM and gets 800 MT/s from it.
const std::string kKingston = kData + "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex";
const std::string kMicron =
    kData + "ddr2-rdimm-1gb-400-singlerank-x4-ecc-micron-mt18htf12872y-40ea2.hex";
const std::string kDdr1 = kData + "ddr1-udimm-512mb-266-dualrank-x8-m2u51264ds8ha0g-75.hex";
const std::string kDdr3 = kData + "ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7.hex";

// GoogleTest builds a new fixture for each test, so every test starts with its own empty directory
// and may reuse file names such as trfc.bin.
class SpdCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() / fmt::format("meminit_spd_check_{}", getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A raw dump file of `bytes`.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path goes to the tool.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path;
  }
  // A synthetic SO-DIMM: the builder's default module changed by `change`.
  std::string Synthetic(const std::string& name,
                        const std::function<void(sim::SpdFields&)>& change) {
    // Starts from the builder's default module each time, so a test names only the fields that
    // matter to it.
    sim::SpdFields fields;
    change(fields);
    // BuildSpd also fills in checksum byte 63, so a synthetic module carries a matching sum
    // whatever `change` did.
    return Write(name, sim::BuildSpd(fields));
  }

  std::filesystem::path dir_;
};

// A DDR2-800 module: CL 6/5/4 at 2.5/3.0/3.75 ns.
void Ddr2800(sim::SpdFields& f) {
  // Bit n stands for CAS latency n: 0x70 sets bits 4, 5 and 6.
  f.casLatencies = 0x70;
  // Cycle times run from the highest listed latency down. The high digit is whole ns and the low
  // one tenths, with D standing for .75, so 0x25 is 2.5 ns and 0x3D is 3.75 ns.
  f.tck[0] = 0x25, f.tck[1] = 0x30, f.tck[2] = 0x3D;
  // Access times in the same order, in hundredths of a ns: 0x40 is 0.40 ns.
  f.tac[0] = 0x40, f.tac[1] = 0x45, f.tac[2] = 0x50;
}

TEST_F(SpdCheck, AcceptedModulesGiveRateLatencyAndTimings) {
  // The real Kingston DDR2-800 module with its module type turned into SO-DIMM.
  std::vector<uint8_t> kingston = tools::LoadSpdFile(kKingston);
  // Byte 20 of a DDR2 SPD is the module type, and 0x04 is SO-DIMM. Without this the module would
  // be refused before its timings are looked at.
  kingston[20] = 0x04;
  uint8_t sum = 0;
  // The checksum is the sum of bytes 0 to 62 modulo 256, kept in byte 63. It has to be made again
  // after the change above, or the file would carry a wrong sum.
  for (int i = 0; i < 63; ++i) sum = static_cast<uint8_t>(sum + kingston[i]);
  kingston[63] = sum;
  const std::string kingstonSo = Write("kingston-so.bin", kingston);

  struct Case {
    const char* what;
    std::string args;
    int rate, cas;
    // Timing names and their clock counts. A row lists only those it wants checked, and the others
    // are not looked at.
    std::vector<std::pair<const char*, int>> clocks;
  };
  // The same times in ns give different counts at each rate. A tRAS of 45 ns is 12 clocks of 3.75
  // ns, 15 of 3 ns or 18 of 2.5 ns.
  const Case cases[] = {
      // Samsung DDR2-667 CL5: tRCD/tRP 15 ns = 5 clocks at 3 ns; tRFC 127 ns = 43 clocks.
      {"real SO-DIMM",
       kSamsung,
       667,
       5,
       {{"trcd", 5},
        {"trp", 5},
        {"tras", 15},
        {"trfc", 43},
        {"twr", 5},
        {"twtr", 3},
        {"trrd", 3},
        {"trtp", 3}}},
      {"capped at 533 by the host bridge",
       "--set HB+0xE3=0xC0 " + kSamsung + " empty " + kSamsung,
       533,
       4,
       {{"trcd", 4}, {"tras", 12}, {"trfc", 34}}},
      {"real DDR2-800 module",
       kingstonSo,
       800,
       6,
       {{"trcd", 6}, {"tras", 18}, {"trfc", 42}, {"twr", 6}}},
      // Together the slower module sets the pace: 667 at CL5, the common latency there.
      {"two channels, mixed speeds",
       "empty empty " + kSamsung + " " + kingstonSo,
       667,
       5,
       {{"trfc", 43}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ToolRun run = test::RunTool("spd check --json " + c.args);
    // Status 0 means the set was accepted. ASSERT is needed because the output might otherwise not
    // hold the fields read below.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["accepted"], true);
    EXPECT_EQ(j["data_rate_mts"], c.rate);
    EXPECT_EQ(j["cas_latency"], c.cas);
    for (const auto& [name, clocks] : c.clocks) {
      EXPECT_EQ(j["timings"][name]["clocks"], clocks) << name;
      // The module's clock periods: 2.5 ns at 800, 3 ns at 667, 3.75 ns at 533 MT/s.
      const double period = c.rate == 800 ? 2.5 : c.rate == 667 ? 3.0 : 3.75;
      // The ns value is the programmed time, clocks times period, and not the SPD's own minimum:
      // tRFC at 667 MT/s is 43 * 3 = 129 ns although the module asks for 127.
      EXPECT_DOUBLE_EQ(j["timings"][name]["ns"].get<double>(), clocks * period) << name;
    }
  }
}

// A refusal exits with status 1 and names the slot, the fatal code and the last progress code. The
// rows follow the order of the checks, which shows in the progress code rising from 0x04 for the
// memory type to 0x21 for the population.
TEST_F(SpdCheck, RefusedModulesNameSlotCheckAndCode) {
  const std::string good = Synthetic("good.bin", [](sim::SpdFields&) {});
  struct Case {
    const char* what;
    std::string args;
    // Some refusals concern the set or the board and not one module, such as two modules with no
    // common CAS latency; these have no slot.
    int slot;   // -1 = none
    // -1 marks a refusal that reaches no fatal code, as for a rank organisation without a geometry
    // code.
    int fatal;  // -1 = none
    int progress;
    const char* check;   // a part of the check's words
    const char* detail;  // a part of the detail
  };
  // Where a good module stands before the bad one, the expected slot proves that discovery went on
  // past the first module and counted the empty slots between.
  const Case cases[] = {
      {"real UDIMM", "empty " + kKingston, 1, 0xE0, 0x05, "not SO-DIMM", "UDIMM"},
      {"real registered ECC x4 module: module type first", kMicron, 0, 0xE0, 0x05, "not SO-DIMM",
       "RDIMM"},
      {"DDR1 after an accepted module", good + " empty " + kDdr1, 2, 0xE0, 0x04, "not DDR2",
       "DDR SDRAM"},
      {"DDR3", kDdr3, 0, 0xE0, 0x04, "not DDR2", "DDR3 SDRAM"},
      {"registered SO-DIMM", Synthetic("rdimm.bin", [](auto& f) { f.moduleType = 0x01; }), 0, 0xE0,
       0x05, "not SO-DIMM", "RDIMM"},
      {"ECC module", Synthetic("ecc.bin", [](auto& f) { f.configType = 0x02; }), 0, 0xE1, 0x06,
       "data ECC", "0x02"},
      {"four ranks", Synthetic("ranks.bin", [](auto& f) { f.ranks = 4; }), 0, 0xE2, 0x07,
       "more than two ranks", "4 ranks"},
      {"x4 devices in slot 3",
       good + " empty empty " + Synthetic("x4.bin", [](auto& f) { f.deviceWidth = 4; }), 3, 0xE3,
       0x08, "x8 or x16", "x4"},
      {"two banks", Synthetic("banks.bin", [](auto& f) { f.banks = 2; }), 0, 0xE3, 0x08,
       "x8 or x16", "2 banks"},
      {"burst of 8 missing on the second module",
       good + " empty " + Synthetic("bl4.bin", [](auto& f) { f.burstLengths = 0x04; }), 2, 0xE7,
       0x15, "burst length 8", "burst lengths 4"},
      {"tRFC beyond 78 clocks at 800",
       Synthetic("trfc.bin",
                 [](auto& f) {
                   // The 800 MT/s timings are what make tRFC fail: 197.5 ns is 79 clocks of 2.5
                   // ns, above the limit of 78, but only 66 clocks of 3 ns.
                   Ddr2800(f);
                   f.trfc = 197;
                   f.trfcExtension = 0x06;  // and a half: 197.50 ns, as `spd decode` shows it
                 }),
       0, 0xE4, 0x17, "tRFC", "tRFC of 197.50 ns (SPD byte 42) at 800 MT/s"},
      {"tRP byte 0", Synthetic("trp0.bin", [](auto& f) { f.trp = 0; }), 0, 0xEB, 0x12, "tRP",
       "SPD byte 27 (tRP) is 0"},
      {"no common CAS latency",
       Synthetic("cl3.bin", [](auto& f) { f.casLatencies = 0x08; }) + " " +
           Synthetic("cl4.bin", [](auto& f) { f.casLatencies = 0x10; }),
       -1, 0x10, 0x10, "CAS latency", "slot 1"},
      {"1333 MT/s bus", "--set MC+0xC00=0x3 " + good, -1, 0xE9, 0x09, "front-side-bus", "0x03"},
      {"rank organisation without a code",
       "empty " + Synthetic("rows12.bin",
                            [](auto& f) {
                              // The module passes the checks on type, ranks and width, and is
                              // refused only at progress 0x21, when its ranks need a geometry
                              // code.
                              f.rows = 12;
                              f.banks = 4;
                            }),
       1, -1, 0x21, "no geometry code", "rank 2: 12 row bits"},
      {"dual-rank x16 in a second slot",
       "empty " + Synthetic("x16dr.bin",
                            [](auto& f) {
                              // The slot is part of the case: a module with these same fields
                              // boots in slot 0, as a later test shows.
                              f.deviceWidth = 16;
                              f.ranks = 2;
                              f.rows = 13;
                            }),
       1, 0x70, 0x21, "population code exceeds 15", "population code 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ToolRun run = test::RunTool("spd check --json " + c.args);
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["accepted"], false);
    // The JSON holds null, not -1, where there is no slot, so the table's marker is turned into
    // null before comparing. The fatal code below works the same way.
    EXPECT_EQ(j["slot"], c.slot < 0 ? nlohmann::json(nullptr) : nlohmann::json(c.slot));
    EXPECT_EQ(j["fatal_code"], c.fatal < 0 ? nlohmann::json(nullptr) : nlohmann::json(c.fatal));
    EXPECT_EQ(j["last_progress"], c.progress);
    // Only a part of the wording is looked for, so the check and the detail may be reworded around
    // these fragments without breaking the test.
    EXPECT_NE(j["check"].get<std::string>().find(c.check), std::string::npos) << j["check"];
    EXPECT_NE(j["detail"].get<std::string>().find(c.detail), std::string::npos) << j["detail"];
  }
}

// The module rounds tRAS and tRFC to whole ns and leaves out byte 40's fraction; a timing that
// falls short of the SPD's exact minimum for it is one named warning, in the same words, in
// `spd check` (text and JSON), `run` (text, JSON, report) and the simulated DRAM's checker.
TEST_F(SpdCheck, ATimingUnderTheSpdMinimumIsOneWarningEverywhere) {
  // The rows share one clock count and differ only in what the SPD asks for, so the warning must
  // depend on the exact minimum and not on the programmed value.
  struct Case {
    const char* what;
    std::function<void(sim::SpdFields&)> change;
    const char* warning;  // nullptr: none
  };
  // At 533 MT/s a clock is 3.75 ns and 34 clocks are 127.50 ns. Against 128.00 that is 0.50 short,
  // against 127.75 it is 0.25 short, and against 127.50 it is exact and gives no warning.
  const Case cases[] = {
      {"tRFC 128 ns at 533: whole-ns rounding", [](auto& f) { f.trfc = 128; },
       "tRFC 127.50 ns is 0.50 ns under the SPD's 128.00 ns: the module rounds to whole ns"},
      {"tRFC 127.75 ns at 533: the fraction left out", [](auto& f) { f.trfcExtension = 0x0A; },
       "tRFC 127.50 ns is 0.25 ns under the SPD's 127.75 ns: the module leaves out the fraction "
       "in SPD byte 40"},
      {"tRFC 127.50 ns at 533: met exactly", [](auto& f) { f.trfcExtension = 0x06; }, nullptr},
  };
  // Needed because at 667 MT/s the same module would get 43 clocks, 129 ns, which covers all three
  // minimums and leaves nothing to warn about.
  const std::string cap = "--set HB+0xE3=0xC0 ";  // the host bridge caps the rate at 533 MT/s
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Synthetic("trfc.bin", c.change);
    // Lists that cover the whole set put the slot in front of the warning, while a slot's or
    // rank's own list holds the bare words. Both forms are looked for below.
    const std::string slotWarning = c.warning ? std::string("slot 0: ") + c.warning : "";
    // Looks for a whole entry equal to the text, so extra words around a warning would count as
    // missing.
    auto has = [](const nlohmann::json& list, const std::string& text) {
      return std::find(list.begin(), list.end(), text) != list.end();
    };

    test::ToolRun run = test::RunTool("spd check --json " + cap + file);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    nlohmann::json j = nlohmann::json::parse(run.out);
    // Stops the row if the cap did not take effect, since the clock counts and shortfalls below
    // hold only at 3.75 ns a clock.
    ASSERT_EQ(j["data_rate_mts"], 533);
    EXPECT_EQ(j["timings"]["trfc"]["clocks"], 34);
    EXPECT_EQ(j["timing_shortfalls"].size(), c.warning ? 1u : 0u) << j["timing_shortfalls"];
    if (c.warning) {
      EXPECT_EQ(j["timing_shortfalls"][0]["text"], slotWarning);
      EXPECT_EQ(j["timing_shortfalls"][0]["timing"], "tRFC");
      EXPECT_EQ(j["timing_shortfalls"][0]["ns"], 127.5);
    }
    // The pointer may be null and a std::string must not be built from null, so the row without a
    // warning looks for an empty entry and expects not to find one.
    EXPECT_EQ(has(j["slots"][0]["warnings"], c.warning ? c.warning : ""), c.warning != nullptr);
    run = test::RunTool("spd check " + cap + file);
    // Comparing two truth values covers both directions: the line must be there when a warning is
    // due and absent when none is.
    EXPECT_EQ(run.out.find("  warning: " + slotWarning + "\n") != std::string::npos,
              c.warning != nullptr)
        << run.out;
    // The minimum shown beside the programmed time is the one `spd decode` shows.
    const std::string decode = test::RunTool("spd decode " + file).out;
    const size_t at = decode.find("tRFC ");
    ASSERT_NE(at, std::string::npos) << decode;
    // Skips the padding after the name and takes six characters, such as 128.00 or 127.75. All the
    // minimums here have that length.
    const std::string decoded = decode.substr(decode.find_first_not_of(' ', at + 4), 6);
    // The minimum is taken from the output of `spd decode` and not from the table, so the two
    // commands cannot drift apart in how they read the SPD.
    EXPECT_NE(run.out.find("127.50 ns  (SPD minimum " + decoded + " ns)"), std::string::npos)
        << decoded << "\n"
        << run.out;

    // A lone dash sends the JSON to standard output, where RunTool picks it up. This command takes
    // its modules through --slot and not by position.
    run = test::RunTool("run --json - " + cap + "--slot 0=" + file);
    ASSERT_EQ(run.status, 0) << run.err;
    j = nlohmann::json::parse(run.out);
    EXPECT_EQ(has(j["warnings"], slotWarning), c.warning != nullptr) << j["warnings"];
    // With no ranks listed the loop below would check nothing and still pass.
    ASSERT_FALSE(j["dram_commands"].empty());
    for (const auto& rank : j["dram_commands"]) {
      // Compares the complete list, so every rank must carry this one warning and no other, or
      // none at all.
      EXPECT_EQ(rank["timing_warnings"],
                c.warning ? nlohmann::json::array({c.warning}) : nlohmann::json::array());
    }
    run = test::RunTool("run " + cap + "--slot 0=" + file);
    EXPECT_EQ(run.out.find("warning: " + slotWarning + "\n") != std::string::npos,
              c.warning != nullptr)
        << run.out;
    // The same words without a slot in front, indented by two spaces. The slot-prefixed line
    // checked above does not match this text, so both must be printed.
    EXPECT_EQ(run.out.find(std::string("  warning: ") + (c.warning ? c.warning : "") + "\n") !=
                  std::string::npos,
              c.warning != nullptr)
        << run.out;
    run = test::RunTool("run --report - " + cap + "--slot 0=" + file);
    // The report marks a timing below its minimum in a table cell, and must not do so for the row
    // that meets it exactly.
    EXPECT_EQ(run.out.find(" SHORT</td>") != std::string::npos, c.warning != nullptr);
    if (c.warning) {
      // Up to the apostrophe, which the page writes as an entity.
      EXPECT_NE(run.out.find("warning: " + slotWarning.substr(0, slotWarning.find('\''))),
                std::string::npos);
    }
  }
}

// Besides the boot of the set, which stops at the first refusal, each module is checked alone in
// its slot; and for a refused set, the smallest removals that leave a set that boots.
TEST_F(SpdCheck, EveryModuleGetsAVerdictAndRefusedSetsWhatWouldBoot) {
  const std::string x4 = Synthetic("x4.bin", [](auto& f) { f.deviceWidth = 4; });
  const std::string ecc = Synthetic("ecc.bin", [](auto& f) { f.configType = 0x02; });
  struct Alone {
    int slot;
    bool accepted;
    // The SPD byte that decided the refusal: 2 is the memory type, 11 the configuration type that
    // tells of ECC, 13 the device width and 20 the module type.
    int spdByte, fatal;  // for a refusal
  };
  struct Case {
    const char* what;
    std::string args;
    std::vector<Alone> alone;
    // A list of slot lists: {{0, 1, 2}} is one suggestion that removes three modules, not three
    // suggestions.
    nlohmann::json wouldBoot;  // the `without` lists
  };
  // In the first set nothing would be left after removing the bad modules, so no removal is
  // listed. In the third, removing slot 0 is enough, so larger sets that include slot 0 must not
  // appear.
  const Case cases[] = {
      {"UDIMM, DDR3 and RDIMM",
       kKingston + " " + kDdr3 + " " + kMicron,
       {{0, false, 20, 0xE0}, {1, false, 2, 0xE0}, {2, false, 20, 0xE0}},
       nlohmann::json::array()},
      {"the same and a good module",
       kKingston + " " + kDdr3 + " " + kMicron + " " + kSamsung,
       {{0, false, 20, 0xE0}, {1, false, 2, 0xE0}, {2, false, 20, 0xE0}, {3, true, 0, 0}},
       {{0, 1, 2}}},
      {"one bad module among good ones: no larger removal listed",
       kKingston + " " + kSamsung + " " + kSamsung,
       {{0, false, 20, 0xE0}, {1, true, 0, 0}, {2, true, 0, 0}},
       {{0}}},
      {"x4 and ECC modules beside a good one",
       kSamsung + " " + x4 + " " + ecc,
       {{0, true, 0, 0}, {1, false, 13, 0xE3}, {2, false, 11, 0xE1}},
       {{1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ToolRun run = test::RunTool("spd check --json " + c.args);
    // Each set has at least one bad module, so the command as a whole exits with 1 even where some
    // modules are accepted alone.
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    for (const Alone& a : c.alone) {
      SCOPED_TRACE(a.slot);
      // The verdict on the module by itself in its own slot, which must not depend on which module
      // of the set stopped the full boot first.
      const nlohmann::json& alone = j["slots"][a.slot]["alone"];
      EXPECT_EQ(alone["accepted"], a.accepted);
      if (!a.accepted) {
        // The module keeps its slot number when checked alone and is not moved to slot 0 for it.
        EXPECT_EQ(alone["slot"], a.slot);
        EXPECT_EQ(alone["spd_byte"], a.spdByte);
        EXPECT_EQ(alone["fatal_code"], a.fatal);
        EXPECT_FALSE(alone["check"].get<std::string>().empty());
      }
    }
    nlohmann::json without = nlohmann::json::array();
    for (const auto& w : j["would_boot"]) {
      // Gathers the suggestions in the order given, and the comparison below covers that order and
      // their number as well as their contents.
      without.push_back(w["without"]);
      // Each suggestion carries the result of a boot without those modules, and one that did not
      // return normally would be no suggestion.
      EXPECT_EQ(w["boot"]["outcome"], "returned");
    }
    EXPECT_EQ(without, c.wouldBoot);
  }
  const test::ToolRun run = test::RunTool("spd check " + kKingston + " " + kSamsung);
  for (const char* text :
       {"  alone: refused: module type is not SO-DIMM", "  alone: accepted, 667 MT/s, CL5",
        "  remove slot 0: boots at 667 MT/s, CL5"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
}

// Beyond removing modules: the same modules in other slots, and a lower rate cap through the
// host bridge. Each change is a whole boot on the board before it is listed, the smallest first.
TEST_F(SpdCheck, WhatWouldWorkBeyondRemovingModules) {
  const std::string good = Synthetic("good.bin", [](sim::SpdFields&) {});
  // Two ranks of x16 devices with 13 row bits: refused in slot 1, where the population code
  // becomes 16 and the largest allowed is 15, yet bootable in other slots.
  const std::string x16 = Synthetic("x16dr.bin", [](auto& f) {
    f.deviceWidth = 16;
    f.ranks = 2;
    f.rows = 13;
  });
  // 2 Gbit devices at 800: tRFC 197.5 ns is 79 clocks, one more than the register holds.
  const std::string slowRefresh = Synthetic("trfc.bin", [](auto& f) {
    // The fast timings let the module reach for 800 MT/s, where its tRFC does not fit. At 667 the
    // same time takes 66 clocks and does fit, so only a rate cap helps.
    Ddr2800(f);
    f.trfc = 197;
  });
  struct Change {
    const char* change;
    const char* text;
    int rate;
  };
  struct Case {
    const char* what;
    std::string args;
    // The order is part of the result: moves come before removals, as the first row shows with all
    // its three changes.
    std::vector<Change> changes;  // in the order listed
  };
  // The caps are whole register values to pass back to the tool. With 0x05 already in the
  // register, the suggestion sets the cap bits and keeps the others: 0x05 | 0x80 = 0x85.
  const Case cases[] = {
      {"dual-rank x16 refused in slot 1, boots in slot 0 with its partner moved",
       good + " " + x16,
       {{"move", "move slot 1 to slot 2", 667},
        {"move", "swap slots 0 and 1", 667},
        {"remove", "remove slot 1", 667}}},
      {"the same module alone in slot 1 boots moved to slot 0",
       "empty " + x16,
       {{"move", "move slot 1 to slot 0", 667}, {"move", "move slot 1 to slot 2", 667}}},
      {"tRFC that does not fit at 800 boots at the rate the cap allows",
       slowRefresh,
       {{"rate_cap", "--set HB+0xE3=0x80 (the host bridge's rate cap at 667 MT/s)", 667}}},
      {"the other bits of HB+0xE3 are kept",
       "--set HB+0xE3=0x05 " + slowRefresh,
       {{"rate_cap", "--set HB+0xE3=0x85 (the host bridge's rate cap at 667 MT/s)", 667}}},
      {"a UDIMM boots in no slot: only the removal",
       kKingston + " " + kSamsung,
       {{"remove", "remove slot 0", 667}}},
      {"identical modules exchanged are the same set", kKingston + " " + kKingston, {}},
      {"nothing works for a lone UDIMM", kKingston, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ToolRun run = test::RunTool("spd check --json " + c.args);
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    const nlohmann::json list = nlohmann::json::parse(run.out)["would_work"];
    // Has to stop the row on a mismatch, because the loop below indexes the list by the table's
    // length.
    ASSERT_EQ(list.size(), c.changes.size()) << list.dump(1);
    for (size_t i = 0; i < c.changes.size(); ++i) {
      EXPECT_EQ(list[i]["change"], c.changes[i].change);
      EXPECT_EQ(list[i]["text"], c.changes[i].text);
      EXPECT_EQ(list[i]["boot"]["outcome"], "returned");
      // The rate after the change, which may be lower than the modules could reach: the capped
      // module is built for 800 MT/s and boots at 667.
      EXPECT_EQ(list[i]["boot"]["data_rate_mts"], c.changes[i].rate);
    }
    run = test::RunTool("spd check " + c.args);
    for (const Change& change : c.changes) {
      // The human text must offer the same changes as the JSON, each with the rate it boots at.
      EXPECT_NE(run.out.find(fmt::format("  {}: boots at {} MT/s", change.text, change.rate)),
                std::string::npos)
          << run.out;
    }
    // With nothing to offer the text has to say so in a sentence of its own, and not just leave
    // the list out.
    if (c.changes.empty()) {
      EXPECT_NE(run.out.find("makes it boot."), std::string::npos) << run.out;
    }
  }

  // What the list says works does: the moved set and the capped board, checked afresh.
  test::ToolRun run = test::RunTool("spd check " + x16 + " " + good);
  EXPECT_EQ(run.status, 0) << run.out;
  // The cap is passed exactly as the suggestion spelled it, which also shows that the text can be
  // copied to the command line.
  run = test::RunTool("spd check --set HB+0xE3=0x80 " + slowRefresh);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Accepted: 667 MT/s"), std::string::npos) << run.out;
}

// What kept the rate and the latency where they are: caps as they applied, and the modules
// whose cycle or access times or listed latencies ruled out the next faster rate.
TEST_F(SpdCheck, SaysWhatLimitedRateAndLatency) {
  const std::string fast = Synthetic("800.bin", Ddr2800);
  const std::string slow = Synthetic("533.bin", [](sim::SpdFields& f) {
    // Bits 3 and 4, with the times for the higher latency first as before. Nothing here is fast
    // enough for 3 ns, so the module holds a set at 533 MT/s.
    f.casLatencies = 0x18;  // CL4 at 3.75 ns, CL3 at 5 ns
    f.tck[0] = 0x3D, f.tck[1] = 0x50;
    f.tac[0] = 0x50, f.tac[1] = 0x60;
  });
  const std::string noOdt = Synthetic("noodt.bin", [](sim::SpdFields& f) {
    // Keeps the timings of the fast module, so that the attributes changed next are the only thing
    // that can hold this one back.
    Ddr2800(f);
    f.attributes = 0x01;
  });
  // Each runs 800 MT/s, but at latencies the other does not list there.
  const std::string cl65 = Synthetic("cl65.bin", [](sim::SpdFields& f) {
    // Lists CL6 at 2.5 ns and CL5 at 3 ns, so at 800 MT/s it can use CL6 alone.
    f.casLatencies = 0x60, f.tck[0] = 0x25, f.tck[1] = 0x30;
    f.tac[0] = 0x40, f.tac[1] = 0x45;
  });
  const std::string cl54 = Synthetic("cl54.bin", [](sim::SpdFields& f) {
    // Lists CL5 at 2.5 ns and CL4 at 3.75 ns. Beside the module above, 800 MT/s would need CL6 for
    // one and CL5 for the other, while at 667 both run CL5.
    f.casLatencies = 0x30, f.tck[0] = 0x25, f.tck[1] = 0x3D;
    f.tac[0] = 0x40, f.tac[1] = 0x50;
  });
  struct Case {
    const char* what;
    std::string args;
    int rate;
    // The expected start of the explanation. It is empty for the row with two caps, whose wording
    // is then left unchecked and only the structured limits count.
    std::string text;
    // The rate means different things by kind: for a cap or missing termination it is the rate
    // allowed, as 667 for the cap, while for a module or a missing common latency it is the rate
    // ruled out, as 667 when the set ends at 533.
    nlohmann::json limits;  // [by, slot, rateMts] of each rate limit
  };
  const Case cases[] = {
      {"800 and 533 modules",
       fast + " empty " + slow,
       533,
       "533 MT/s: limited by slot 2 (tCK 3.75 ns at CL4)",
       {{"module", 2, 667}}},
      {"DDR2-800 alone", fast, 800, "800 MT/s: the fastest rate the controller runs",
       nlohmann::json::array()},
      {"host bridge cap",
       "--set HB+0xE3=0x80 " + fast,
       667,
       "667 MT/s: limited by the host bridge's cap (HB+0xE3 = 0x80: 667 MT/s)",
       {{"hostBridge", nullptr, 667}}},
      {"533 MT/s bus and a cap at 533: both applied",
       "--set MC+0xC00=0x1 --set HB+0xE3=0xC0 " + fast,
       533,
       "",
       {{"hostBridge", nullptr, 533}, {"busRate", nullptr, 533}}},
      {"no 50-ohm termination",
       fast + " " + noOdt,
       533,
       "533 MT/s: limited by slot 1 (no 50-ohm termination",
       {{"termination", 1, 533}}},
      {"real DDR2-667 module",
       kSamsung,
       667,
       "667 MT/s: limited by slot 0 (tCK 3.00 ns at CL5)",
       {{"module", 0, 800}}},
      {"no shared latency at 800",
       cl65 + " " + cl54,
       667,
       "667 MT/s: limited by no CAS latency common to every module at 800 MT/s (slot 0: CL6; "
       "slot 1: CL5",
       {{"noCommonLatency", nullptr, 800}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ToolRun run = test::RunTool("spd check --json " + c.args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["data_rate_mts"], c.rate);
    const std::string text = j["rate"]["text"];
    EXPECT_EQ(text.substr(0, c.text.size()), c.text);
    nlohmann::json limits = nlohmann::json::array();
    // Slot is null for a limit that belongs to no single module, such as a host bridge cap. The
    // order of the limits is compared too.
    for (const auto& l : j["rate"]["limits"]) limits.push_back({l["by"], l["slot"], l["rate_mts"]});
    EXPECT_EQ(limits, c.limits);
    EXPECT_EQ(j["boot"]["outcome"], "returned");
  }

  // The latency: CL3 not listed by the DDR2-800 module, CL4 too slow at 667 on both.
  const test::ToolRun run = test::RunTool("spd check --json " + fast + " " + kSamsung);
  // Both modules run 667 MT/s with CL5. The search starts at the lowest latency, so the reasons
  // explain why CL3 and then CL4 were passed over.
  const nlohmann::json j = nlohmann::json::parse(run.out);
  EXPECT_EQ(j["cas_latency"], 5);
  nlohmann::json cas = nlohmann::json::array();
  for (const auto& l : j["cas"]["limits"]) cas.push_back({l["by"], l["slot"], l["cas_latency"]});
  // CL4 appears twice, once for each slot, since both modules need 3.75 ns there and a clock at
  // 667 MT/s lasts 3 ns. CL3 is already ruled out by slot 0 not listing it.
  EXPECT_EQ(cas, nlohmann::json({{"notListed", 0, 3}, {"module", 0, 4}, {"module", 1, 4}}));
  EXPECT_EQ(j["cas"]["text"],
            "CL5: CL3 is not listed by slot 0; CL4 at 667 MT/s fails on slot 0 (tCK 3.75 ns at "
            "CL4); CL4 at 667 MT/s fails on slot 1 (tCK 3.75 ns at CL4)");

  // A search that finds nothing says why too.
  const test::ToolRun none = test::RunTool(
      "spd check --json " + Synthetic("cl3.bin", [](auto& f) { f.casLatencies = 0x08; }) + " " +
      Synthetic("cl4.bin", [](auto& f) { f.casLatencies = 0x10; }));
  // 0x08 is CL3 alone and 0x10 is CL4 alone, so no rate can work. The explanation then lists what
  // each slot offers and names no rate.
  EXPECT_EQ(nlohmann::json::parse(none.out)["rate"]["text"],
            "no data rate: no CAS latency 3 to 6 listed by every module (slot 0: CL3; slot 1: "
            "CL4)");
}

// The module does not check the SPD checksum; the tool warns about a wrong one.
TEST_F(SpdCheck, WrongChecksumIsAcceptedWithAWarning) {
  std::vector<uint8_t> samsung = tools::LoadSpdFile(kSamsung);
  // Flipping the lowest bit moves the sum by one, so the stored 0x1C no longer matches the
  // computed 0x1D.
  samsung[50] ^= 0x01;  // a byte the module does not read, checksum left alone
  const std::string real = Write("samsung-bad-sum.bin", samsung);
  std::vector<uint8_t> built = sim::BuildSpd(sim::SpdFields{});
  const uint8_t computed = built[63];
  // The cast keeps the sum within a byte when adding 0x10 passes 0xFF. Whatever the builder
  // computed, the stored value now differs from it.
  built[63] = static_cast<uint8_t>(computed + 0x10);
  const std::string synthetic = Write("built-bad-sum.bin", built);
  struct Case {
    std::string file;
    std::string warning;
  };
  const Case cases[] = {
      {real, "SPD checksum 0x1C, computed 0x1D"},
      {synthetic, fmt::format("SPD checksum 0x{:02X}, computed 0x{:02X}",
                              static_cast<uint8_t>(computed + 0x10), computed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test::ToolRun run = test::RunTool("spd check --json " + c.file);
    // Status 0 although the sum is wrong: the checksum gives a warning and takes no part in
    // accepting the module.
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    // Compares the entire list, so the wrong sum must be the slot's only warning.
    EXPECT_EQ(j["slots"][0]["warnings"], nlohmann::json({c.warning}));
    EXPECT_EQ(j["slots"][0]["checksum"]["valid"], false);
    run = test::RunTool("spd check " + c.file);
    EXPECT_NE(run.out.find("  warning: " + c.warning), std::string::npos) << run.out;
  }
  // The same dump unchanged must give an empty list, which shows that the warning above came from
  // the flipped bit.
  const test::ToolRun good = test::RunTool("spd check --json " + kSamsung);
  EXPECT_EQ(nlohmann::json::parse(good.out)["slots"][0]["warnings"], nlohmann::json::array());
}

// A bus-rate strap with no rate stops discovery before any module is read: the refusal blames the
// board, and nothing suggests a module is at fault (no module refused alone, no set to remove).
TEST_F(SpdCheck, ABadBoardStrapBlamesTheBoard) {
  // Runs with one module and with two, since the advice about removing modules could appear in one
  // case and not in the other. 0x3 puts the rate index at 3, one above the highest allowed.
  for (const std::string& modules : {kSamsung, kSamsung + " " + kSamsung}) {
    SCOPED_TRACE(modules);
    const test::ToolRun text = test::RunTool("spd check --set MC+0xC00=0x3 " + modules);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("Refused by the board, not the modules: the front-side-bus rate index "
                            "in MC+0xC00 bits 2:0 is above 2 (MC+0xC00 reads 0x03)\n  the board's "
                            "bus-rate strap, MC+0xC00 bits 2:0, must read 0 (1066 MT/s), 1 (533 "
                            "MT/s) or 2 (800 MT/s); no module is at fault\n  fatal code 0xE9"),
              std::string::npos)
        << text.out;
    // These phrases belong to the advice about modules, and each would point to a part that is not
    // at fault.
    for (const char* blame : {"alone: refused", "Would boot without", "No set left"}) {
      EXPECT_EQ(text.out.find(blame), std::string::npos) << blame << "\n" << text.out;
    }
    const test::ToolRun json = test::RunTool("spd check --json --set MC+0xC00=0x3 " + modules);
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["fatal_code"], 0xE9);
    EXPECT_TRUE(j["slot"].is_null());
    // Null and not an empty list: an empty list would mean that removals were tried and none
    // helped, whereas here the question does not arise. The same goes for the verdict on each
    // module alone.
    EXPECT_TRUE(j["would_boot"].is_null());
    for (const auto& slot : j["slots"]) EXPECT_TRUE(slot["alone"].is_null()) << slot;
  }
}

TEST_F(SpdCheck, HumanTextAndTheOtherExits) {
  test::ToolRun run = test::RunTool("spd check " + kSamsung);
  EXPECT_EQ(run.status, 0);
  // The slot line shows the SMBus address in both customary forms, 0xA0 being 0x50 shifted left by
  // one with the read/write bit clear. The last fragment is 43 clocks of 3 ns, 129.00 ns.
  for (const char* text :
       {"slot 0 (SMBus 0xA0 / 0x50)", "DDR2 SO-DIMM, 2 ranks, x8, 8 banks, 2048 MiB",
        "Accepted: 667 MT/s", "CAS latency 5", "tRFC   43 clocks   129.00 ns"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  run = test::RunTool("spd check empty " + kKingston);
  EXPECT_EQ(run.status, 1);
  // Slot 1 is one address further on, 0x51 or 0xA2. The port value holds the fatal code 0xE0 in
  // its low byte.
  for (const char* text :
       {"Refused: slot 1 (SMBus 0xA2 / 0x51): module type is not SO-DIMM",
        "fatal code 0xE0 (port 0x80/0x81 show 0xEEE0), last progress code 0x05"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  run = test::RunTool("spd check --json empty empty");
  // An empty board is reported as an outcome of its own, with the same exit status as a refused
  // module.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(nlohmann::json::parse(run.out)["outcome"], "no-memory");

  // A text dump whose only byte is XX, so the file exists and opens but cannot be read as data.
  const std::string broken = Write("broken.txt", {'0', '0', ':', ' ', 'X', 'X', '\n'});
  struct Exit {
    std::string args;
    int status;
  };
  // The statuses follow the sysexits convention: 64 for a wrong command line, 65 for a file whose
  // contents cannot be used and 66 for a file that is missing. Options are taken from left to
  // right, so a missing file before a bad slot number gives 66, not 64.
  const Exit exits[] = {
      {kSamsung + " empty empty empty " + kSamsung, 64},  // five slots
      {"--set HB+0xZZ=1 " + kSamsung, 64},                // bad register
      {"", 64},                                           // no slot
      {kData + "missing.hex", 66},
      {broken, 65},
      {"--slot 4=" + kSamsung, 64},                                    // no slot 4
      {"--slot 1=" + kSamsung + " --slot 1=" + kKingston, 64},         // a slot twice
      {"--slot 0=" + kData + "missing.hex --slot 9=" + kSamsung, 66},  // the first refusal
      {"--slot 2=" + broken, 65},
  };
  for (const Exit& e : exits) {
    run = test::RunTool("spd check " + e.args);
    EXPECT_EQ(run.status, e.status) << e.args << "\n" << run.err;
  }
}

// `--slot N=FILE` names the same board as the modules in slot order: the same text and JSON,
// whatever order the options come in.
TEST_F(SpdCheck, SlotOptionsAndPositionalsSayTheSame) {
  // The two spellings must agree on refused sets as well as accepted ones, so the table holds
  // both.
  struct Case {
    std::string inOrder;
    std::string bySlot;
    int status;
  };
  // clang-format off
  const Case cases[] = {
      // modules in slot order               the same as --slot N=FILE                                               status
      {kSamsung,                             "--slot 0=" + kSamsung,                                                 0},
      {"empty " + kSamsung + " empty " + kSamsung,   "--slot 3=" + kSamsung + " --slot 1=" + kSamsung,                       0},
      {"empty " + kKingston + " " + kSamsung,    "--slot 2=" + kSamsung + " --slot 1=" + kKingston,                      1},
      {kDdr3 + " empty " + kMicron + " " + kDdr1, "--slot 3=" + kDdr1 + " --slot 0=" + kDdr3 + " --slot 2=" + kMicron, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Each pair runs once as text and once as JSON, because the two outputs are compared
    // separately.
    for (const char* json : {"", "--json "}) {
      const test::ToolRun inOrder = test::RunTool(std::string("spd check ") + json + c.inOrder);
      const test::ToolRun bySlot = test::RunTool(std::string("spd check ") + json + c.bySlot);
      EXPECT_EQ(inOrder.status, c.status) << c.inOrder << "\n" << inOrder.err;
      EXPECT_EQ(bySlot.status, c.status) << c.bySlot << "\n" << bySlot.err;
      // Two empty outputs would count as equal in the comparison below, so there has to be some
      // text first.
      EXPECT_FALSE(bySlot.out.empty()) << c.bySlot;
      // Byte for byte the same, so nothing in the output may depend on how or in which order the
      // modules were named.
      EXPECT_EQ(bySlot.out, inOrder.out) << c.bySlot;
    }
  }
  // The two forms are refused together even though they name different slots here: the positional
  // module would be slot 0 and the option names slot 1.
  const test::ToolRun both = test::RunTool("spd check --slot 1=" + kSamsung + " " + kKingston);
  EXPECT_EQ(both.status, 64);
  EXPECT_NE(both.err.find("either as SLOT0 [SLOT1 ...] or as --slot N=FILE, not both"),
            std::string::npos)
      << both.err;
}

}  // namespace
