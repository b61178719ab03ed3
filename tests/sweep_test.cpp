// `meminit sweep`: results independent of -j, shards that partition the space, deterministic
// sampling, rows on a renewed board, the CSV and JSON shapes, and the outcome each kind of
// refused module ends in.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/spd_builder.h"
#include "tool_runner.h"
#include "tools/decode/stop_cause.h"
#include "tools/sweep_grid/sweep_run.h"
#include "tools/sweep_grid/sweep_space.h"

namespace {

// A file that cannot be opened reads as an empty string, so callers need a check on the content as
// well as on equality.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The newline that ends the text adds no empty line: "a\nb\n" gives two entries, and a CSV of n
// sets gives n + 1 with its header.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// getline yields nothing after a final comma, so the empty last field is added by hand: "7,,"
// gives "7", "" and "". Without it a row with no detail would come out one column short. Quotes
// have no special meaning here.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream s(line);
  for (std::string field; std::getline(s, field, ',');) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.push_back("");
  return fields;
}

// A small space: slot 0 and slot 2, four modules, all bus rates and revisions: 5 * 5 * 3 * 2.
const std::string kSmallSpace = "sweep --slots 0,2 --speed 667,800 --width 8,16";
// Each of the two slots holds one of the four modules or stays empty, which makes the two fives.
// The product is then 25 slot fillings times 3 bus rates times 2 revisions.
constexpr size_t kSmallSpaceSize = 150;

TEST(Sweep, ResultsDoNotDependOnJobs) {
  const auto dir = test::TempDir("sweep_jobs");
  std::map<int, std::pair<std::string, std::string>> outputs;
  for (int jobs : {1, 4}) {
    const std::string csv = (dir / ("j" + std::to_string(jobs) + ".csv")).string();
    const std::string json = (dir / ("j" + std::to_string(jobs) + ".json")).string();
    const test::ToolRun run =
        test::RunTool("sweep --count 400 --seed 7 -j " + std::to_string(jobs) + " --csv " + csv +
                      " --json " + json);
    ASSERT_EQ(run.status, 0) << run.err;
    outputs[jobs] = {Slurp(csv), Slurp(json)};
  }
  // 400 sets and the header. This also shows that the files were written, as two empty strings
  // would pass the comparison below.
  EXPECT_EQ(Lines(outputs[1].first).size(), 401u);
  EXPECT_EQ(outputs[1].first, outputs[4].first);
  EXPECT_EQ(outputs[1].second, outputs[4].second);
}

TEST(Sweep, ShardsPartitionTheSpaceAndTheSample) {
  // The first plan enumerates the space and the second draws 100 sets from it; sharding must split
  // both by row number.
  for (const std::string& plan : {kSmallSpace, kSmallSpace + " --count 100 --seed 3"}) {
    const test::ToolRun whole = test::RunTool(plan + " -j 3 --csv -");
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::vector<std::string> wholeRows = Lines(whole.out);
    const std::string header = wholeRows.front();
    wholeRows.erase(wholeRows.begin());
    std::vector<std::string> union_;
    for (int shard = 0; shard < 3; ++shard) {
      const test::ToolRun part =
          test::RunTool(plan + " -j 2 --shard " + std::to_string(shard) + "/3 --csv -");
      ASSERT_EQ(part.status, 0) << part.err;
      std::vector<std::string> rows = Lines(part.out);
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows.front(), header);
      for (size_t i = 1; i < rows.size(); ++i) {
        // The first column is the row in the whole sweep, not in the shard: shard 1 of 3 holds
        // rows 1, 4, 7 and so on.
        EXPECT_EQ(std::stoull(Fields(rows[i])[0]) % 3, static_cast<uint64_t>(shard)) << rows[i];
        union_.push_back(rows[i]);
      }
    }
    // Rows are compared as numbers, since as text "10" would sort before "9".
    auto byRow = [](const std::string& a, const std::string& b) {
      return std::stoull(Fields(a)[0]) < std::stoull(Fields(b)[0]);
    };
    std::sort(union_.begin(), union_.end(), byRow);
    // Comparing whole vectors catches a row that is lost, held by two shards or different in its
    // content.
    EXPECT_EQ(union_, wholeRows) << plan;
  }
  // Enumerating gives every index of the space once.
  const test::ToolRun whole = test::RunTool(kSmallSpace + " --csv -");
  std::set<std::string> indexes;
  for (const std::string& row : Lines(whole.out)) indexes.insert(Fields(row)[1]);
  EXPECT_EQ(indexes.size(), kSmallSpaceSize + 1);  // with the header's "index"
}

TEST(Sweep, SamplingIsDeterministicForASeed) {
  // Returns the index column with the header's own word at its front, hence 51 entries for 50
  // draws. The header is the same for every seed, so it does not affect the comparisons.
  auto indexes = [](const std::string& seed) {
    const test::ToolRun run = test::RunTool("sweep --count 50 -j 3 --seed " + seed + " --csv -");
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> column;
    for (const std::string& row : Lines(run.out)) column.push_back(Fields(row)[1]);
    return column;
  };
  const std::vector<std::string> first = indexes("11");
  EXPECT_EQ(first.size(), 51u);
  EXPECT_EQ(first, indexes("11"));
  EXPECT_NE(first, indexes("12"));

  // Every draw lies inside the space, and the draws spread over it.
  tools::SweepPlan plan;
  // 5000 draws from 1000 sets must repeat some. Even draws would leave about 1000 * e^-5, or 7,
  // sets unseen, so the floor of 900 below leaves wide room and still catches draws that crowd
  // into a part of the space.
  plan.spaceSize = 1000;
  plan.sampled = true;
  plan.count = 5000;
  plan.seed = 5;
  std::set<uint64_t> seen;
  for (uint64_t row = 0; row < plan.count; ++row) {
    const uint64_t index = plan.SetIndex(row);
    ASSERT_LT(index, plan.spaceSize);
    seen.insert(index);
  }
  EXPECT_GT(seen.size(), 900u);
}

// `count` sets drawn from `space` by `seed`.
tools::SweepPlan Sample(const tools::SweepSpace& space, uint64_t count, uint64_t seed) {
  tools::SweepPlan plan;
  plan.spaceSize = space.Size();
  plan.sampled = true;
  plan.count = count;
  plan.seed = seed;
  return plan;
}

// Each worker boots set after set on one board it renews in place; every row is the one a new
// board of the set gives, whatever the set before it left (a fatal stop, a reset, a hang...).
TEST(Sweep, RowsOnARenewedBoardAreThoseOfANewBoard) {
  tools::SweepSpace space;
  space.modules = tools::DefaultGrid();
  const tools::SweepPlan plan = Sample(space, 300, 5);
  tools::SweepBoard board;
  std::set<sim::Outcome> outcomes;
  for (uint64_t r = 0; r < plan.Rows(); ++r) {
    const tools::DimmSet set = space.At(plan.SetIndex(r));
    const tools::SweepRow fresh = tools::RunSweepSet(space, set);
    const tools::SweepRow renewed = tools::RunSweepSet(space, set, board);
    SCOPED_TRACE(::testing::Message() << "row " << r << ", set " << set.index);
    EXPECT_EQ(renewed.outcome, fresh.outcome);
    EXPECT_EQ(renewed.fatalCode, fresh.fatalCode);
    EXPECT_EQ(renewed.lastPost, fresh.lastPost);
    EXPECT_EQ(renewed.anyPost, fresh.anyPost);
    EXPECT_EQ(renewed.hangAt, fresh.hangAt);
    EXPECT_EQ(renewed.faultWhat, fresh.faultWhat);
    EXPECT_EQ(renewed.rate, fresh.rate);
    EXPECT_EQ(renewed.cl, fresh.cl);
    EXPECT_EQ(renewed.channels, fresh.channels);
    EXPECT_EQ(renewed.mib, fresh.mib);
    EXPECT_EQ(renewed.failedSlot, fresh.failedSlot);
    outcomes.insert(fresh.outcome);
  }
  // The sample mixes boots that return, refusals and stops, so each follows other endings.
  EXPECT_GE(outcomes.size(), 3u);
}

// A sweep counts a refusal against the slot `run` names (ExplainStop), found without the words
// (StopSlot): the two agree on every boot of a sample that holds each kind of refusal, cold and
// as a resume without a saved configuration (which blames no slot).
TEST(Sweep, RowsBlameTheSlotTheRunNames) {
  tools::SweepSpace space;
  space.modules = tools::DefaultGrid();
  const tools::SweepPlan plan = Sample(space, 400, 9);
  tools::SweepBoard sweepBoard;
  std::set<int> slots;
  std::set<uint8_t> steps;
  for (uint64_t r = 0; r < plan.Rows(); ++r) {
    const tools::DimmSet set = space.At(plan.SetIndex(r));
    SCOPED_TRACE(::testing::Message() << "row " << r << ", set " << set.index);
    sim::Board& board = sweepBoard.For(space, set);
    sim::BootRecords records;
    if (r % 8 == 7) records.params.bootMode = kBootResume;
    const sim::RunResult run = sim::RunBoot(board, records);
    const tools::StopCause cause = tools::ExplainStop(board, records, run);
    EXPECT_EQ(tools::StopSlot(board, records, run), cause.slot);
    if (cause.slot >= 0) {
      slots.insert(cause.slot);
      steps.insert(board.postCodes.back());
    }
  }
  EXPECT_EQ(slots.size(), 4u);
  // The validation checks, the timings and both stops of the rank geometry.
  EXPECT_GE(steps.size(), 6u);
}

TEST(Sweep, CsvAndJsonShapes) {
  const auto dir = test::TempDir("sweep_shapes");
  const std::string json = (dir / "sweep.json").string();
  const test::ToolRun run =
      test::RunTool(kSmallSpace + " --set MC+0xC00=0x1 --csv - --json " + json);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> rows = Lines(run.out);
  ASSERT_EQ(rows.size(), kSmallSpaceSize / 3 + 1);  // the preset fixes the bus rate
  EXPECT_EQ(rows[0],
            "row,index,slot0,slot1,slot2,slot3,bus_rate,revision,outcome,code,last_post,rate,cl,"
            "channels,mib,failed_slot,detail");
  std::map<std::string, uint64_t> outcomes;
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string> f = Fields(rows[i]);
    ASSERT_EQ(f.size(), 17u) << rows[i];
    EXPECT_EQ(f[0], std::to_string(i - 1));
    EXPECT_EQ(f[3], "empty");  // slots 1 and 3 take no part
    EXPECT_EQ(f[6], "533");
    EXPECT_TRUE(f[7] == "0x00" || f[7] == "0x03") << rows[i];
    ++outcomes[f[8]];
    if (f[8] == "returned") {
      EXPECT_EQ(f[11], "533");  // a 533-MT/s bus caps the data rate
      EXPECT_FALSE(f[14].empty());
      EXPECT_TRUE(f[15].empty());  // no slot to blame
    }
    if (f[8] == "fatal" && f[10] == "0x08") {
      EXPECT_TRUE(f[15] == "0" || f[15] == "2") << rows[i];  // width or banks: the module's own
    }
  }
  // The bus rate is fixed, so the empty pair occurs once for each of the two revisions.
  EXPECT_EQ(outcomes["no-memory"], 2u);  // both slots empty, at both revisions

  const nlohmann::json j = nlohmann::json::parse(Slurp(json));
  // The preset shrinks the space itself, from 150 to 50; it does not merely filter the rows.
  EXPECT_EQ(j["space"]["size"], kSmallSpaceSize / 3);
  EXPECT_EQ(j["sets"], kSmallSpaceSize / 3);
  // The counts by outcome add up to what the rows say.
  std::map<std::string, uint64_t> counted;
  for (const auto& o : j["outcomes"]) {
    // Several entries can share one outcome, such as fatal stops with different codes, so their
    // counts are summed before they are compared with the CSV tally.
    counted[o["outcome"].get<std::string>()] += o["count"].get<uint64_t>();
    EXPECT_FALSE(o["description"].get<std::string>().empty());
    EXPECT_EQ(o["example"]["slots"].size(), 4u);
    EXPECT_EQ(o["example"]["bus_rate"], 533);
    if (o["outcome"] == "fatal") {
      EXPECT_FALSE(o["meaning"].get<std::string>().empty());
    }
  }
  EXPECT_EQ(counted, outcomes);
}

TEST(Sweep, ModulesFromAFolderOfDumps) {
  const auto dir = test::TempDir("sweep_modules");
  // Writes raw bytes; binary mode keeps the platform from altering any that look like line ends.
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  };
  sim::SpdFields ecc;
  ecc.configType = 0x02;
  // Written before a-good.bin on purpose of the check below: the rows must follow the file names
  // and not the order of creation.
  write("b-ecc.bin", sim::BuildSpd(ecc));
  write("a-good.bin", sim::BuildSpd(sim::SpdFields{}));
  write("notes.txt", std::vector<uint8_t>(5, 'x'));  // not an SPD dump: skipped
  // The two presets leave one bus rate and one revision, so the single slot's three choices, empty
  // or either module, are the whole space.
  const test::ToolRun run =
      test::RunTool("sweep --modules " + dir.string() +
                    " --slots 0 --set MC+0xC00=0x2 --set HB+0x08=0x3 --csv -");
  ASSERT_EQ(run.status, 0) << run.err;
  // A skipped file is named on standard error while the run still succeeds.
  EXPECT_NE(run.err.find("notes.txt"), std::string::npos) << run.err;
  const std::vector<std::string> rows = Lines(run.out);
  ASSERT_EQ(rows.size(), 4u);  // empty, a-good, b-ecc
  EXPECT_EQ(Fields(rows[1])[2], "empty");
  EXPECT_EQ(Fields(rows[1])[8], "no-memory");
  EXPECT_EQ(Fields(rows[2])[2], "a-good.bin");
  EXPECT_EQ(Fields(rows[2])[8], "returned");
  EXPECT_EQ(Fields(rows[3])[2], "b-ecc.bin");
  // The same code that the built-in ECC module ends in further down, here reached through a file.
  EXPECT_EQ(Fields(rows[3])[9], "0xe1");

  // A folder that does not exist gives status 66, apart from the 64 of the next check, where
  // `--rows` is given together with `--modules`.
  EXPECT_EQ(test::RunTool("sweep --modules " + (dir / "missing").string()).status, 66);
  EXPECT_EQ(test::RunTool("sweep --modules " + dir.string() + " --rows 13").status, 64);
}

TEST(Sweep, RefusedModulesEndInTheirFatalCode) {
  tools::SweepSpace space;
  space.modules = tools::DefaultGrid();
  // Turns a module's name into its place in the grid, which is what a DimmSet stores. An unknown
  // name is recorded as a failure and gives -1, so the loop below can pass over that case and
  // still run the others.
  auto find = [&](const std::string& name) {
    for (size_t i = 0; i < space.modules.size(); ++i) {
      if (space.modules[i].name == name) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no module " << name;
    return -1;
  };
  struct Case {
    std::string module;
    sim::Outcome outcome;
    uint8_t code;  // fatal code, or the last progress code of a stop
  };
  // Most entries differ from an accepted 1 GiB module in one property, so the code can be put down
  // to that property. The last entry is a stop and not a fatal error, so its number is a progress
  // code.
  const Case cases[] = {
      {"1Rx8-8b-r14c10-1G-667-type7", sim::Outcome::kFatal, 0xE0},  // DDR1
      {"1Rx8-8b-r14c10-1G-667-rdimm", sim::Outcome::kFatal, 0xE0},
      {"1Rx8-8b-r14c10-1G-667-udimm", sim::Outcome::kFatal, 0xE0},
      {"1Rx8-8b-r14c10-1G-667-ecc", sim::Outcome::kFatal, 0xE1},
      {"4Rx8-8b-r14c10-4G-667", sim::Outcome::kFatal, 0xE2},
      {"1Rx4-8b-r14c11-2G-667", sim::Outcome::kFatal, 0xE3},
      {"1Rx8-8b-r14c10-1G-667-bl0x04", sim::Outcome::kFatal, 0xE7},
      {"1Rx8-8b-r14c10-1G-cl7", sim::Outcome::kFatal, 0x10},
      {"1Rx8-8b-r14c10-1G-400", sim::Outcome::kFatal, 0x10},
      {"2Rx8-8b-r15c10-4G-800", sim::Outcome::kFatal, 0xE4},     // 2 Gbit tRFC at 800 MT/s
      {"1Rx16-4b-r13c9-128M-800", sim::Outcome::kFatal, 0xE5},   // below 256 MiB
      {"1Rx8-4b-r13c9-128M-667", sim::Outcome::kStopped, 0x21},  // no geometry code
  };
  for (const Case& c : cases) {
    tools::DimmSet set;
    set.module[0] = find(c.module);
    if (set.module[0] < 0) continue;
    // The fastest bus used here, so that a module's 800 MT/s is not capped: the 0xE4 case depends
    // on running at that rate.
    set.busIndex = 2;  // 800 MT/s
    set.revision = 0x03;
    const tools::SweepRow row = tools::RunSweepSet(space, set);
    EXPECT_EQ(row.outcome, c.outcome) << c.module;
    // A fatal outcome is told by its own code and a stop by the last progress code, so the field
    // to compare depends on the expected outcome.
    EXPECT_EQ(c.outcome == sim::Outcome::kFatal ? row.fatalCode : row.lastPost, c.code) << c.module;
  }
  // Two accepted modules, one per channel: the slower one sets the rate.
  tools::DimmSet set;
  set.module[0] = find("1Rx8-8b-r14c10-1G-800");
  set.module[2] = find("2Rx8-8b-r14c10-2G-667");
  set.busIndex = 2;
  set.revision = 0x03;
  const tools::SweepRow row = tools::RunSweepSet(space, set);
  // The figures below mean something only for a boot that returned, so the test ends here
  // otherwise.
  ASSERT_EQ(row.outcome, sim::Outcome::kReturned);
  EXPECT_EQ(row.rate, 667);
  EXPECT_EQ(row.cl, 5);
  EXPECT_EQ(row.channels, 2);
  // 1024 MiB from slot 0 and 2048 MiB from slot 2: modules of unequal size still count in full.
  EXPECT_EQ(row.mib, 3072u);
}

}  // namespace
