// Every command's answers for a table of real SPD dumps and boards, against reviewed expected
// outputs in tests/data/golden/tools/: the text, the --json, the CSV and the HTML report. Any
// change of an answer fails here until it is looked at; MEMINIT_UPDATE_GOLDEN=1 rewrites the
// files (review the diff, and say why in the commit).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "golden_support.h"
#include "tool_runner.h"

namespace {

// The real dumps the cases use, under their own names (the outputs name them).
const char* const kSamsung = "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";
const char* const kKingstonUdimm = "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex";
const char* const kMicronRdimm =
    "ddr2-rdimm-1gb-400-singlerank-x4-ecc-micron-mt18htf12872y-40ea2.hex";
const char* const kCorsair = "ddr2-udimm-512mb-533-dualrank-x8-corsair-vs512mb533d2.hex";
const char* const kDdr1 = "ddr1-udimm-512mb-266-dualrank-x8-m2u51264ds8ha0g-75.hex";
const char* const kDdr3 = "ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7.hex";

// The outputs a case compares, each with its golden file CASE.EXT.
enum Output : unsigned {
  kText = 1,      // standard output (the human text)
  kJson = 2,      // --json FILE
  kJsonFlag = 4,  // spd's --json flag: the same command again, its standard output
  kReport = 8,    // --report FILE
  kCsv = 16,      // --csv FILE
};

struct Case {
  const char* name;                 // the golden files' name
  std::vector<std::string> before;  // commands that make the case's inputs
  std::string args;
  int status;
  unsigned outputs;
  const char* golden = nullptr;  // another case's golden files, when the answer is the same
};

std::string S(const char* s) {
  return s;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char* const kSweepSpace =
    "--modules modules --slots 0,2 --set MC+0xC00=0x2 --set HB+0x08=0x03";

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // A DDR2 SO-DIMM, an ECC RDIMM of x4 devices, a DDR2-533 UDIMM and a DDR1 module (named,
      // not decoded).
      {"spd_decode",
       {},
       "spd decode " + S(kSamsung) + " " + kMicronRdimm + " " + kCorsair + " " + kDdr1,
       0,
       kText | kJsonFlag},
      // Two dual-rank SO-DIMMs, one per channel: accepted, what limited the rate and latency.
      {"spd_check_accepted",
       {},
       "spd check --slot 0=" + S(kSamsung) + " --slot 2=" + kSamsung,
       0,
       kText | kJsonFlag},
      // A UDIMM in slot 0 stops the set; checked alone, the DDR3 module is refused too, and the
      // set boots without both.
      {"spd_check_refused",
       {},
       "spd check --slot 0=" + S(kKingstonUdimm) + " --slot 1=" + kSamsung + " --slot 3=" + kDdr3,
       1,
       kText | kJsonFlag},
      // 4 GiB over two channels: four ranks, the remap above 4 GiB, both channels calibrated.
      {"run_two_sodimms",
       {},
       "run --slot 0=" + S(kSamsung) + " --slot 2=" + kSamsung,
       0,
       kText | kJson | kReport},
      // The module refuses the UDIMM in slot 0: fatal 0xE0, the failed slot 0.
      {"run_refused_slot_0",
       {},
       "run --slot 0=" + S(kKingstonUdimm) + " --slot 2=" + kSamsung,
       2,
       kText | kJson | kReport},
      // A status register that never clears: a hang, named as one.
      {"run_hang", {}, "run --set HB+0xE8=0 --set MEM+0xFED40000=0", 6, kText | kJson | kReport},
      // The registers of run_two_sodimms' boot, compared with what meminit does with its modules.
      {"inspect_two_sodimms",
       {"run --slot 0=" + S(kSamsung) + " --slot 2=" + kSamsung + " --dump-registers dumps"},
       "inspect --dir dumps --slot 0=" + S(kSamsung) + " --slot 2=" + kSamsung,
       0,
       kText | kJson | kReport},
      // Every pair of three real modules in slots 0 and 2 (and each alone, and none).
      {"sweep_real_modules", {}, "sweep " + S(kSweepSpace), 0, kText | kJson | kCsv | kReport},
      // The same sweep in two shards, merged: the unsharded sweep's answers exactly.
      {"sweep_merge",
       {"sweep " + S(kSweepSpace) + " --shard 0/2 --csv part0.csv",
        "sweep " + S(kSweepSpace) + " --shard 1/2 --csv part1.csv"},
       "sweep merge " + S(kSweepSpace) + " part0.csv part1.csv",
       0,
       kText | kJson | kCsv | kReport,
       "sweep_real_modules"},
      // Two boots that differ in the lower reserve: one write of HB+0xAC.
      {"trace_diff",
       {"run --param pciHoleMb=512 --trace a.trace",
        "run --param pciHoleMb=512 --param lowerReserveMb=2 --trace b.trace"},
       "trace diff a.trace b.trace",
       1,
       kText},
      {"check_resets", {}, "check-resets --every 397", 0, kText | kJson},
      // A set whose own cold boot stops has nothing to check.
      {"check_resets_nothing_to_check",
       {},
       "check-resets --slot 0=" + S(kKingstonUdimm),
       8,
       kText | kJson},
  };
  return cases;
}

TEST(ToolGolden, EveryCommandsAnswerIsTheReviewedOne) {
  const std::filesystem::path dir = test::TempDir("tool_golden");
  const std::filesystem::path data = std::filesystem::path(MEMINIT_TEST_DATA) / "spd";
  for (const char* dump : {kSamsung, kKingstonUdimm, kMicronRdimm, kCorsair, kDdr1, kDdr3}) {
    std::filesystem::copy_file(data / dump, dir / dump);
  }
  std::filesystem::create_directories(dir / "modules");
  for (const char* dump : {kSamsung, kKingstonUdimm, kMicronRdimm}) {
    std::filesystem::copy_file(data / dump, dir / "modules" / dump);
  }
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (const std::string& before : c.before) {
      const test::ToolRun run = test::RunTool(before, dir.string());
      ASSERT_NE(run.status, -1) << before;
    }
    const std::string golden = std::string("tools/") + (c.golden ? c.golden : c.name);
    std::string args = c.args;
    const std::string out = std::string(c.name) + ".out";
    if (c.outputs & kJson) args += " --json " + out + ".json";
    if (c.outputs & kReport) args += " --report " + out + ".html";
    if (c.outputs & kCsv) args += " --csv " + out + ".csv";
    const test::ToolRun run = test::RunTool(args, dir.string());
    EXPECT_EQ(run.status, c.status) << args << "\n" << run.err;
    const bool own = c.golden == nullptr;  // an alias's answers are only compared
    if (c.outputs & kText) {
      EXPECT_TRUE(test::MatchesGolden(golden + ".txt", run.out, own));
    }
    for (const auto& [output, ext] :
         {std::pair{kJson, ".json"}, {kReport, ".html"}, {kCsv, ".csv"}}) {
      if (c.outputs & output) {
        EXPECT_TRUE(test::MatchesGolden(golden + ext, ReadAll(dir / (out + ext)), own)) << ext;
      }
    }
    if (c.outputs & kJsonFlag) {
      const test::ToolRun json = test::RunTool(c.args + " --json", dir.string());
      EXPECT_EQ(json.status, c.status) << json.err;
      EXPECT_TRUE(test::MatchesGolden(golden + ".json", json.out, own));
    }
  }
  std::filesystem::remove_all(dir);
#ifdef MEMINIT_JSON_OUTPUTS
  // The table gives every command's --json, so the CTest json_schemas has an output of this test
  // for each schema to validate: a copy that went missing would leave it nothing to check.
  const std::filesystem::path schemas =
      std::filesystem::path(MEMINIT_TEST_DATA).parent_path().parent_path() / "docs" / "schemas";
  for (const auto& schema : std::filesystem::directory_iterator(schemas)) {
    const std::string name = schema.path().filename().string();
    const std::string command = name.substr(0, name.find('.'));
    if (command == "common") continue;
    const std::filesystem::path kept = std::filesystem::path(MEMINIT_JSON_OUTPUTS) / command;
    bool found = false;
    if (std::filesystem::is_directory(kept)) {
      for (const auto& file : std::filesystem::directory_iterator(kept)) {
        found = found || file.path().filename().string().rfind("ToolGolden.", 0) == 0;
      }
    }
    EXPECT_TRUE(found) << command << ": no --json of this test kept in " << kept;
  }
#endif
}

}  // namespace
