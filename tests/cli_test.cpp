// What every meminit command shares: one table of exit codes, listed in each command's --help.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Files in `dir` other than `keep` (temporary files left behind, outputs written too early).
std::vector<std::string> Others(const std::filesystem::path& dir,
                                const std::vector<std::string>& keep) {
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) others.push_back(name);
  }
  return others;
}

// An output that cannot be written stops the run with 73 before it boots: the state file keeps
// the contents the earlier run left (so the next identical run boots as this one would have),
// and no other output is created.
TEST(MeminitCli, OutputsAreCheckedBeforeTheFirstAccess) {
  const auto dir = test::TempDir("outputs_first");
  const std::string state = (dir / "board.state").string();
  const std::string json = (dir / "out.json").string();
  struct Case {
    const char* what;
    std::string args;
  };
  const Case cases[] = {
      {"--json in a missing folder", "run --state " + state + " --json /nonexistent/x.json"},
      {"--trace in a missing folder",
       "run --state " + state + " --json " + json + " --trace /nonexistent/x.trace"},
      {"--report naming a folder", "run --state " + state + " --report " + dir.string()},
      {"--state in a missing folder", "run --json " + json + " --state /nonexistent/x.state"},
      {"--state naming a folder", "run --json " + json + " --state " + dir.string()},
      {"--dump-registers under a file",
       "run --state " + state + " --dump-registers " + state + "/x"},
      {"sweep --csv in a missing folder",
       "sweep --count 10 --slots 0 --json " + json + " --csv /nonexistent/x.csv"},
      {"sweep --report naming a folder", "sweep --count 10 --slots 0 --report " + dir.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An interrupted earlier run: the next boot would reset and rewrite the state.
    std::filesystem::remove(state);
    ASSERT_EQ(test::RunTool("run --state " + state + " --set D31F0+0xA2=0x80").status, 4);
    const std::string before = Contents(state);
    const test::ToolRun run = test::RunTool(c.args);
    EXPECT_EQ(run.status, 73) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find("boots in"), std::string::npos) << run.err;
    EXPECT_EQ(Contents(state), before);
    EXPECT_EQ(Others(dir, {"board.state"}), std::vector<std::string>{});
  }
}

// A write that fails (a full disk) is an error of every command, whatever it printed and
// wherever: 74 and one message naming the output, never 0 with nothing written.
TEST(MeminitCli, WriteErrorsEndEveryCommandWith74) {
  const auto dir = test::TempDir("write_errors");
  const std::string d = dir.string() + "/";
  const std::string sodimm = kData + "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";
  const std::string golden = std::string(MEMINIT_TEST_DATA) + "/golden/";
  ASSERT_EQ(test::RunTool("run --dump-registers " + d + "dumps >/dev/null").status, 0);
  const std::string sweep = "sweep --count 4 --slots 0 -j 1";
  for (const char* shard : {"0", "1"}) {
    ASSERT_EQ(test::RunTool(sweep + " --shard " + shard + "/2 --csv " + d + "part" + shard +
                            ".csv >/dev/null")
                  .status,
              0);
  }
  struct Case {
    std::string args;   // with where standard output goes
    const char* names;  // the output the message names
  };
  const Case cases[] = {
      {"run >/dev/full", "meminit: standard output: "},
      {"run --json - >/dev/full", "meminit: --json -: standard output: "},
      {"run --trace - >/dev/full", "meminit: --trace -: standard output: "},
      {"run --report - >/dev/full", "meminit: --report -: standard output: "},
      {"run --json /dev/full >/dev/null", "meminit: --json /dev/full: cannot be written: "},
      {"run --set HB+0xE8=0 --set MEM+0xFED40000=0 >/dev/full", "meminit: standard output: "},
      {"spd decode " + sodimm + " >/dev/full", "meminit: standard output: "},
      {"spd decode --json " + sodimm + " >/dev/full", "meminit: standard output: "},
      {"spd check --json " + sodimm + " >/dev/full", "meminit: standard output: "},
      {"spd check " + kData + "ddr1-udimm-512mb-266-dualrank-x8-m2u51264ds8ha0g-75.hex >/dev/full",
       "meminit: standard output: "},
      {"inspect --dir " + d + "dumps >/dev/full", "meminit: standard output: "},
      {"inspect --dir " + d + "dumps --json - >/dev/full", "meminit: --json -: standard output: "},
      {sweep + " >/dev/full", "meminit: standard output: "},
      {sweep + " --csv - >/dev/full", "meminit: --csv -: standard output: "},
      {sweep + " --json /dev/full >/dev/null", "meminit: --json /dev/full: cannot be written: "},
      {"sweep merge --count 4 --slots 0 " + d + "part0.csv " + d + "part1.csv >/dev/full",
       "meminit: standard output: "},
      {"trace diff " + golden + "boot_default.trace " + golden +
           "boot_interrupted_reset.trace >/dev/full",
       "meminit: standard output: "},
      {"check-resets --every 5000 >/dev/full", "meminit: standard output: "},
      {"check-resets --every 5000 --json - >/dev/full", "meminit: --json -: standard output: "},
      {"--help >/dev/full", "meminit: standard output: "},
      {"--version >/dev/full", "meminit: standard output: "},
      {"spd check --help >/dev/full", "meminit: standard output: "},
      {">/dev/full", "meminit: standard output: "},  // the usage of a bare `meminit`
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::ToolRun run = test::RunTool(c.args);
    EXPECT_EQ(run.status, 74) << run.err;
    const std::string message = std::string(c.names) + "No space left on device\n";
    // The last line of stderr (a sweep says what it runs first), and said once.
    ASSERT_GE(run.err.size(), message.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - message.size()), message) << run.err;
    EXPECT_EQ(run.err.find("No space"), run.err.rfind("No space")) << run.err;
  }
}

// The files of a run are renamed into place only when every output, standard output included,
// was written whole: a lost standard output leaves the state file and the other outputs as they
// were, and no temporary file behind.
TEST(MeminitCli, WriteErrorReplacesNoFile) {
  const auto dir = test::TempDir("write_error_files");
  const std::string state = (dir / "board.state").string();
  const std::string trace = (dir / "boot.trace").string();
  ASSERT_EQ(test::RunTool("run --state " + state + " --set D31F0+0xA2=0x80 >/dev/null").status, 4);
  const std::string before = Contents(state);
  std::ofstream(trace) << "old trace\n";
  struct Case {
    std::string args;
    const char* names;
  };
  const Case cases[] = {
      {"--json - >/dev/full", "--json -: standard output"},
      {">/dev/full", "standard output"},
      {"--json /dev/full >/dev/null", "--json /dev/full"},
      {"--report /dev/full --dump-registers " + (dir / "dumps").string() + " >/dev/null",
       "--report /dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::ToolRun run =
        test::RunTool("run --state " + state + " --trace " + trace + " " + c.args);
    EXPECT_EQ(run.status, 74) << run.err;
    EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
    EXPECT_EQ(Contents(state), before);
    EXPECT_EQ(Contents(trace), "old trace\n");
    // The register dumps' folder may be made; no file goes into it.
    if (std::filesystem::exists(dir / "dumps")) {
      EXPECT_TRUE(std::filesystem::is_empty(dir / "dumps"));
      std::filesystem::remove(dir / "dumps");
    }
    EXPECT_EQ(Others(dir, {"board.state", "boot.trace"}), std::vector<std::string>{});
  }
}

// Every reader of an input file says which file cannot be read and why, with 66: a file whose
// reads fail (/proc/self/mem) and a folder, never a stream library's words or a data error.
TEST(MeminitCli, UnreadableInputsAreNamedWith66) {
  const auto dir = test::TempDir("unreadable");
  const std::string trace = (dir / "a.trace").string();
  std::ofstream(trace) << "io w8 0x0080 0xa0\n";
  for (const std::string& bad : {std::string("/proc/self/mem"), dir.string()}) {
    const std::string why = bad == dir.string() ? "is a folder" : "Input/output error";
    for (const std::string& args :
         {"spd decode " + bad, "spd decode --json " + bad, "spd check " + bad,
          "spd check --slot 2=" + bad, "run --slot 0=" + bad, "check-resets --slot 0=" + bad,
          "inspect --hb " + bad, "inspect --mc " + bad, "trace diff " + bad + " " + trace,
          "trace diff " + trace + " " + bad, "sweep merge --count 4 --slots 0 " + bad}) {
      SCOPED_TRACE(args);
      const test::ToolRun run = test::RunTool(args + " >/dev/null");
      EXPECT_EQ(run.status, 66);
      EXPECT_EQ(run.err, "meminit: " + bad + ": " + why + "\n");
    }
  }
}

// An interrupted run leaves each output as it was: never empty, never half written, and no
// temporary file behind.
TEST(MeminitCli, InterruptedRunLeavesOutputsWhole) {
  const auto dir = test::TempDir("outputs_whole");
  const std::filesystem::path csv = dir / "sets.csv";
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    std::ofstream(csv) << "old contents\n";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string out = (dir / "stdout").string();
      freopen(out.c_str(), "w", stdout);
      freopen("/dev/null", "w", stderr);
      execl(MEMINIT_TOOL, MEMINIT_TOOL, "sweep", "--count", "5000000", "-j", "1", "--csv",
            csv.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until the sweep is under way: its temporary file is being filled.
    for (int i = 0; i < 200 && Others(dir, {"sets.csv", "stdout"}).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(Contents(csv), "old contents\n");
    EXPECT_EQ(Others(dir, {"sets.csv", "stdout"}), std::vector<std::string>{});
  }
}

// '-' is standard output for every output; at most one output of a run may take it.
TEST(MeminitCli, DashIsStandardOutputForOneOutput) {
  const auto dir = test::TempDir("dash");
  struct Case {
    std::string args;
    int status;
    const char* starts;  // what standard output starts with
  };
  const Case cases[] = {
      {"run --trace -", 0, "io w8 0x0085 0x01"},
      {"run --json -", 0, "{"},
      {"run --report -", 0, "<!DOCTYPE html>"},
      {"sweep --count 3 --slots 0 --csv -", 0, "row,"},
      {"run --json - --report -", 64, ""},
      {"run --json - --trace -", 64, ""},
      {"run --state -", 64, ""},
      {"sweep --count 3 --slots 0 --json - --csv -", 64, ""},
      {"sweep --count 3 --slots 0 --csv - --report -", 64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::ToolRun run = test::RunTool(c.args, dir.string());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << run.out.substr(0, 200);
    EXPECT_FALSE(std::filesystem::exists(dir / "-"));
  }
}

// '-' is standard input wherever a command reads a file, for one input at most; spd check writes
// an empty slot `empty`, and its old '-' for one is refused with a hint rather than read.
TEST(MeminitCli, DashIsStandardInputForOneInput) {
  const std::string sodimm = kData + "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";
  const std::string udimm = kData + "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex";
  struct Case {
    std::string args;  // with where standard input comes from
    int status;
    std::string says;  // on stderr
  };
  const Case cases[] = {
      {"spd check - " + udimm + " <" + sodimm, 1, ""},
      {"spd check --slot 2=- <" + sodimm, 0, ""},
      {"run --slot 1=- <" + sodimm, 0, ""},
      {"spd check " + sodimm + " - " + sodimm + " </dev/null", 64,
       "slot 1 is '-', standard input, which holds nothing: write `empty` for an empty slot"},
      {"spd check - - " + sodimm + " <" + sodimm, 64,
       "only one module can come from standard input ('-'); write `empty` for an empty slot"},
      {"spd check --slot 0=- --slot 3=- <" + sodimm, 64,
       "--slot 0=- and --slot 3=-: only one input can be standard input"},
      {"run --slot 0=- --slot 2=- <" + sodimm, 64,
       "--slot 0=- and --slot 2=-: only one input can be standard input"},
      {"check-resets --slot 0=- --slot 1=- <" + sodimm, 64, "only one input can be standard input"},
      {"inspect --hb - --slot 0=- <" + sodimm, 64, "only one input can be '-'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::ToolRun run = test::RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // The module read from standard input is the file's, named as standard input.
  const test::ToolRun piped = test::RunTool("spd check empty - " + udimm + " <" + sodimm);
  const test::ToolRun named = test::RunTool("spd check empty " + sodimm + " " + udimm);
  EXPECT_EQ(piped.status, 1);
  std::string expected = named.out;
  expected.replace(expected.find(sodimm), sodimm.size(), "standard input");
  EXPECT_EQ(piped.out, expected);
  EXPECT_NE(piped.out.find("slot 0 (SMBus 0xA0 / 0x50): empty\n"), std::string::npos) << piped.out;
}

// Numbers are checked against their range by the option parser: each refusal names the option
// and the range, and says where the usage is explained.
TEST(MeminitCli, NumbersOutOfRangeAreRefused) {
  struct Case {
    std::string args;
    const char* option;
    const char* command;
  };
  const Case cases[] = {
      {"trace diff --context -1 a b", "--context", "trace diff"},
      {"check-resets --every -1", "--every", "check-resets"},
      {"check-resets --every 0", "--every", "check-resets"},
      {"sweep --slots 4", "--slots", "sweep"},
      {"sweep --slots 0,-1", "--slots", "sweep"},
      {"sweep -j 0", "--jobs", "sweep"},
      {"sweep --count 0", "--count", "sweep"},
      {"sweep --ranks 9", "--ranks", "sweep"},
      {"run --boot-mode 256", "--boot-mode", "run"},
      {"run --reset-at -1", "--reset-at", "run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::ToolRun run = test::RunTool(c.args);
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.err.find(c.option), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not in range"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::string("; see `meminit ") + c.command + " --help`\n"),
              std::string::npos)
        << run.err;
  }
}

// An option that takes one of a few names refuses any other naming the option and every value
// it takes, in words rather than the option parser's internals.
TEST(MeminitCli, EnumeratedOptionsNameTheirValues) {
  struct Case {
    std::string args;
    const char* option;
    std::vector<std::string> values;
  };
  const std::vector<std::string> engines = {"host", "firmware"};
  const Case cases[] = {
      {"run --engine gpu", "--engine", engines},
      {"sweep --count 1 --engine gpu", "--engine", engines},
      {"check-resets --engine gpu", "--engine", engines},
      {"sweep --count 1 --speed 1066", "--speed", {"800", "667", "533", "400", "cl7"}},
      {"run --param upperReserve=1", "--param", {"upperReserveMb", "lowerReserveMb", "pciHoleMb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::ToolRun run = test::RunTool(c.args);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.err.rfind(std::string("meminit: ") + c.option, 0), 0u) << run.err;
    for (const std::string& value : c.values) {
      EXPECT_NE(run.err.find(value), std::string::npos) << value << ": " << run.err;
    }
    for (const char* internal : {"FAILED", "->", "ENUM", "Check "}) {
      EXPECT_EQ(run.err.find(internal), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(test::RunTool("run --engine HOST >/dev/null").status, 0);
}

// A broken state file is refused naming the key and the problem, not a JSON library's words.
TEST(MeminitCli, StateFileErrorsNameTheKey) {
  const auto dir = test::TempDir("state_errors");
  const std::string state = (dir / "board.state").string();
  ASSERT_EQ(test::RunTool("run --state " + state + " >/dev/null").status, 0);
  const std::string good = Contents(state);
  auto replace = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
  };
  struct Case {
    std::string contents;
    const char* says;
  };
  const Case cases[] = {
      {replace("\"mc_f14\"", "\"mc_f15\""), "\"mc_f14\" is missing"},
      {replace("\"warm\": false", "\"warm\": 1"), "\"warm\" must be true or false"},
      {replace("\"mc_a0c\": ", "\"mc_a0c\": 300, \"x\": "),
       "\"mc_a0c\" must be a whole number from 0 to 255"},
      {replace("\"cmos\": \"", "\"cmos\": \"zz"), "\"cmos\" must be a string of 512 hex digits"},
      {replace("\"format\": \"meminit-state\"", "\"format\": 5"), "\"format\" must be"},
      {replace("\"version\": 1", "\"version\": \"1\""), "\"version\" must be 1"},
      {"[1, 2]", "not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    ASSERT_FALSE(c.contents.empty());
    std::ofstream(state, std::ios::trunc) << c.contents;
    const test::ToolRun run = test::RunTool("run --state " + state);
    EXPECT_EQ(run.status, 65);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("json.exception"), std::string::npos) << run.err;
  }
}

// The basics a new user looks for: a version, help that says what each option wants.
TEST(MeminitCli, VersionAndHelpPlaceholders) {
  const test::ToolRun version = test::RunTool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("meminit [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  for (const char* command : {"run", "sweep", "sweep merge", "check-resets", "trace diff",
                              "spd decode", "spd check", "inspect"}) {
    SCOPED_TRACE(command);
    const test::ToolRun help = test::RunTool(std::string(command) + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.find("TEXT"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("ENUM"), std::string::npos) << help.out;
  }
}

// A bare sweep is 161 million boots: it is refused without --all, pointing at --count, and every
// sweep says on stderr what it is about to run.
TEST(MeminitCli, SweepSaysWhatItRunsAndAsksForAllOfAHugeGrid) {
  test::ToolRun run = test::RunTool("sweep");
  EXPECT_EQ(run.status, 64);
  EXPECT_NE(run.err.find("161,243,136 sets"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--all"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--count N"), std::string::npos) << run.err;
  // So is a sample as large, named as a sample of the space.
  run = test::RunTool("sweep --count 20000000 -j 2");
  EXPECT_EQ(run.status, 64);
  EXPECT_NE(run.err.find("runs 20,000,000 sets of a space of 161,243,136"), std::string::npos)
      << run.err;
  run = test::RunTool("sweep --count 20 --slots 0 -j 2");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.rfind("meminit: sweep of 20 sets (of a space of ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(" on 2 jobs, about "), std::string::npos) << run.err;
  // A small grid needs no --all.
  EXPECT_EQ(test::RunTool("sweep --slots 0 --rows 13 --speed 667 -j 2").status, 0);
}

}  // namespace
