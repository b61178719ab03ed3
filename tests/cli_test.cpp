// What every meminit command shares: one table of exit codes, listed in each command's --help.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/tool_runner.h"

namespace {

const std::string kData = std::string(MEMINIT_TEST_DATA) + "/spd/";

// Each code a command can end with is produced and is the one its --help lists with that
// meaning; a code means the same whatever the command (2 is a fatal stop, never a file error).
TEST(MeminitCli, EveryCommandEndsWithACodeItsHelpLists) {
  const auto dir = test::TempDir("exit_codes");
  const std::string a = (dir / "a.trace").string();
  const std::string b = (dir / "b.trace").string();
  std::ofstream(a) << "io w8 0x0080 0xa0\n";
  std::ofstream(b) << "io w8 0x0080 0xa1\n";
  const std::string sodimm = kData + "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";
  const std::string ddr1 = kData + "ddr1-udimm-512mb-266-dualrank-x8-m2u51264ds8ha0g-75.hex";
  struct Case {
    std::string command;  // the command whose --help is read
    std::string args;
    int status;
    const char* meaning;  // as the help words it
  };
  const Case cases[] = {
      {"run", "", 0, "the module returned"},
      {"run", "--param pciHoleMb=4096", 2, "fatal stop"},
      {"run", "--reset-at 10", 4, "reset"},
      {"run", "--set HB+0xE8=0 --set MEM+0xFED40000=0", 6, "hang"},
      {"run", "--slot 0=/nonexistent", 66, "an input file cannot be read"},
      {"trace diff", a + " " + a, 0, "the same"},
      {"trace diff", a + " " + b, 1, "different"},
      {"trace diff", a + " /nonexistent", 66, "an input file cannot be read"},
      {"spd check", sodimm, 0, "accepted"},
      {"spd check", ddr1, 1, "refused"},
      {"spd decode", "/nonexistent", 66, "an input file cannot be read"},
      {"spd decode", "--frobnicate " + sodimm, 64, "bad usage"},
      {"check-resets", "--every 5000 --slot 0=" + ddr1 + " --slot 2=" + sodimm, 8,
       "nothing to check: the uninterrupted boot does not complete"},
      {"sweep", "--count 1 --slots 0", 0, "the sweep ran (whatever the boots' outcomes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const test::ToolRun run = test::RunTool(c.command + " " + c.args + " >/dev/null");
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string help = test::RunTool(c.command + " --help").out;
    const std::regex line("\\n +" + std::to_string(c.status) + "  ([^\\n]*)\\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(help, match, line)) << help;
    EXPECT_EQ(match[1].str(), c.meaning) << help;
  }
}

}  // namespace
