// The SPD decoder, checked field by field against decode-dimms' reading of the same real dumps,
// and `meminit spd decode` as a command.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/spd_builder.h"
#include "tests/tool_runner.h"
#include "tools/spd/spd_decode.h"
#include "tools/spd/spd_file.h"

namespace {

const std::string kData = std::string(MEMINIT_TEST_DATA) + "/spd/";

// decode-dimms prints "label<padding>value" with the value at column 49; a line with an empty
// label continues the value list of the label above it.
std::map<std::string, std::vector<std::string>> ReadDecodeDimms(const std::string& path) {
  std::map<std::string, std::vector<std::string>> fields;
  std::ifstream in(path);
  std::string line, label;
  constexpr size_t kValueColumn = 49;
  while (std::getline(in, line)) {
    if (line.size() <= kValueColumn) continue;
    std::string name = line.substr(0, kValueColumn);
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) label = name;
    if (!label.empty()) fields[label].push_back(line.substr(kValueColumn));
  }
  return fields;
}

std::string Ns(double ns) {
  return fmt::format("{:.2f} ns", ns);
}

TEST(SpdDecode, Ddr2FieldsAgreeWithDecodeDimms) {
  const char* dumps[] = {
      "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6",
      "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028",
      "ddr2-rdimm-1gb-400-singlerank-x4-ecc-micron-mt18htf12872y-40ea2",
      "ddr2-udimm-512mb-533-dualrank-x8-corsair-vs512mb533d2",
      "ddr2-udimm-2gb-800-dualrank-x8-dqve1b16-byte0-f6",
  };
  for (const char* dump : dumps) {
    SCOPED_TRACE(dump);
    const tools::SpdDecode d = tools::DecodeSpd(tools::LoadSpdFile(kData + dump + ".hex"));
    auto fields = ReadDecodeDimms(kData + dump + ".decode.txt");
    auto one = [&fields](const std::string& label) {
      return fields[label].empty() ? std::string("<missing>") : fields[label][0];
    };
    ASSERT_TRUE(d.ddr2);
    EXPECT_EQ(one("Fundamental Memory type"), d.memoryType);
    EXPECT_EQ(one("Size"), fmt::format("{} MB", d.sizeMb));
    const std::string geometry = fmt::format("{} x {} x {} x ", d.banks, d.rows, d.columns);
    EXPECT_EQ(one("Banks x Rows x Columns x Bits").substr(0, geometry.size()), geometry);
    EXPECT_EQ(one("Ranks"), std::to_string(d.ranks));
    EXPECT_EQ(one("SDRAM Device Width"), fmt::format("{} bits", d.deviceWidth));
    EXPECT_EQ(one("Module Type").substr(0, d.moduleType.size()), d.moduleType);
    std::string cas;
    for (auto it = d.casLatencies.rbegin(); it != d.casLatencies.rend(); ++it) {
      cas += (cas.empty() ? "" : ", ") + std::to_string(*it) + "T";
    }
    EXPECT_EQ(one("Supported CAS Latencies (tCL)"), cas);
    const auto& cycles = fields["Minimum Cycle Time"];
    const auto& access = fields["Maximum Access Time"];
    ASSERT_EQ(cycles.size(), d.casTimings.size());
    ASSERT_EQ(access.size(), d.casTimings.size());
    for (size_t i = 0; i < d.casTimings.size(); ++i) {
      const tools::CasTiming& t = d.casTimings[i];
      const std::string at = fmt::format(" at CAS {}", t.latency);
      EXPECT_EQ(cycles[i].substr(0, 7 + at.size()), Ns(t.cycleNs) + at);
      EXPECT_EQ(access[i].substr(0, 7 + at.size()), Ns(t.accessNs) + at);
    }
    EXPECT_EQ(one("Minimum Row Precharge Delay (tRP)"), Ns(d.trpNs));
    EXPECT_EQ(one("Minimum Row Active to Row Active Delay (tRRD)"), Ns(d.trrdNs));
    EXPECT_EQ(one("Minimum RAS# to CAS# Delay (tRCD)"), Ns(d.trcdNs));
    EXPECT_EQ(one("Minimum RAS# Pulse Width (tRAS)"), Ns(d.trasNs));
    EXPECT_EQ(one("Write Recovery Time (tWR)"), Ns(d.twrNs));
    EXPECT_EQ(one("Minimum Write to Read CMD Delay (tWTR)"), Ns(d.twtrNs));
    EXPECT_EQ(one("Minimum Read to Pre-charge CMD Delay (tRTP)"), Ns(d.trtpNs));
    EXPECT_EQ(one("Minimum Recovery Delay (tRFC)"), Ns(d.trfcNs));
    EXPECT_EQ(one("Maximum Cycle Time (tCK max)").substr(0, 7), Ns(d.tckMaxNs));
    EXPECT_NE(one("Refresh Rate").find("(" + d.refreshInterval + ")"), std::string::npos);
    EXPECT_EQ(one("Supported Burst Lengths"), fmt::format("{}", fmt::join(d.burstLengths, ", ")));
    EXPECT_EQ(one("Module Configuration Type") == "Data ECC", d.ecc);
    ASSERT_TRUE(d.checksumStored.has_value());
    EXPECT_EQ(one("EEPROM Checksum of bytes 0-62"),
              fmt::format("OK (0x{:02X})", d.checksumComputed));
    EXPECT_EQ(*d.checksumStored, d.checksumComputed);
  }
}

TEST(SpdDecode, OtherMemoryTypesAreNamedOnly) {
  for (const char* dump : {"ddr1-udimm-512mb-266-dualrank-x8-m2u51264ds8ha0g-75",
                           "ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7"}) {
    SCOPED_TRACE(dump);
    const tools::SpdDecode d = tools::DecodeSpd(tools::LoadSpdFile(kData + dump + ".hex"));
    EXPECT_FALSE(d.ddr2);
    EXPECT_EQ(ReadDecodeDimms(kData + dump + ".decode.txt")["Fundamental Memory type"].at(0),
              d.memoryType);
    EXPECT_EQ(d.ranks, 0);  // nothing beyond the type is read from another layout
  }
}

TEST(SpdDecode, SyntheticFieldsAndShortDumps) {
  sim::SpdFields fields;
  fields.trfcExtension = 0x01 | (5 << 1);  // +256 ns and .75 ns
  fields.trfc = 71;
  fields.configType = 0x02;
  fields.attributes = 0x01;  // no 50-ohm termination
  fields.burstLengths = 0x04;
  fields.refresh = 0x01;       // 3.9 us, no self refresh
  fields.casLatencies = 0x70;  // 6, 5, 4
  fields.tck[0] = 0x25;
  fields.tck[1] = 0x3D;
  fields.tck[2] = 0x00;  // no timing at CL 4
  std::vector<uint8_t> spd = sim::BuildSpd(fields);
  tools::SpdDecode d = tools::DecodeSpd(spd);
  EXPECT_DOUBLE_EQ(d.trfcNs, 327.75);
  EXPECT_TRUE(d.ecc);
  EXPECT_FALSE(d.odt50Ohm);
  EXPECT_EQ(d.burstLengths, std::vector<int>{4});
  EXPECT_EQ(d.refreshInterval, "3.9 us");
  EXPECT_FALSE(d.selfRefresh);
  EXPECT_EQ(d.casLatencies, (std::vector<int>{4, 5, 6}));
  ASSERT_EQ(d.casTimings.size(), 2u);
  EXPECT_EQ(d.casTimings[0].latency, 6);
  EXPECT_EQ(d.casTimings[0].maxRateMts, 800);
  EXPECT_EQ(d.casTimings[1].maxRateMts, 533);
  EXPECT_EQ(*d.checksumStored, d.checksumComputed);

  spd[30] ^= 1;  // tRAS changed, checksum not
  d = tools::DecodeSpd(spd);
  EXPECT_NE(*d.checksumStored, d.checksumComputed);

  spd.resize(48);  // what the module reads: no checksum byte
  d = tools::DecodeSpd(spd);
  EXPECT_TRUE(d.ddr2);
  EXPECT_FALSE(d.checksumStored.has_value());
  EXPECT_NE(tools::DecodeText(d, "x").find("not in the dump (48 bytes)"), std::string::npos);
}

TEST(SpdDecodeCommand, PrintsTextAndStableJson) {
  const std::string samsung =
      kData + "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";
  const std::string ddr3 = kData + "ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7.hex";
  test::ToolRun run = test::RunTool("spd decode --json " + samsung + " " + ddr3);
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json j = nlohmann::json::parse(run.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["file"], samsung);
  EXPECT_EQ(j[0]["sizeMb"], 2048);
  EXPECT_EQ(j[0]["moduleType"], "SO-DIMM");
  EXPECT_EQ(j[0]["casLatencies"], nlohmann::json({3, 4, 5}));
  EXPECT_EQ(j[0]["casTimings"][0]["tckNs"], 3.0);
  EXPECT_EQ(j[0]["tRfcNs"], 127.5);
  EXPECT_EQ(j[0]["odt50Ohm"], true);
  EXPECT_EQ(j[0]["checksum"]["valid"], true);
  EXPECT_EQ(j[1]["ddr2"], false);
  EXPECT_EQ(j[1]["memoryType"], "DDR3 SDRAM");

  run = test::RunTool("spd decode " + samsung);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* text :
       {"SO-DIMM", "CAS latencies             5, 4, 3",
        "at CL 5                 tCK 3.00 ns (up to 666 MT/s), tAC 0.45 ns",
        "tRFC                      127.50 ns", "Checksum                  valid"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }

  const std::string bad = kData + "samsung-sodimm-128.plain.txt";  // fine, then a broken copy
  const std::string broken = std::filesystem::temp_directory_path() / "meminit_broken.txt";
  std::ofstream(broken) << "00: 80 08 08 XX\n";
  run = test::RunTool("spd decode " + bad + " " + broken);
  EXPECT_EQ(run.status, 65);
  EXPECT_NE(run.err.find(broken + ":1: byte 0x03 is unreadable"), std::string::npos) << run.err;
  run = test::RunTool("spd decode " + kData + "missing.hex");
  EXPECT_EQ(run.status, 66);
  run = test::RunTool("spd decode");
  EXPECT_EQ(run.status, 64);
  std::filesystem::remove(broken);
}

}  // namespace
