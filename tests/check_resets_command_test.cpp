// `meminit check-resets` as a command: a set that cannot boot has nothing to check and says why,
// the reset points run on several jobs with the same answer, and --json carries the counts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/spd_builder.h"
#include "tests/tool_runner.h"

namespace {

// Both tests drive the command through test::RunTool and judge it by exit status and standard
// output, working through a table of cases with a SCOPED_TRACE label for each. The first compares
// the text form with the JSON form of a refusal. The second takes the JSON of a one-job run as the
// reference, then holds runs with more jobs and the text summary to it.
const std::string kData = std::string(MEMINIT_TEST_DATA) + "/spd/";
const std::string kSamsung = kData + "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";
const std::string kKingston = kData + "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex";

TEST(CheckResetsCommand, ASetThatCannotBootHasNothingToCheck) {
  const auto dir = test::TempDir("check_resets");
  // The dump feeds the one case that halts without a fatal code, so its JSON must carry null
  // there.
  const std::string rows12 = test::SpdDumpFile(dir, "rows12.bin", [](sim::SpdFields& f) {
    f.rows = 12;
    f.banks = 4;
  });
  struct Case {
    const char* what;
    std::string args;
    const char* outcome;
    int fatal;  // -1 for none
    std::string text;
  };
  const Case cases[] = {
      {"real UDIMM", "--slot 0=" + kKingston, "fatal", 0xE0,
       "nothing to check: the cold boot itself stops with 0xE0 (slot 0: module type is not "
       "SO-DIMM"},
      {"real UDIMM beside a good module, warm",
       "--warm --slot 0=" + kSamsung + " --slot 3=" + kKingston, "fatal", 0xE0,
       "nothing to check: the warm boot itself stops with 0xE0 (slot 3: "},
      {"rank organisation without a code", "--slot 1=" + rows12, "stopped", -1,
       "nothing to check: the cold boot itself halts showing 0x21 (slot 1, rank 2: the rank "
       "organisation has no geometry code"},
      {"1333 MT/s bus", "--set MC+0xC00=0x3", "fatal", 0xE9,
       "nothing to check: the cold boot itself stops with 0xE9 (the front-side-bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ToolRun run = test::RunTool("check-resets " + c.args);
    EXPECT_EQ(run.status, 8) << run.err;
    // Only a prefix is compared, so a table entry may end mid-sentence, as "(slot 3: " does.
    // Output shorter than the entry fails the comparison, since substr clips at the end.
    EXPECT_EQ(run.out.substr(0, c.text.size()), c.text) << run.out;
    run = test::RunTool("check-resets --json - " + c.args);
    EXPECT_EQ(run.status, 8) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["nothing_to_check"], true);
    EXPECT_EQ(j["boot"]["outcome"], c.outcome);
    // Both branches are json values so that the conditional has one type; -1 becomes null and 0xE0
    // is compared as the number 224.
    EXPECT_EQ(j["boot"]["fatal_code"],
              c.fatal < 0 ? nlohmann::json(nullptr) : nlohmann::json(c.fatal));
    // Rebuilds the whole text line from the JSON fields, so the two forms cannot drift apart in
    // wording, and nothing may follow the line's newline.
    EXPECT_EQ("nothing to check: the " + j["start"].get<std::string>() + " boot itself " +
                  j["boot"]["text"].get<std::string>() + "\n",
              test::RunTool("check-resets " + c.args).out);
  }
}

// The points are independent: any number of jobs tries the same points with the same answer.
TEST(CheckResetsCommand, JobsGiveTheSameAnswer) {
  struct Case {
    const char* what;
    std::string args;
  };
  const Case cases[] = {
      {"built-in board, cold", "--every 41"},
      {"real SO-DIMM in slot 1, warm", "--warm --every 37 --slot 1=" + kSamsung},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ToolRun one = test::RunTool("check-resets --json - -j 1 " + c.args);
    // An assertion, because the parse below needs the output of a run that succeeded.
    ASSERT_EQ(one.status, 0) << one.err;
    const nlohmann::json j = nlohmann::json::parse(one.out);
    const uint64_t accesses = j["boot_accesses"];
    const uint64_t every = j["every"];
    // Rounds up, as a last partial stride still holds a point: 100 accesses at every 41 give (100
    // + 40) / 41 = 3.
    EXPECT_EQ(j["points_tried"], (accesses + every - 1) / every);
    EXPECT_EQ(j["recovered"], j["points_tried"]);
    EXPECT_EQ(j["failures"], nlohmann::json::array());
    for (const char* jobs : {"3", "8"}) {
      const test::ToolRun many =
          test::RunTool("check-resets --json - -j " + std::string(jobs) + " " + c.args);
      // Compared byte for byte, so neither the job count nor the order in which jobs finish may
      // show in the JSON.
      EXPECT_EQ(many.out, one.out) << jobs;
    }
    const test::ToolRun text = test::RunTool("check-resets -j 4 " + c.args);
    EXPECT_NE(text.out.find(fmt::format("{} accesses, {} reset points tried, 0 not recovered",
                                        accesses, j["points_tried"].get<uint64_t>())),
              std::string::npos)
        << text.out;
  }
  // Zero jobs is bad usage, exit code 64.
  EXPECT_EQ(test::RunTool("check-resets -j 0").status, 64);
}

}  // namespace
