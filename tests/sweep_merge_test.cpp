// `meminit sweep merge`: a sweep run as shards under GNU parallel merges into exactly what the
// unsharded sweep writes, from the shards' CSV files (every output) or their JSON files (the
// counts); shards of another sweep, missing or given twice are refused.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "chromium_support.h"
#include "tool_runner.h"

namespace {

// Runs the tool in child processes and compares the files, console text and exit statuses it
// leaves. The fixture's setup first writes the unsharded outputs and four shards of the same sweep
// into one temporary folder; the tests then merge those shards in various combinations, with Path
// and Parts building the file arguments. Shards and merge have to be given the same sweep
// arguments, because the merge rejects rows that differ from the sweep it is told about. The probe
// for GNU parallel guards the fixture's tests, while the help test stands outside it.
bool HaveParallel() {
  return std::system("parallel --version >/dev/null 2>&1") == 0;
}

// Shared by the unsharded run, the shards and the merges, so a change here reaches them all. The
// row numbers in the refusal messages below rest on it: 1500 rows in four shards put rows 0, 4,
// 8... in shard 0 and rows 1, 5, 9... in shard 1.
const std::string kSweep = "--count 1500 --seed 11 --slots 0,1,2";

// SetUp runs anew for each test, so the sweeps are repeated even for a test that uses only the
// folder.
class SweepMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test meets an empty dir_.
    if (!HaveParallel()) GTEST_SKIP() << "GNU parallel is not installed";
    dir_ = test::TempDir("sweep_merge");
    // The unsharded sweep, and the same sweep as four shards run by GNU parallel.
    const test::ToolRun whole = test::RunTool(
        "sweep " + kSweep + " -j 2 --json " + Path("whole.json") + " --csv " + Path("whole.csv") +
        " --report " + Path("whole.html") + " >" + Path("whole.txt"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    // The cd makes the relative part names land in dir_. Parallel puts 0 to 3 in place of each {},
    // and the quotes around >/dev/null hand the redirection to each job instead of to parallel
    // itself. Parallel exits non-zero when a job fails, so the assertion below covers all four
    // shards.
    const std::string command = "cd " + dir_.string() + " && parallel " + MEMINIT_TOOL + " sweep " +
                                kSweep + " -j 1 --shard {}/4 --csv part{}.csv --json " +
                                "part{}.json '>/dev/null' ::: 0 1 2 3 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Each path gets a leading space, so the result can be appended straight to other arguments.
  // Order and repeats are kept: {0, 1, 1} names part1 twice, which the duplicate cases need.
  std::string Parts(const std::string& ext, std::vector<int> shards = {0, 1, 2, 3}) const {
    std::string out;
    for (int s : shards) out += fmt::format(" {}", Path(fmt::format("part{}.{}", s, ext)));
    return out;
  }

  std::filesystem::path dir_;
};

TEST_F(SweepMerge, FourShardsUnderParallelMergeIntoTheUnshardedRun) {
  // From the CSV files: every output, byte for byte.
  test::ToolRun merge =
      test::RunTool("sweep merge " + kSweep + Parts("csv") + " --json " + Path("m.json") +
                    " --csv " + Path("m.csv") + " --report " + Path("m.html"));
  ASSERT_EQ(merge.status, 0) << merge.err;
  // The outputs have different file names on the two sides, so byte equality also requires that
  // none of them contains its own path.
  for (const char* file : {"json", "csv", "html"}) {
    EXPECT_EQ(test::Slurp(Path(std::string("m.") + file)),
              test::Slurp(Path(std::string("whole.") + file)))
        << file;
  }
  // The unsharded run's standard output went to whole.txt through the shell; the merge's is
  // captured by RunTool.
  EXPECT_EQ(merge.out, test::Slurp(Path("whole.txt")));
  // From the JSON files: the counts, examples and matrices, and the table.
  merge = test::RunTool("sweep merge " + kSweep + Parts("json") + " --json " + Path("j.json"));
  ASSERT_EQ(merge.status, 0) << merge.err;
  EXPECT_EQ(test::Slurp(Path("j.json")), test::Slurp(Path("whole.json")));
  EXPECT_EQ(merge.out, test::Slurp(Path("whole.txt")));
  // The shards hold different sets: the merge is not a copy of one of them.
  EXPECT_NE(test::Slurp(Path("part0.json")), test::Slurp(Path("whole.json")));
}

// A folder of real dumps, every set of two slots, split in three: the merge is the whole sweep.
TEST_F(SweepMerge, RealDumpsInThreeShards) {
  const auto dumps = dir_ / "dumps";
  std::filesystem::create_directories(dumps);
  const std::string data = std::string(MEMINIT_TEST_DATA) + "/spd/";
  for (const char* dump : {"ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex",
                           "ddr2-udimm-512mb-533-dualrank-x8-corsair-vs512mb533d2.hex",
                           "ddr1-udimm-512mb-266-dualrank-x8-m2u51264ds8ha0g-75.hex"}) {
    std::filesystem::copy_file(data + dump, dumps / dump);
  }
  // Without --count the sweep enumerates its space instead of sampling it. The folder is given by
  // its full path because the shards run from dir_.
  const std::string sweep = "--modules " + dumps.string() + " --slots 0,3";
  ASSERT_EQ(test::RunTool("sweep " + sweep + " --csv " + Path("r.csv") + " --report " +
                          Path("r.html") + " >/dev/null")
                .status,
            0);
  const std::string command = "cd " + dir_.string() + " && parallel " + MEMINIT_TOOL + " sweep " +
                              sweep +
                              " --shard {}/3 --csv r{}.csv '>/dev/null' ::: 0 1 2 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const test::ToolRun merge =
      test::RunTool("sweep merge " + sweep + " " + Path("r0.csv") + " " + Path("r1.csv") + " " +
                    Path("r2.csv") + " --csv " + Path("rm.csv") + " --report " + Path("rm.html"));
  ASSERT_EQ(merge.status, 0) << merge.err;
  EXPECT_EQ(test::Slurp(Path("rm.csv")), test::Slurp(Path("r.csv")));
  EXPECT_EQ(test::Slurp(Path("rm.html")), test::Slurp(Path("r.html")));
}

TEST_F(SweepMerge, ShardsOfAnotherSweepMissingOrTwiceAreRefused) {
  // Same count, slots and shard number as part1, only the seed differs: the file holds the same
  // row numbers but other sets.
  const test::ToolRun other =
      test::RunTool("sweep --count 1500 --seed 12 --slots 0,1,2 --shard 1/4 --csv " +
                    Path("other1.csv") + " --json " + Path("other1.json"));
  ASSERT_EQ(other.status, 0) << other.err;
  struct Case {
    const char* what;
    std::string args;
    int status;
    std::string message;
  };
  // The foreign shard takes the place of part1, so no row is absent or doubled and only the
  // content can give it away.
  const std::string others =
      " " + Path("part0.csv") + " " + Path("other1.csv") + Parts("csv", {2, 3});
  const std::string othersJson =
      " " + Path("part0.json") + " " + Path("other1.json") + Parts("json", {2, 3});
  // Status 65 goes with shard files that do not fit the sweep, 64 with a wrong command line. The
  // row numbers follow from the sharding: without shard 2 the first gap is row 2, and the foreign
  // shard 1 first differs at row 1. With --count 1000, rows 1000 to 1499 of the shards lie past
  // the end.
  const Case cases[] = {
      {"a CSV shard missing", kSweep + Parts("csv", {0, 1, 3}), 65,
       "row 2 of the sweep is in no file: a shard is missing"},
      {"the last CSV shard missing", kSweep + Parts("csv", {0, 1, 2}), 65, "a shard is missing"},
      {"a CSV shard twice", kSweep + Parts("csv", {0, 1, 2, 3, 2}), 65, "a shard given twice"},
      {"a CSV shard of another seed", kSweep + others, 65,
       "row 1 is not the set this sweep has there"},
      {"CSV shards of a smaller sweep", "--count 1000 --seed 11 --slots 0,1,2" + Parts("csv"), 65,
       "is beyond the sweep's 1000 rows"},
      {"a JSON shard missing", kSweep + Parts("json", {0, 2, 3}), 65, "shard 1/4 is missing"},
      {"a JSON shard twice", kSweep + Parts("json", {0, 1, 1, 2, 3}), 65, "a shard given twice"},
      {"a JSON shard of another seed", kSweep + othersJson, 65, "a shard of another sweep"},
      {"CSV and JSON together", kSweep + Parts("csv", {0, 1}) + Parts("json", {2, 3}), 64,
       "not both"},
      {"a report from JSON", kSweep + Parts("json") + " --report " + Path("x.html"), 64,
       "merge the shards' CSV files"},
      {"--shard given to the merge", kSweep + " --shard 0/4" + Parts("csv"), 64, "without --shard"},
      {"-j given to the merge", kSweep + " -j 2" + Parts("csv"), 64, "sweep merge: --jobs says"},
      {"--all given to the merge", kSweep + " --all" + Parts("csv"), 64, "sweep merge: --all says"},
      {"--list-modules given to the merge", kSweep + " --list-modules" + Parts("csv"), 64,
       "sweep merge: --list-modules says"},
      {"--engine given to the merge", kSweep + " --engine host" + Parts("csv"), 64,
       "sweep merge: --engine says"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ToolRun run = test::RunTool("sweep merge " + c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Many cases share a status, so the message is what shows that the intended check refused the
    // files.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// The merge's --help lists the options that say which sweep it is and its outputs, none of those
// that only say how a sweep runs (they are refused above).
TEST(SweepMergeHelp, ListsOnlyTheOptionsOfTheMerge) {
  const test::ToolRun help = test::RunTool("sweep merge --help");
  ASSERT_EQ(help.status, 0);
  std::set<std::string> listed;
  // Matches only an option that starts a line after exactly two spaces, so options mentioned
  // inside a description are not counted. From "-j,--jobs" the second group takes "--jobs".
  const std::regex option("\n  (-[a-z],)?(--[a-z-]+)");
  for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
       it != std::sregex_iterator(); ++it) {
    listed.insert((*it)[2].str());
  }
  // Compared as a whole set: an extra option fails as much as an absent one, so an option added to
  // the merge has to be added here too.
  const std::set<std::string> expected = {
      "--help",  "--modules", "--rows",        "--cols",  "--banks",    "--width", "--ranks",
      "--speed", "--ecc",     "--module-type", "--burst", "--mem-type", "--slots", "--set",
      "--count", "--seed",    "--json",        "--csv",   "--report"};
  EXPECT_EQ(listed, expected) << help.out;
}

}  // namespace
