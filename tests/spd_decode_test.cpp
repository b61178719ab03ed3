// The SPD decoder, checked field by field against decode-dimms' reading of the same real dumps,
// and `meminit spd decode` as a command.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "sim/spd_builder.h"
#include "tests/tool_runner.h"
#include "tools/decode/spd_decode.h"
#include "tools/formats/spd_file.h"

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
      "ddr2-udimm-1gb-800-singlerank-x8-goldenempire-cl4-ddr2-800-a",
      "ddr2-udimm-2gb-667-dualrank-x8-kingston-2g-udimm-pc2-5300",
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

    // The fields people quote. decode-dimms names DDR2-667 by its truncated rate, 666.
    auto sold = [](std::string text) {
      const size_t at = text.find("666");
      return at == std::string::npos ? text : text.replace(at, 3, "667");
    };
    const auto& clocks = fields["tCL-tRCD-tRP-tRAS"];
    ASSERT_EQ(clocks.size(), d.casTimings.size());
    for (size_t i = 0; i < d.casTimings.size(); ++i) {
      const tools::CasTiming& t = d.casTimings[i];
      EXPECT_EQ(sold(clocks[i]), fmt::format("{}-{}-{}-{} as DDR2-{}", t.latency, t.trcdClocks,
                                             t.trpClocks, t.trasClocks, t.maxRateMts));
    }
    EXPECT_EQ(sold(one("Maximum module speed")),
              fmt::format("{} MT/s ({})", d.speedGrade.substr(5), d.moduleSpeed));
    ASSERT_TRUE(d.spdRevision.has_value());
    EXPECT_EQ(one("SPD Revision"), fmt::format("{}.{}", *d.spdRevision >> 4, *d.spdRevision & 15));
    EXPECT_EQ(one("Manufacturing Date"), d.date.value_or("<none>"));
    if (fields.count("Assembly Serial Number")) {
      ASSERT_TRUE(d.serialNumber.has_value());
      EXPECT_EQ(one("Assembly Serial Number"), fmt::format("0x{:08X}", *d.serialNumber));
    } else {
      EXPECT_FALSE(d.serialNumber.has_value());
    }
    std::string part = one("Part Number");
    part.erase(part.find_last_not_of(' ') + 1);
    EXPECT_EQ(part, d.partNumber);
    // decode-dimms prints the manufacturer's name; the JEDEC IDs of these names (bank, code).
    const std::map<std::string, std::pair<int, int>> jedec = {
        {"Samsung", {1, 0xCE}}, {"Micron Technology", {1, 0x2C}}, {"Kingston", {2, 0x98}},
        {"Corsair", {3, 0x9E}}, {"Golden Empire", {4, 0x13}},     {"A-DATA Technology", {5, 0xCB}}};
    ASSERT_TRUE(d.manufacturer.has_value());
    EXPECT_EQ(jedec.at(one("Manufacturer")),
              std::make_pair(d.manufacturer->bank, static_cast<int>(d.manufacturer->code)));
  }
}

TEST(SpdDecode, DataRatesAndModuleNamesAsSold) {
  struct Case {
    uint8_t tck;
    int rate;
    const char* module;
  };
  const Case cases[] = {
      {0x50, 400, "PC2-3200"}, {0x3D, 533, "PC2-4200"}, {0x30, 667, "PC2-5300"},
      {0x25, 800, "PC2-6400"}, {0x40, 500, "PC2-4000"},  // between the grades: the plain rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tck);
    EXPECT_EQ(tools::SpeedGradeMts(tools::CycleTimeNs(c.tck)), c.rate);
    EXPECT_EQ(tools::ModuleSpeedName(tools::CycleTimeNs(c.tck)), c.module);
  }
  EXPECT_EQ(tools::SpeedGradeMts(1.875), 1066);
  EXPECT_EQ(tools::ModuleSpeedName(1.875), "PC2-8500");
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
  // tRCD and tRP 15 ns, tRAS 45 ns: 6-6-18 at 2.5 ns, 4-4-12 at 3.75 ns.
  EXPECT_EQ(std::vector<int>({d.casTimings[0].trcdClocks, d.casTimings[0].trpClocks,
                              d.casTimings[0].trasClocks}),
            std::vector<int>({6, 6, 18}));
  EXPECT_EQ(std::vector<int>({d.casTimings[1].trcdClocks, d.casTimings[1].trpClocks,
                              d.casTimings[1].trasClocks}),
            std::vector<int>({4, 4, 12}));
  EXPECT_EQ(d.speedGrade, "DDR2-800");
  EXPECT_EQ(d.moduleSpeed, "PC2-6400");
  // The builder writes nothing past byte 63: no manufacturer, date or serial number.
  EXPECT_FALSE(d.manufacturer.has_value());
  EXPECT_FALSE(d.date.has_value());
  EXPECT_FALSE(d.serialNumber.has_value());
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
  EXPECT_EQ(j[0]["size_mb"], 2048);
  EXPECT_EQ(j[0]["module_type"], "SO-DIMM");
  EXPECT_EQ(j[0]["cas_latencies"], nlohmann::json({3, 4, 5}));
  EXPECT_EQ(j[0]["cas_timings"][0]["tck_ns"], 3.0);
  EXPECT_EQ(j[0]["trfc_ns"], 127.5);
  EXPECT_EQ(j[0]["odt_50_ohm"], true);
  EXPECT_EQ(j[0]["checksum"]["valid"], true);
  EXPECT_EQ(j[0]["cas_timings"][0]["tcl_trcd_trp_tras"], "5-5-5-15");
  EXPECT_EQ(j[0]["cas_timings"][0]["max_rate_mts"], 667);
  EXPECT_EQ(j[0]["speed_grade"], "DDR2-667");
  EXPECT_EQ(j[0]["module_speed"], "PC2-5300");
  EXPECT_EQ(j[0]["manufacturer"],
            nlohmann::json({{"bank", 1}, {"continuation_codes", 0}, {"code", "0xce"}}));
  EXPECT_EQ(j[0]["manufacturing_date"], "2008-W13");
  EXPECT_EQ(j[0]["serial_number"], "0x7638d307");
  EXPECT_EQ(j[0]["spd_revision"], "1.2");
  EXPECT_EQ(j[1]["ddr2"], false);
  EXPECT_EQ(j[1]["memory_type"], "DDR3 SDRAM");
  // The text says the other type's fields are not decoded; so does the JSON, whose DDR2 keys
  // are there, null.
  EXPECT_EQ(j[1]["note"], "not DDR2 SDRAM: the fields of another memory type are not decoded");
  EXPECT_NE(test::RunTool("spd decode " + ddr3).out.find(j[1]["note"].get<std::string>()),
            std::string::npos);
  EXPECT_EQ(j[1].size(), j[0].size());
  EXPECT_TRUE(j[1]["size_mb"].is_null());

  run = test::RunTool("spd decode " + samsung);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* text :
       {"SO-DIMM", "CAS latencies             5, 4, 3",
        "Speed                     DDR2-667 (PC2-5300)",
        "at CL 5                 tCK 3.00 ns (DDR2-667), tAC 0.45 ns, 5-5-5-15",
        "Manufacturer JEDEC ID     bank 1, code 0xCE", "Manufacturing date        2008-W13",
        "tRFC                      127.50 ns", "Checksum                  valid"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }

  run = test::RunTool("spd decode");
  EXPECT_EQ(run.status, 64);
}

// Every file is decoded on its own: a broken or missing one is reported and the rest decoded,
// and the exit status says the worst that happened.
TEST(SpdDecodeCommand, EachFileOnItsOwn) {
  const std::string good = kData + "samsung-sodimm-128.plain.txt";
  const std::string other = kData + "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex";
  const std::string broken = test::TempDir("spd_broken") / "broken.txt";
  std::ofstream(broken) << "00: 80 08 08 XX\n";
  const std::string missing = kData + "missing.hex";
  struct Case {
    std::string files;
    int status;
    std::vector<std::string> decoded, errors;
  };
  const Case cases[] = {
      {good + " " + broken + " " + other,
       65,
       {good, other},
       {broken + ":1: byte 0x03 is unreadable"}},
      {missing + " " + good + " " + broken,
       66,
       {good},
       {missing + ": No such file", broken + ":1:"}},
      {broken, 65, {}, {broken + ":1:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    test::ToolRun run = test::RunTool("spd decode " + c.files);
    EXPECT_EQ(run.status, c.status);
    for (const std::string& file : c.decoded) {
      EXPECT_NE(run.out.find(file + ":\n  Memory type"), std::string::npos) << run.out;
    }
    for (const std::string& error : c.errors) {
      EXPECT_NE(run.err.find("meminit: " + error), std::string::npos) << run.err;
    }
    run = test::RunTool("spd decode --json " + c.files);
    EXPECT_EQ(run.status, c.status);
    const nlohmann::json j = nlohmann::json::parse(run.out);
    ASSERT_EQ(j.size(), c.decoded.size() + c.errors.size());
    size_t errors = 0;
    for (const auto& entry : j) errors += !entry["error"].is_null();
    EXPECT_EQ(errors, c.errors.size());
  }
  std::filesystem::remove(broken);
}

// Decoded times are printed as the SPD states them (to the picosecond at most), never with the
// binary noise of a computed double such as 0.6000000000000001.
TEST(SpdDecodeCommand, JsonTimesCarryNoFloatNoise) {
  std::string files;
  for (const auto& entry : std::filesystem::directory_iterator(kData)) {
    if (entry.path().extension() == ".hex") files += " " + entry.path().string();
  }
  const test::ToolRun run = test::RunTool("spd decode --json" + files);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::regex number("-?[0-9]+\\.([0-9]+)");
  int fractions = 0;
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), number);
       it != std::sregex_iterator(); ++it) {
    EXPECT_LE((*it)[1].length(), 3) << it->str();
    ++fractions;
  }
  EXPECT_GT(fractions, 20);
}

// What a shell command line prints on standard output, and its exit status (-1 when it could not
// be started or did not exit).
struct ShellRun {
  std::string out;
  int status = -1;
};
ShellRun Shell(const std::string& command) {
  ShellRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// Standard input, the forms od and xxd -p write, and an i2cdump whose rows past the bytes the
// module reads hold XX.
TEST(SpdDecodeCommand, InputsPeopleHave) {
  const std::string samsung = kData + "samsung-sodimm.bin";
  struct Case {
    std::string command;
    std::string file;
    int bytes;
    const char* note;
  };
  const Case cases[] = {
      {"od -An -tx1 " + samsung + " | ", "-", 256, nullptr},
      {"xxd -p " + samsung + " | ", "-", 256, nullptr},
      {"xxd -e " + samsung + " | ", "-", 256,
       "read as little-endian words (xxd -e), as the ASCII column shows"},
      {"cat " + kData + "samsung-sodimm.od.txt | ", "-", 256, nullptr},
      {"", kData + "samsung-sodimm-128.i2cdump-XX.txt", 128,
       "128 bytes from 0x80 on are unreadable (XX): the first 128 bytes are decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + c.file);
    const std::string command =
        c.command + std::string(MEMINIT_TOOL) + " spd decode --json " + c.file;
    const ShellRun run = Shell(command);
    ASSERT_EQ(run.status, 0) << run.out;
    const nlohmann::json j = nlohmann::json::parse(run.out).at(0);
    EXPECT_EQ(j["file"], c.file == "-" ? "standard input" : c.file);
    EXPECT_EQ(j["bytes"], c.bytes);
    EXPECT_EQ(j["part_number"], "M4 70T5663QZ3-CE6");
    EXPECT_EQ(j["note"], c.note ? nlohmann::json(c.note) : nlohmann::json(nullptr));
  }
}

// Words in the machine's byte order (od -x, plain hexdump) are refused with a hint; before, a
// good module decoded as "Memory type unknown (0x0e)" with exit 0.
TEST(SpdDecodeCommand, WordDumpsAreRefusedNotMisread) {
  for (const char* command : {"od -x", "od -tx2", "hexdump", "od -An -x"}) {
    SCOPED_TRACE(command);
    const std::string shell = std::string(command) + " " + kData + "samsung-sodimm.bin | " +
                              MEMINIT_TOOL + " spd decode - 2>&1";
    const ShellRun run = Shell(shell);
    const std::string& out = run.out;
    EXPECT_EQ(run.status, 65) << out;
    EXPECT_EQ(out.find("Memory type"), std::string::npos) << out;
    EXPECT_NE(out.find("standard input:1: '0880' is a 16-bit word"), std::string::npos) << out;
    EXPECT_NE(out.find("`od -An -tx1`, `xxd` or `hexdump -C`"), std::string::npos) << out;
  }
}

}  // namespace
