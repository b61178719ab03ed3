// `--engine firmware` in the meminit commands: the same outputs as the host engine, the
// firmware's figures in --json, and a faulting image's own outcome and exit status.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tool_runner.h"

namespace {

// Reads the file in binary so that comparisons are byte for byte. A file that cannot be opened
// gives an empty string, not an error.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FirmwareEngineTools, RunGivesTheHostsOutputsAndTheFirmwaresFigures) {
  const std::filesystem::path dir = test::TempDir("engine_run");
  // Each row: the options of one boot; a state file chains the cold boot into the resume.
  const char* boots[] = {
      "",
      "--set MC+0xC00=0x2",
      "--boot-mode 1",
      "--reset-at 500",
      "--set D31F0+0xA2=0x80 --ignore-resets",
  };
  for (const char* options : boots) {
    SCOPED_TRACE(options);
    for (const char* engine : {"host", "firmware"}) {
      // Each engine keeps its own state file, and the directory outlives the loop over the boots.
      // A row therefore starts from what the same engine left in the row before, which makes the
      // order of the rows matter.
      const std::filesystem::path state = dir / (std::string(engine) + ".state");
      const std::filesystem::path out = dir / engine;
      const test::ToolRun run =
          test::RunTool(std::string("run ") + options + " --engine " + engine + " --state " +
                        state.string() + " --json " + out.string() + ".json --trace " +
                        out.string() + ".trace --report " + out.string() + ".html");
      EXPECT_TRUE(run.err.empty()) << run.err;
      // This overload of rename throws when the source is absent, so a run that wrote no JSON
      // fails here. Moving the file away also keeps one row's JSON from passing for the next
      // row's.
      std::filesystem::rename(out.string() + ".json", out.string() + ".json.keep");
      // The temporary stream closes at the end of the statement, so the status and standard output
      // are on disk before they are compared below.
      std::ofstream(out.string() + ".status") << run.status << "\n" << run.out;
    }
    const std::string h = (dir / "host").string(), f = (dir / "firmware").string();
    EXPECT_EQ(Slurp(h + ".status"), Slurp(f + ".status"));
    EXPECT_EQ(Slurp(h + ".trace"), Slurp(f + ".trace"));
    EXPECT_EQ(Slurp(h + ".html"), Slurp(f + ".html"));
    EXPECT_EQ(Slurp(dir / "host.state"), Slurp(dir / "firmware.state"));
    nlohmann::json host = nlohmann::json::parse(Slurp(h + ".json.keep"));
    nlohmann::json firmware = nlohmann::json::parse(Slurp(f + ".json.keep"));
    EXPECT_TRUE(host["instructions"].is_null());
    EXPECT_TRUE(host["stack_bytes"].is_null());
    // Four bytes would be the return address alone, so a larger figure shows that the firmware
    // used stack of its own.
    EXPECT_GT(firmware["instructions"].get<uint64_t>(), 1000u);
    EXPECT_GT(firmware["stack_bytes"].get<uint32_t>(), 4u);
    // With the two figures that differ by design set to null, as the host reports them, one
    // comparison covers all the rest of the document.
    firmware["instructions"] = nullptr;
    firmware["stack_bytes"] = nullptr;
    EXPECT_EQ(host, firmware);
  }
}

TEST(FirmwareEngineTools, SweepAndResetChecksMatchTheHost) {
  const std::filesystem::path dir = test::TempDir("engine_sweep");
  // Count and seed are the same for both engines, so the two CSV files can be compared whole.
  for (const char* engine : {"host", "firmware"}) {
    const test::ToolRun run =
        test::RunTool(std::string("sweep --count 300 --seed 5 -j 2 --engine ") + engine +
                      " --csv " + (dir / engine).string() + ".csv");
    EXPECT_EQ(run.status, 0) << run.err;
  }
  EXPECT_EQ(Slurp(dir / "host.csv"), Slurp(dir / "firmware.csv"));

  const test::ToolRun resets = test::RunTool("check-resets --warm --every 53 --engine firmware");
  EXPECT_EQ(resets.status, 0) << resets.out;
  EXPECT_NE(resets.out.find("0 not recovered"), std::string::npos) << resets.out;
}

// An image that stores into itself: outcome fault with its own exit status and the place.
TEST(FirmwareEngineTools, FaultingImageHasItsOwnOutcome) {
  const std::filesystem::path dir = test::TempDir("engine_fault");
  const std::string image = (dir / "bad.bin").string();
  // The operand is little-endian: 00 00 FC FF is 0xfffc0000, the image's own base. The store
  // faults, so the closing ret is not reached.
  const unsigned char code[] = {0xA3, 0x00, 0x00, 0xFC, 0xFF, 0xC3};  // mov %eax, 0xfffc0000
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(code), sizeof code);
  // The layout shares the image's stem and directory, and its size of 6 matches the bytes in the
  // array above.
  std::ofstream(dir / "bad.layout") << "base 0xfffc0000\nsize 6\nentry 0xfffc0000\n"
                                       "body 0xfffc0000\nconfig esp -256\n"
                                       "spd_stage_body 0xfffc0000\nspd_block esp -512\n"
                                       "spd_stage_return 0xfffc0000\n"
                                       "spd_block_bytes 200\nconfig_bytes 88\n";
  setenv("MEMINIT_FIRMWARE_IMAGE", image.c_str(), 1);
  const test::ToolRun run = test::RunTool("run --engine firmware --json -");
  // Still the faulting image, as the variable changes only after this run. Without --json the
  // outcome is looked for in the plain text output.
  const test::ToolRun missing = test::RunTool("run --engine firmware --set MC+0xC00=0x1");
  // Nothing in this test creates none.bin, so this run covers an image that cannot be read.
  setenv("MEMINIT_FIRMWARE_IMAGE", (dir / "none.bin").c_str(), 1);
  const test::ToolRun absent = test::RunTool("run --engine firmware");
  // The variable belongs to the whole process, so it is cleared before the checks, where parsing
  // bad JSON could throw and leave it set for later tests.
  unsetenv("MEMINIT_FIRMWARE_IMAGE");

  EXPECT_EQ(run.status, 7);
  const nlohmann::json j = nlohmann::json::parse(run.out);
  EXPECT_EQ(j["outcome"], "fault");
  EXPECT_EQ(j["fault"]["what"], "write into the image");
  EXPECT_EQ(j["fault"]["address"], "0xfffc0000");
  // The address and eip agree because the instruction at the base stores to the base.
  EXPECT_EQ(j["fault"]["eip"], "0xfffc0000");
  EXPECT_NE(missing.out.find("outcome: fault (write into the image at 0xfffc0000"),
            std::string::npos)
      << missing.out;
  EXPECT_EQ(absent.status, 66);
  EXPECT_NE(absent.err.find("none.bin: cannot be read"), std::string::npos) << absent.err;
}

}  // namespace
