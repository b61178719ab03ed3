// `meminit spd check` end to end: the module's own discovery on the simulated board, with real
// dumps and synthetic ones, accepted with rate and latency or refused with slot, check and code.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/spd_builder.h"
#include "tests/tool_runner.h"
#include "tools/spd/spd_file.h"

namespace {

const std::string kData = std::string(MEMINIT_TEST_DATA) + "/spd/";
const std::string kSamsung = kData + "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";
const std::string kKingston = kData + "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex";
const std::string kMicron =
    kData + "ddr2-rdimm-1gb-400-singlerank-x4-ecc-micron-mt18htf12872y-40ea2.hex";
const std::string kDdr1 = kData + "ddr1-udimm-512mb-266-dualrank-x8-m2u51264ds8ha0g-75.hex";
const std::string kDdr3 = kData + "ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7.hex";

class SpdCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / fmt::format("meminit_spd_check_{}", getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A raw dump file of `bytes`.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path;
  }
  // A synthetic SO-DIMM: the builder's default module changed by `change`.
  std::string Synthetic(const std::string& name,
                        const std::function<void(sim::SpdFields&)>& change) {
    sim::SpdFields fields;
    change(fields);
    return Write(name, sim::BuildSpd(fields));
  }

  std::filesystem::path dir_;
};

// A DDR2-800 module: CL 6/5/4 at 2.5/3.0/3.75 ns.
void Ddr2800(sim::SpdFields& f) {
  f.casLatencies = 0x70;
  f.tck[0] = 0x25, f.tck[1] = 0x30, f.tck[2] = 0x3D;
  f.tac[0] = 0x40, f.tac[1] = 0x45, f.tac[2] = 0x50;
}

TEST_F(SpdCheck, AcceptedModulesGiveRateLatencyAndTimings) {
  // The real Kingston DDR2-800 module with its module type turned into SO-DIMM.
  std::vector<uint8_t> kingston = tools::LoadSpdFile(kKingston);
  kingston[20] = 0x04;
  uint8_t sum = 0;
  for (int i = 0; i < 63; ++i) sum = static_cast<uint8_t>(sum + kingston[i]);
  kingston[63] = sum;
  const std::string kingstonSo = Write("kingston-so.bin", kingston);

  struct Case {
    const char* what;
    std::string args;
    int rate, cas;
    std::vector<std::pair<const char*, int>> clocks;
  };
  const Case cases[] = {
      // Samsung DDR2-667 CL5: tRCD/tRP 15 ns = 5 clocks at 3 ns; tRFC 127 ns = 43 clocks.
      {"real SO-DIMM",
       kSamsung,
       667,
       5,
       {{"tRCD", 5},
        {"tRP", 5},
        {"tRAS", 15},
        {"tRFC", 43},
        {"tWR", 5},
        {"tWTR", 3},
        {"tRRD", 3},
        {"tRTP", 3}}},
      {"capped at 533 by the host bridge",
       "--set HB+0xE3=0xC0 " + kSamsung + " - " + kSamsung,
       533,
       4,
       {{"tRCD", 4}, {"tRAS", 12}, {"tRFC", 34}}},
      {"real DDR2-800 module",
       kingstonSo,
       800,
       6,
       {{"tRCD", 6}, {"tRAS", 18}, {"tRFC", 42}, {"tWR", 6}}},
      // Together the slower module sets the pace: 667 at CL5, the common latency there.
      {"two channels, mixed speeds", "- - " + kSamsung + " " + kingstonSo, 667, 5, {{"tRFC", 43}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ToolRun run = test::RunTool("spd check --json " + c.args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["accepted"], true);
    EXPECT_EQ(j["dataRateMts"], c.rate);
    EXPECT_EQ(j["casLatency"], c.cas);
    for (const auto& [name, clocks] : c.clocks) {
      EXPECT_EQ(j["timings"][name]["clocks"], clocks) << name;
      // The module's clock periods: 2.5 ns at 800, 3 ns at 667, 3.75 ns at 533 MT/s.
      const double period = c.rate == 800 ? 2.5 : c.rate == 667 ? 3.0 : 3.75;
      EXPECT_DOUBLE_EQ(j["timings"][name]["ns"].get<double>(), clocks * period) << name;
    }
  }
}

TEST_F(SpdCheck, RefusedModulesNameSlotCheckAndCode) {
  const std::string good = Synthetic("good.bin", [](sim::SpdFields&) {});
  struct Case {
    const char* what;
    std::string args;
    int slot;   // -1 = none
    int fatal;  // -1 = none
    int progress;
    const char* check;   // a part of the check's words
    const char* detail;  // a part of the detail
  };
  const Case cases[] = {
      {"real UDIMM", "- " + kKingston, 1, 0xE0, 0x05, "not SO-DIMM", "UDIMM"},
      {"real registered ECC x4 module: module type first", kMicron, 0, 0xE0, 0x05, "not SO-DIMM",
       "RDIMM"},
      {"DDR1 after an accepted module", good + " - " + kDdr1, 2, 0xE0, 0x04, "not DDR2",
       "DDR SDRAM"},
      {"DDR3", kDdr3, 0, 0xE0, 0x04, "not DDR2", "DDR3 SDRAM"},
      {"registered SO-DIMM", Synthetic("rdimm.bin", [](auto& f) { f.moduleType = 0x01; }), 0, 0xE0,
       0x05, "not SO-DIMM", "RDIMM"},
      {"ECC module", Synthetic("ecc.bin", [](auto& f) { f.configType = 0x02; }), 0, 0xE1, 0x06,
       "data ECC", "0x02"},
      {"four ranks", Synthetic("ranks.bin", [](auto& f) { f.ranks = 4; }), 0, 0xE2, 0x07,
       "more than two ranks", "4 ranks"},
      {"x4 devices in slot 3",
       good + " - - " + Synthetic("x4.bin", [](auto& f) { f.deviceWidth = 4; }), 3, 0xE3, 0x08,
       "x8 or x16", "x4"},
      {"two banks", Synthetic("banks.bin", [](auto& f) { f.banks = 2; }), 0, 0xE3, 0x08,
       "x8 or x16", "2 banks"},
      {"burst of 8 missing on the second module",
       good + " - " + Synthetic("bl4.bin", [](auto& f) { f.burstLengths = 0x04; }), 2, 0xE7, 0x15,
       "burst length 8", "burst lengths 4"},
      {"tRFC beyond 78 clocks at 800",
       Synthetic("trfc.bin",
                 [](auto& f) {
                   Ddr2800(f);
                   f.trfc = 197;
                 }),
       0, 0xE4, 0x17, "tRFC", "197.00 ns"},
      {"tRP byte 0", Synthetic("trp0.bin", [](auto& f) { f.trp = 0; }), 0, 0xEB, 0x12, "tRP",
       "SPD byte 27 (tRP) is 0"},
      {"no common CAS latency",
       Synthetic("cl3.bin", [](auto& f) { f.casLatencies = 0x08; }) + " " +
           Synthetic("cl4.bin", [](auto& f) { f.casLatencies = 0x10; }),
       -1, 0x10, 0x10, "CAS latency", "slot 1"},
      {"1333 MT/s bus", "--set MC+0xC00=0x3 " + good, -1, 0xE9, 0x09, "front-side-bus", "0x03"},
      {"rank organisation without a code",
       "- " + Synthetic("rows12.bin",
                        [](auto& f) {
                          f.rows = 12;
                          f.banks = 4;
                        }),
       1, -1, 0x21, "no geometry code", "rank 2: 12 row bits"},
      {"dual-rank x16 in a second slot",
       "- " + Synthetic("x16dr.bin",
                        [](auto& f) {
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
    EXPECT_EQ(j["slot"], c.slot < 0 ? nlohmann::json(nullptr) : nlohmann::json(c.slot));
    EXPECT_EQ(j["fatalCode"], c.fatal < 0 ? nlohmann::json(nullptr) : nlohmann::json(c.fatal));
    EXPECT_EQ(j["lastProgress"], c.progress);
    EXPECT_NE(j["check"].get<std::string>().find(c.check), std::string::npos) << j["check"];
    EXPECT_NE(j["detail"].get<std::string>().find(c.detail), std::string::npos) << j["detail"];
  }
}

TEST_F(SpdCheck, HumanTextAndTheOtherExits) {
  test::ToolRun run = test::RunTool("spd check " + kSamsung);
  EXPECT_EQ(run.status, 0);
  for (const char* text :
       {"slot 0 (SMBus 0xA0 / 0x50)", "DDR2 SO-DIMM, 2 ranks, x8, 8 banks, 2048 MiB",
        "Accepted: 667 MT/s", "CAS latency 5", "tRFC   43 clocks   129.00 ns"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  run = test::RunTool("spd check - " + kKingston);
  EXPECT_EQ(run.status, 1);
  for (const char* text :
       {"Refused: slot 1 (SMBus 0xA2 / 0x51): module type is not SO-DIMM",
        "fatal code 0xE0 (port 0x80/0x81 show 0xEEE0), last progress code 0x05"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  run = test::RunTool("spd check --json - -");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(nlohmann::json::parse(run.out)["outcome"], "no-memory");

  const std::string broken = Write("broken.txt", {'0', '0', ':', ' ', 'X', 'X', '\n'});
  struct Exit {
    std::string args;
    int status;
  };
  const Exit exits[] = {
      {kSamsung + " - - - " + kSamsung, 64},  // five slots
      {"--set HB+0xZZ=1 " + kSamsung, 64},    // bad register
      {"", 64},                               // no slot
      {kData + "missing.hex", 66},
      {broken, 65},
  };
  for (const Exit& e : exits) {
    run = test::RunTool("spd check " + e.args);
    EXPECT_EQ(run.status, e.status) << e.args << "\n" << run.err;
  }
}

}  // namespace
