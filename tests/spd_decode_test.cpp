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
#include <set>
#include <string>
#include <vector>

#include "sim/spd_builder.h"
#include "tests/tool_runner.h"
#include "tools/decode/jep106.h"
#include "tools/decode/spd_decode.h"
#include "tools/formats/spd_file.h"

namespace {

// Directory of the test dumps, with a trailing slash so that a file name can be appended directly.
// A dump compared with decode-dimms is a pair sharing one stem: "<stem>.hex" is what the decoder
// reads, and "<stem>.decode.txt" is the saved decode-dimms output for the same bytes.
const std::string kData = std::string(MEMINIT_TEST_DATA) + "/spd/";

// decode-dimms prints "label<padding>value" with the value at column 49; a line with an empty
// label continues the value list of the label above it.
std::map<std::string, std::vector<std::string>> ReadDecodeDimms(const std::string& path) {
  // Maps each label to its values in file order. A label that occurs again appends to the same
  // list, so a per-CAS field ends up with one element per CAS latency.
  std::map<std::string, std::vector<std::string>> fields;
  std::ifstream in(path);
  std::string line, label;
  constexpr size_t kValueColumn = 49;
  while (std::getline(in, line)) {
    // A line of 49 characters or fewer has nothing in the value column, so headings and blank
    // lines drop out here and do not disturb the current label.
    if (line.size() <= kValueColumn) continue;
    std::string name = line.substr(0, kValueColumn);
    // For a name made of spaces alone find_last_not_of returns npos, and npos + 1 wraps to 0, so
    // the whole name is erased. The empty result is what marks a continuation line below.
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) label = name;
    // A value that comes before the first label has nothing to belong to and is dropped.
    if (!label.empty()) fields[label].push_back(line.substr(kValueColumn));
  }
  return fields;
}

// Formats a time as decode-dimms prints it, with two decimals. A time below 10 ns gives exactly 7
// characters, as in "3.00 ns", and the prefix comparisons below count on that width.
std::string Ns(double ns) {
  return fmt::format("{:.2f} ns", ns);
}

// Each dump is decoded and read back from the decode-dimms text, then compared by formatting our
// value the way decode-dimms words it. That way a mismatch shows both strings. A failing ASSERT
// leaves the whole test, so the dumps after it are not checked in that run.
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
    // Returns the first value of a label, or "<missing>", which keeps the substr and indexing
    // calls on the result valid. The lookup uses operator[], which inserts an empty list for an
    // unknown label. A fields.count() test for an optional label must therefore come before one()
    // is called with it.
    auto one = [&fields](const std::string& label) {
      return fields[label].empty() ? std::string("<missing>") : fields[label][0];
    };
    ASSERT_TRUE(d.ddr2);
    EXPECT_EQ(one("Fundamental Memory type"), d.memoryType);
    EXPECT_EQ(one("Size"), fmt::format("{} MB", d.sizeMb));
    // The prefix ends in " x " so that the column count is compared as a whole number and not as
    // the start of a longer one. The last factor, the bits, is compared further down against
    // dataWidth.
    const std::string geometry = fmt::format("{} x {} x {} x ", d.banks, d.rows, d.columns);
    EXPECT_EQ(one("Banks x Rows x Columns x Bits").substr(0, geometry.size()), geometry);
    EXPECT_EQ(one("Ranks"), std::to_string(d.ranks));
    EXPECT_EQ(one("SDRAM Device Width"), fmt::format("{} bits", d.deviceWidth));
    EXPECT_EQ(one("Module Type").substr(0, d.moduleType.size()), d.moduleType);
    std::string cas;
    // casLatencies is in ascending order while decode-dimms lists the highest first, hence the
    // reverse walk: {3, 4, 5} becomes "5T, 4T, 3T".
    for (auto it = d.casLatencies.rbegin(); it != d.casLatencies.rend(); ++it) {
      cas += (cas.empty() ? "" : ", ") + std::to_string(*it) + "T";
    }
    EXPECT_EQ(one("Supported CAS Latencies (tCL)"), cas);
    // These references stay valid while one() adds labels, because inserting into a std::map does
    // not move its existing elements.
    const auto& cycles = fields["Minimum Cycle Time"];
    const auto& access = fields["Maximum Access Time"];
    // The sizes are asserted, not just expected, because the loop below indexes both lists by the
    // position in casTimings.
    ASSERT_EQ(cycles.size(), d.casTimings.size());
    ASSERT_EQ(access.size(), d.casTimings.size());
    for (size_t i = 0; i < d.casTimings.size(); ++i) {
      const tools::CasTiming& t = d.casTimings[i];
      const std::string at = fmt::format(" at CAS {}", t.latency);
      // Compares the time and the CAS number and ignores what decode-dimms prints after them. For
      // CAS 5 the suffix " at CAS 5" has 9 characters, so the first 7 + 9 = 16 are compared, as in
      // "3.00 ns at CAS 5". This needs times below 10 ns.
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
    // decode-dimms gives the interval in parentheses inside a longer text, so the parentheses are
    // part of the search and the rest is ignored.
    EXPECT_NE(one("Refresh Rate").find("(" + d.refreshInterval + ")"), std::string::npos);
    EXPECT_EQ(one("Supported Burst Lengths"), fmt::format("{}", fmt::join(d.burstLengths, ", ")));
    // Compares two booleans: with any configuration text other than "Data ECC" the decoder must
    // report no ECC.
    EXPECT_EQ(one("Module Configuration Type") == "Data ECC", d.ecc);
    // Must hold before checksumStored is dereferenced below. The value is absent when a dump is
    // too short to contain the checksum byte.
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
    // substr(5) drops the "DDR2-" prefix, so "DDR2-667" with "PC2-5300" gives "667 MT/s
    // (PC2-5300)".
    EXPECT_EQ(sold(one("Maximum module speed")),
              fmt::format("{} MT/s ({})", d.speedGrade.substr(5), d.moduleSpeed));
    ASSERT_TRUE(d.spdRevision.has_value());
    // The revision byte holds the major number in its high four bits and the minor number in its
    // low four: 0x12 reads as "1.2".
    EXPECT_EQ(one("SPD Revision"), fmt::format("{}.{}", *d.spdRevision >> 4, *d.spdRevision & 15));
    EXPECT_EQ(one("Manufacturing Date"), d.date.value_or("<none>"));
    // The serial number is optional in the decode-dimms text. When it is not printed the decoder
    // must report none either, rather than a zero.
    if (fields.count("Assembly Serial Number")) {
      ASSERT_TRUE(d.serialNumber.has_value());
      EXPECT_EQ(one("Assembly Serial Number"), fmt::format("0x{:08X}", *d.serialNumber));
    } else {
      EXPECT_FALSE(d.serialNumber.has_value());
    }
    std::string part = one("Part Number");
    // Drops the trailing spaces decode-dimms leaves after the part number, since the decoder's
    // string is compared without them.
    part.erase(part.find_last_not_of(' ') + 1);
    EXPECT_EQ(part, d.partNumber);
    ASSERT_TRUE(d.manufacturer.has_value());
    EXPECT_EQ(one("Manufacturer"), d.manufacturer->name.value_or("<not in the table>"));

    // The fields people compare between modules.
    EXPECT_EQ(one("Minimum Active to Auto-refresh Delay (tRC)"), Ns(d.trcNs));
    const std::string bits = one("Banks x Rows x Columns x Bits");
    // Takes the text after the last space, which is the bits factor of "banks x rows x columns x
    // bits".
    EXPECT_EQ(bits.substr(bits.rfind(' ') + 1), std::to_string(d.dataWidth));
    // ECC adds 8 check bits to the 64 data bits, so the two decoded fields must agree with each
    // other as well as with decode-dimms.
    EXPECT_EQ(d.dataWidth, d.ecc ? 72 : 64);
    EXPECT_EQ(one("Voltage Interface Level"), d.voltage);
    EXPECT_EQ(one("Module Height"), d.moduleHeight);
    // decode-dimms starts the package name with a capital letter and the decoder does not, so the
    // first letter is lowered before comparing.
    std::string package = one("DRAM Package");
    package[0] = static_cast<char>(std::tolower(package[0]));
    EXPECT_EQ(package, d.package);
    // Every standard rate the module is fast enough for, in decode-dimms' order (fastest first).
    std::vector<std::string> theirs, ours;
    // The labels carry the truncated 666, so that is the rate looked up here. A rate without a
    // label is one the module cannot run at and is skipped; count() comes first because one()
    // would create the label.
    for (const int rate : {800, 666, 533, 400}) {
      const std::string label = fmt::format("tCL-tRCD-tRP-tRAS as DDR2-{}", rate);
      if (fields.count(label)) theirs.push_back(fmt::format("{} {}", rate, one(label)));
    }
    for (const tools::StandardSpeed& s : d.standardSpeeds) {
      // Turns 667 back into 666 to match the strings built above. An entry looks like "533
      // 4-4-4-12", and comparing the vectors checks the order as well as the values.
      ours.push_back(fmt::format("{} {}-{}-{}-{}", s.rateMts == 667 ? 666 : s.rateMts, s.cl, s.trcd,
                                 s.trp, s.tras));
    }
    EXPECT_EQ(ours, theirs);
    // Two empty lists would compare equal, so this makes sure that something was compared.
    EXPECT_FALSE(ours.empty());
  }
}

// The byte holds whole nanoseconds in its high digit and a fraction in its low digit. The data
// rate is 2000 divided by the cycle time, and the module name is about eight times the rate. 0x3D
// is 3.75 ns, so 2000 / 3.75 = 533 MT/s, and 533 x 8 = 4264 is sold as PC2-4200.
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
  // 2000 / 1.875 is 1066.67 and is sold as 1066, while 666.67 at 3 ns is sold as 667. Neither
  // plain rounding nor plain truncation gives both names.
  EXPECT_EQ(tools::SpeedGradeMts(1.875), 1066);
  EXPECT_EQ(tools::ModuleSpeedName(1.875), "PC2-8500");
}

// DDR1 and DDR3 modules, which the board cannot drive, are still identified: what decode-dimms
// prints for the same dumps, under the labels it uses for each memory type.
TEST(SpdDecode, OtherMemoryTypesAreIdentified) {
  struct Case {
    const char* dump;
    // decode-dimms words the manufacturer and voltage labels differently for DDR1 and DDR3, so
    // each case names its own.
    const char* manufacturerLabel;
    const char* voltageLabel;
    const char* refusal;  // what the board's discovery says
  };
  const Case cases[] = {
      {"ddr1-udimm-512mb-266-dualrank-x8-m2u51264ds8ha0g-75", "Manufacturer",
       "Voltage Interface Level", "memory type is not DDR2"},
      {"ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7", "Module Manufacturer",
       "Operable voltages", "memory type is not DDR2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dump);
    const tools::SpdDecode d = tools::DecodeSpd(tools::LoadSpdFile(kData + c.dump + ".hex"));
    auto fields = ReadDecodeDimms(kData + c.dump + ".decode.txt");
    // As in the DDR2 test, looking up an unknown label inserts it, so the count() checks below
    // come before the matching one() calls.
    auto one = [&fields](const std::string& label) {
      return fields[label].empty() ? std::string("<missing>") : fields[label][0];
    };
    EXPECT_FALSE(d.ddr2);
    // Set when the decoder gives only what identifies the module and leaves the timings out.
    EXPECT_TRUE(d.identityOnly);
    EXPECT_EQ(one("Fundamental Memory type"), d.memoryType);
    EXPECT_EQ(one("Size"), fmt::format("{} MB", d.sizeMb));
    EXPECT_EQ(one("Ranks"), std::to_string(d.ranks));
    const std::string bits = one("Banks x Rows x Columns x Bits");
    EXPECT_EQ(bits.substr(bits.rfind(' ') + 1), std::to_string(d.dataWidth));
    // "266 MT/s (PC2100)" for speed grade DDR-266; "1066 MT/s (PC3-8500)" for DDR3-1066.
    EXPECT_EQ(one("Maximum module speed"),
              fmt::format("{} MT/s ({})", d.speedGrade.substr(d.speedGrade.find('-') + 1),
                          d.moduleSpeed));
    ASSERT_TRUE(d.manufacturer.has_value());
    EXPECT_EQ(one(c.manufacturerLabel), d.manufacturer->name.value_or("<not in the table>"));
    std::string part = one("Part Number");
    part.erase(part.find_last_not_of(' ') + 1);
    EXPECT_EQ(part, d.partNumber);
    EXPECT_EQ(one("Manufacturing Date"), d.date.value_or("<none>"));
    if (fields.count("Assembly Serial Number")) {
      ASSERT_TRUE(d.serialNumber.has_value());
      EXPECT_EQ(one("Assembly Serial Number"), fmt::format("0x{:08X}", *d.serialNumber));
    } else {
      EXPECT_FALSE(d.serialNumber.has_value());
    }
    EXPECT_EQ(one(c.voltageLabel), d.voltage);
    // Not every memory type has these lines in the decode-dimms text. The module type is compared
    // only where it is printed, while a height that is not printed must also be empty in the
    // decoder's result.
    if (fields.count("Module Type")) {
      EXPECT_EQ(one("Module Type"), d.moduleType);
    }
    if (fields.count("Module Height")) {
      EXPECT_EQ(one("Module Height"), d.moduleHeight);
      EXPECT_EQ(one("Module Thickness"), d.moduleThickness);
    } else {
      EXPECT_TRUE(d.moduleHeight.empty());
    }

    // The command exits with 0 although the board refuses the module: decoding succeeded, and the
    // refusal is part of the printed result.
    const test::ToolRun run = test::RunTool("spd decode " + kData + c.dump + ".hex");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(fmt::format("Manufacturer              {}\n", *d.manufacturer->name)),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(std::string("This board                refused alone in slot 0: ") +
                           c.refusal),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("fatal code 0xE0"), std::string::npos) << run.out;
  }
}

// The manufacturer table as the SPD holds codes (odd parity in bit 7, bank 1 whole), and the two
// ways SPDs give the bank: DDR1/DDR2 as a run of 0x7F bytes, DDR3/FB-DIMM as a count.
TEST(SpdDecode, ManufacturerBanksAndTheJep106Table) {
  // Pairs of bank and code already met. The same code may occur in several banks, so only the pair
  // has to be unique.
  std::set<std::pair<int, int>> seen;
  std::set<int> bank1;
  for (const tools::Jep106Entry& e : tools::Jep106Table()) {
    SCOPED_TRACE(e.name);
    // Odd parity means that the eight bits together hold an odd number of ones. Samsung's 0xCE is
    // 11001110 in binary, which has five.
    EXPECT_EQ(__builtin_popcount(e.code) % 2, 1) << fmt::format("0x{:02X}", e.code);
    EXPECT_GE(e.bank, 1);
    EXPECT_FALSE(e.name.empty());
    EXPECT_TRUE(seen.insert({e.bank, e.code}).second) << "listed twice";
    // Removes the parity bit so that bank 1 is counted by its 7-bit codes.
    if (e.bank == 1) bank1.insert(e.code & 0x7F);
  }
  // The 7-bit codes 0x01 to 0x7E make 126. 0x7F is the continuation code and cannot name a
  // manufacturer.
  EXPECT_EQ(bank1.size(), 126u);

  struct Case {
    const char* what;
    uint8_t type;
    std::vector<std::pair<size_t, uint8_t>> bytes;  // written into a 256-byte dump
    int bank;                                       // 0: no manufacturer
    const char* name;                               // nullptr: not in the table
  };
  // For DDR2 the bank is one more than the number of 0x7F bytes from byte 64 on: two of them and
  // then 0x9E mean bank 3. Eight fill bytes 64 to 71 and leave no room for a code. For DDR3 and
  // FB-DIMM the low seven bits of byte 117 are the count and bit 7 is its parity, so 0x83 means
  // three continuation codes and bank 4, and 0x80 means none and bank 1.
  const Case cases[] = {
      {"DDR2, two continuation codes", 0x08, {{64, 0x7F}, {65, 0x7F}, {66, 0x9E}}, 3, "Corsair"},
      {"DDR2, eight continuation codes and no code",
       0x08,
       {{64, 0x7F},
        {65, 0x7F},
        {66, 0x7F},
        {67, 0x7F},
        {68, 0x7F},
        {69, 0x7F},
        {70, 0x7F},
        {71, 0x7F}},
       0,
       nullptr},
      {"DDR2, a bank the table does not hold",
       0x08,
       {{64, 0x7F},
        {65, 0x7F},
        {66, 0x7F},
        {67, 0x7F},
        {68, 0x7F},
        {69, 0x7F},
        {70, 0x7F},
        {71, 0x13}},
       8,
       nullptr},
      {"DDR2, erased", 0x08, {{64, 0xFF}}, 0, nullptr},
      {"DDR3, one continuation code", 0x0B, {{117, 0x01}, {118, 0x98}}, 2, "Kingston"},
      {"DDR3, three, parity bit set", 0x0B, {{117, 0x83}, {118, 0x0B}}, 4, "Nanya Technology"},
      {"FB-DIMM, bank 1", 0x09, {{117, 0x80}, {118, 0xCE}}, 1, "Samsung"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All other bytes stay zero, so the result rests on the memory type in byte 2 and the bytes
    // listed in the case.
    std::vector<uint8_t> spd(256, 0);
    spd[2] = c.type;
    for (const auto& [index, value] : c.bytes) spd[index] = value;
    const tools::SpdDecode d = tools::DecodeSpd(spd);
    if (c.bank == 0) {
      EXPECT_FALSE(d.manufacturer.has_value());
      continue;
    }
    ASSERT_TRUE(d.manufacturer.has_value());
    EXPECT_EQ(d.manufacturer->bank, c.bank);
    // A code outside the table still yields a manufacturer with its bank, just without a name. No
    // manufacturer at all is the separate case handled above.
    EXPECT_EQ(d.manufacturer->name, c.name ? std::optional<std::string>(c.name) : std::nullopt);
    const std::string text = tools::DecodeText(d, "x");
    // The text falls back to the bank and the code when there is no name, so a reader can still
    // look the manufacturer up. The newline in the search makes sure nothing follows the name.
    const std::string expected =
        c.name ? c.name
               : fmt::format("not in the JEP106 table (bank {}, code 0x{:02X})", c.bank,
                             d.manufacturer->code);
    EXPECT_NE(text.find("Manufacturer              " + expected + "\n"), std::string::npos) << text;
  }
}

// An FB-DIMM is identified by its manufacturing fields; its size and speed are not decoded, and
// the text says so rather than printing zeros.
TEST(SpdDecode, FbDimmShowsItsManufacturingFields) {
  std::vector<uint8_t> spd(256, 0);
  spd[2] = 0x09;
  spd[117] = 0x80, spd[118] = 0x2C;  // Micron
  // Year and week are binary-coded decimal: the hex digits are read as decimal ones, so 0x32 is
  // week 32 and not 50.
  spd[120] = 0x07, spd[121] = 0x32;  // 2007, week 32
  // The serial number is stored with its most significant byte first, which gives 0x12345678.
  spd[122] = 0x12, spd[123] = 0x34, spd[124] = 0x56, spd[125] = 0x78;
  const std::string part = "18HTF25672FDY-667";
  // The part number starts at byte 128. The text is 17 characters long, and the zero bytes after
  // it must not become part of the decoded string.
  std::copy(part.begin(), part.end(), spd.begin() + 128);
  const tools::SpdDecode d = tools::DecodeSpd(spd);
  EXPECT_TRUE(d.identityOnly);
  EXPECT_EQ(d.memoryType, "DDR2 SDRAM FB-DIMM");
  EXPECT_EQ(d.partNumber, part);
  EXPECT_EQ(d.date, "2007-W32");
  EXPECT_EQ(d.serialNumber, 0x12345678u);
  EXPECT_EQ(d.sizeMb, 0u);
  const std::string text = tools::DecodeText(d, "fb");
  EXPECT_NE(text.find("Micron Technology"), std::string::npos) << text;
  EXPECT_NE(text.find("not the timings, size or speed"), std::string::npos) << text;
  // The search is case-sensitive: it rules out a "Size" line, while the note checked above
  // contains "size" in lower case.
  EXPECT_EQ(text.find("Size"), std::string::npos) << text;
}

// Sets fields to values chosen to reach particular branches, builds a dump from them and decodes
// it. The same dump is then altered twice, first to break the checksum and then to cut the
// checksum off.
TEST(SpdDecode, SyntheticFieldsAndShortDumps) {
  sim::SpdFields fields;
  // Bit 0 adds 256 ns and the next three bits select the fraction, where 5 stands for .75.
  // Together with trfc this gives 256 + 71 + 0.75 = 327.75 ns.
  fields.trfcExtension = 0x01 | (5 << 1);  // +256 ns and .75 ns
  fields.trfc = 71;
  fields.configType = 0x02;
  fields.attributes = 0x01;  // no 50-ohm termination
  fields.burstLengths = 0x04;
  fields.refresh = 0x01;       // 3.9 us, no self refresh
  // A set bit n means that CAS latency n is supported, so 0x70 has bits 4, 5 and 6 set. The tck
  // entries follow from the highest latency down: tck[0] belongs to CL 6, tck[1] to CL 5 and
  // tck[2] to CL 4.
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
  // CL 4 stays in casLatencies, but its zero cycle time gives it no entry in casTimings. The two
  // lists can therefore differ in length and must not be matched by index.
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
  // The grade comes from the fastest timing, 2.5 ns at CL 6, and not from the slower one at CL 5.
  EXPECT_EQ(d.speedGrade, "DDR2-800");
  EXPECT_EQ(d.moduleSpeed, "PC2-6400");
  // The builder writes nothing past byte 63: no manufacturer, date or serial number.
  EXPECT_FALSE(d.manufacturer.has_value());
  EXPECT_FALSE(d.date.has_value());
  EXPECT_FALSE(d.serialNumber.has_value());
  EXPECT_EQ(*d.checksumStored, d.checksumComputed);

  // Flipping one bit of one byte changes the byte sum by exactly 1, so the computed checksum is
  // certain to differ from the stored one.
  spd[30] ^= 1;  // tRAS changed, checksum not
  d = tools::DecodeSpd(spd);
  EXPECT_NE(*d.checksumStored, d.checksumComputed);

  // The stored checksum is byte 63, so 48 bytes end before it. The memory type is still there and
  // the dump is decoded, with the checksum reported as absent and not as wrong.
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
  // The result is an array with one entry per file in the order of the command line, which the
  // indexes below rely on.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["file"], samsung);
  EXPECT_EQ(j[0]["size_mb"], 2048);
  EXPECT_EQ(j[0]["module_type"], "SO-DIMM");
  // The JSON lists the latencies in ascending order, while the text output checked below prints
  // "5, 4, 3".
  EXPECT_EQ(j[0]["cas_latencies"], nlohmann::json({3, 4, 5}));
  // cas_timings starts with the highest latency, so entry 0 is CL 5 at 3 ns: tRCD and tRP of 15 ns
  // take 5 clocks and tRAS of 45 ns takes 15.
  EXPECT_EQ(j[0]["cas_timings"][0]["tck_ns"], 3.0);
  EXPECT_EQ(j[0]["trfc_ns"], 127.5);
  EXPECT_EQ(j[0]["odt_50_ohm"], true);
  EXPECT_EQ(j[0]["checksum"]["valid"], true);
  EXPECT_EQ(j[0]["cas_timings"][0]["tcl_trcd_trp_tras"], "5-5-5-15");
  EXPECT_EQ(j[0]["cas_timings"][0]["max_rate_mts"], 667);
  EXPECT_EQ(j[0]["speed_grade"], "DDR2-667");
  EXPECT_EQ(j[0]["module_speed"], "PC2-5300");
  EXPECT_EQ(j[0]["manufacturer"],
            nlohmann::json(
                {{"bank", 1}, {"continuation_codes", 0}, {"code", "0xce"}, {"name", "Samsung"}}));
  EXPECT_EQ(j[0]["data_width"], 64);
  EXPECT_EQ(j[0]["trc_ns"], 60.0);
  EXPECT_EQ(j[0]["voltage"], "SSTL 1.8V");
  EXPECT_EQ(j[0]["module_height"], "30.0 mm");
  EXPECT_TRUE(j[0]["module_thickness"].is_null());  // DDR2 SPDs do not give it
  ASSERT_EQ(j[0]["standard_speeds"].size(), 3u);    // a DDR2-667 module: not at 800
  EXPECT_EQ(j[0]["standard_speeds"][0]["speed_grade"], "DDR2-667");
  // The last entry is DDR2-400, with a 5 ns clock: 15 / 5 = 3 clocks for tRCD and tRP and 45 / 5 =
  // 9 for tRAS.
  EXPECT_EQ(j[0]["standard_speeds"][2]["tcl_trcd_trp_tras"], "3-3-3-9");
  // The whole object is compared, so a key added to or removed from "board" fails here, as does a
  // refusal that is left out instead of being null.
  EXPECT_EQ(
      j[0]["board"],
      nlohmann::json(
          {{"accepted", true}, {"data_rate_mts", 667}, {"cas_latency", 5}, {"refusal", nullptr}}));
  EXPECT_EQ(j[0]["manufacturing_date"], "2008-W13");
  EXPECT_EQ(j[0]["serial_number"], "0x7638d307");
  EXPECT_EQ(j[0]["spd_revision"], "1.2");
  EXPECT_EQ(j[1]["ddr2"], false);
  EXPECT_EQ(j[1]["memory_type"], "DDR3 SDRAM");
  // The text says what of the other type is decoded; so does the JSON, whose DDR2 keys are
  // there, null but for those that identify the module.
  EXPECT_EQ(j[1]["note"],
            "not DDR2 SDRAM: only what identifies the module is decoded, not the timings");
  EXPECT_NE(test::RunTool("spd decode " + ddr3).out.find(j[1]["note"].get<std::string>()),
            std::string::npos);
  // Entries of different memory types have the same number of keys, so a consumer can read one set
  // of keys and test the values for null.
  EXPECT_EQ(j[1].size(), j[0].size());
  EXPECT_TRUE(j[1]["trcd_ns"].is_null());
  EXPECT_TRUE(j[1]["cas_timings"].is_null());
  EXPECT_EQ(j[1]["size_mb"], 2048);
  EXPECT_EQ(j[1]["speed_grade"], "DDR3-1066");
  EXPECT_EQ(j[1]["module_thickness"], "2 mm front, 2 mm back");
  EXPECT_EQ(j[1]["manufacturer"]["name"], "SK Hynix (former Hyundai Electronics)");
  EXPECT_EQ(j[1]["part_number"], "HMT125S6TFR8C-G7");
  EXPECT_EQ(j[1]["board"]["accepted"], false);
  EXPECT_NE(j[1]["board"]["refusal"].get<std::string>().find("memory type is not DDR2"),
            std::string::npos);

  run = test::RunTool("spd decode " + samsung);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* text :
       {"SO-DIMM", "CAS latencies             5, 4, 3",
        "Speed                     DDR2-667 (PC2-5300)",
        "at CL 5                 tCK 3.00 ns (DDR2-667), tAC 0.45 ns, 5-5-5-15",
        "Manufacturer JEDEC ID     bank 1, code 0xCE", "Manufacturing date        2008-W13",
        "Manufacturer              Samsung\n", "tRC                       60.00 ns",
        "Data width                64 bits", "as DDR2-533             4-4-4-12",
        "This board                accepted alone in slot 0: 667 MT/s, CL5",
        "tRFC                      127.50 ns", "Checksum                  valid"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }

  // A call without files exits with 64, distinct from 65 for unreadable content and 66 for a
  // missing file in the next test.
  run = test::RunTool("spd decode");
  EXPECT_EQ(run.status, 64);
}

// Every file is decoded on its own: a broken or missing one is reported and the rest decoded,
// and the exit status says the worst that happened.
TEST(SpdDecodeCommand, EachFileOnItsOwn) {
  const std::string good = kData + "samsung-sodimm-128.plain.txt";
  const std::string other = kData + "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex";
  const std::string broken = test::TempDir("spd_broken") / "broken.txt";
  // The stream is a temporary that is closed at the end of this statement, so the line is on disk
  // before the tool runs. The XX is the fourth byte of the first line, which gives the expected
  // position ":1: byte 0x03".
  std::ofstream(broken) << "00: 80 08 08 XX\n";
  const std::string missing = kData + "missing.hex";
  struct Case {
    std::string files;
    int status;
    std::vector<std::string> decoded, errors;
  };
  // A missing file (66) outranks a broken one (65) regardless of their order: the second case
  // names the missing file first and the broken one last and still exits with 66.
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
    // A file that failed gets an entry too, so the array length equals the number of files, and
    // the output is valid JSON even when the exit status is not 0.
    ASSERT_EQ(j.size(), c.decoded.size() + c.errors.size());
    size_t errors = 0;
    // The "error" key has to be present and null in good entries as well, because operator[] on a
    // const json value must not be used with a key that does not exist.
    for (const auto& entry : j) errors += !entry["error"].is_null();
    EXPECT_EQ(errors, c.errors.size());
  }
  std::filesystem::remove(broken);
}

// Decoded times are printed as the SPD states them (to the picosecond at most), never with the
// binary noise of a computed double such as 0.6000000000000001.
TEST(SpdDecodeCommand, JsonTimesCarryNoFloatNoise) {
  std::string files;
  // The directory order is unspecified, which does not matter here because only the printed
  // numbers are examined. A .hex file added to the directory is picked up without a change and
  // must decode, or the status check below fails.
  for (const auto& entry : std::filesystem::directory_iterator(kData)) {
    if (entry.path().extension() == ".hex") files += " " + entry.path().string();
  }
  const test::ToolRun run = test::RunTool("spd decode --json" + files);
  ASSERT_EQ(run.status, 0) << run.err;
  // Captures the digits after the decimal point. Three of them are picoseconds, so 0.125 passes
  // and 0.6000000000000001 does not.
  const std::regex number("-?[0-9]+\\.([0-9]+)");
  int fractions = 0;
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), number);
       it != std::sregex_iterator(); ++it) {
    EXPECT_LE((*it)[1].length(), 3) << it->str();
    ++fractions;
  }
  // Without this the test would pass on output that contains no fractions at all.
  EXPECT_GT(fractions, 20);
}

// What a shell command line prints on standard output, and its exit status (-1 when it could not
// be started or did not exit).
struct ShellRun {
  std::string out;
  int status = -1;
};
// Runs the command through popen and reads its output to the end before pclose, so that the child
// can finish writing. Standard error is not captured unless the command redirects it. For a
// pipeline the shell reports the status of the last command, which is the tool in the tests below.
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
    // The file argument given to the tool, where "-" stands for standard input.
    std::string file;
    int bytes;
    const char* note;
  };
  // These inputs must lead to the same part number, whatever their layout. The 128-byte case shows
  // that this field of a DDR2 dump lies entirely in the first half.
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
    // A case without a note expects a JSON null. The null pointer is not handed to the json
    // constructor as a C string, because a string cannot be built from it.
    EXPECT_EQ(j["note"], c.note ? nlohmann::json(c.note) : nlohmann::json(nullptr));
  }
}

// Words in the machine's byte order (od -x, plain hexdump) are refused with a hint; before, a
// good module decoded as "Memory type unknown (0x0e)" with exit 0.
TEST(SpdDecodeCommand, WordDumpsAreRefusedNotMisread) {
  for (const char* command : {"od -x", "od -tx2", "hexdump", "od -An -x"}) {
    SCOPED_TRACE(command);
    // The redirection applies to the tool, the last command of the pipeline, so its error messages
    // arrive in run.out together with its normal output.
    const std::string shell = std::string(command) + " " + kData + "samsung-sodimm.bin | " +
                              MEMINIT_TOOL + " spd decode - 2>&1";
    const ShellRun run = Shell(shell);
    const std::string& out = run.out;
    EXPECT_EQ(run.status, 65) << out;
    // Nothing may be printed as decoded: a refused dump must not leave a plausible-looking result
    // next to the error.
    EXPECT_EQ(out.find("Memory type"), std::string::npos) << out;
    // The dump starts with the bytes 80 08, which a little-endian machine shows as the word 0880.
    // The message quotes the word as it was read, and the hint checked below names commands that
    // print single bytes.
    EXPECT_NE(out.find("standard input:1: '0880' is a 16-bit word"), std::string::npos) << out;
    EXPECT_NE(out.find("`od -An -tx1`, `xxd` or `hexdump -C`"), std::string::npos) << out;
  }
}

}  // namespace
