// The SPD dump loader: every accepted form yields the EEPROM bytes, everything else is refused
// with exit 65 and the file and line, and no input crashes it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/spd_test_support.h"
#include "tools/base/cli_common.h"
#include "tools/formats/spd_file.h"

namespace {

// The trailing slash lets a test append a bare file name; without one added, the string names the
// directory itself, which the exit-66 test also passes as a path.
const std::string kData = std::string(MEMINIT_TEST_DATA) + "/spd/";
const std::string kSamsung = "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";
const std::string kKingston = "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex";

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The caller must keep n at or below bytes.size(), because the iterator arithmetic is unchecked.
std::vector<uint8_t> First(const std::vector<uint8_t>& bytes, size_t n) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

TEST(SpdFile, EveryDumpFormYieldsTheEepromBytes) {
  // Read by the tests' own parser of the `OO: xx xx ...` rows, independently of the loader.
  const std::vector<uint8_t> samsung = test::ReadSpdDump(kSamsung);
  const std::vector<uint8_t> kingston = test::ReadSpdDump(kKingston);
  ASSERT_EQ(samsung.size(), 256u);
  ASSERT_EQ(kingston.size(), 256u);
  struct Case {
    std::string file;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {kSamsung, samsung},                                         // "OO: xx" rows
      {"samsung-sodimm.bin", samsung},                             // raw, 256 bytes
      {"samsung-sodimm.i2cdump.txt", samsung},                     // header, ASCII column
      {"samsung-sodimm.i2cdump-pasted.txt", samsung},              // with i2cdump's warning
      {"samsung-sodimm.hexdump-C.txt", samsung},                   // '*' over four 0xFF rows
      {"samsung-sodimm.xxd.txt", samsung},                         // two-byte groups
      {"samsung-sodimm-128.xxd-a-g1.txt", First(samsung, 128)},    // 128 bytes, single bytes
      {"kingston-udimm.xxd-a-g1.txt", kingston},                   // xxd -a: '*' over zero rows
      {"samsung-sodimm-128.plain.txt", First(samsung, 128)},       // hex bytes, 0x, comments
      {"samsung-sodimm.od-An.txt", samsung},                       // od -An: '*' sized by byte 1
      {"samsung-sodimm.od.txt", samsung},                          // od: octal offsets
      {"samsung-sodimm.xxd-p.txt", samsung},                       // xxd -p: 30-byte runs
      {"samsung-sodimm-128.i2cdump-XX.txt", First(samsung, 128)},  // rows past 0x80 unread
      {"samsung-sodimm-64.xxd-g4.txt", First(samsung, 64)},        // four-byte groups, in order
      {"samsung-sodimm-64.xxd-e.txt", First(samsung, 64)},         // little-endian words
      {"kingston-udimm-50.xxd-e.txt", First(kingston, 50)},        // xxd -e's short last word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(tools::LoadSpdFile(kData + c.file), c.expected);
  }
}

TEST(SpdFile, SmallerFormsAndLayoutsPeopleHave) {
  std::string rows48;  // three rows, offsets without ASCII column
  for (int r = 0; r < 3; ++r) {
    rows48 += fmt::format("{:02x}:", r * 16);
    for (int i = 0; i < 16; ++i) rows48 += fmt::format(" {:02x}", r * 16 + i);
    rows48 += "\n";
  }
  std::vector<uint8_t> counting(48);
  for (int i = 0; i < 48; ++i) counting[i] = static_cast<uint8_t>(i);
  std::string plain;  // one per line, CRLF, commas, upper-case 0X, single digits
  for (int i = 0; i < 48; ++i) plain += fmt::format("{}{:x},\r\n", i % 2 ? "0X" : "", i);
  // A partial last xxd row whose ASCII column could pass for a hex byte ("ab").
  std::string xxd =
      "00000000: 6162 6364 0000 0000 0000 0000 0000 0000  abcd............\n"
      "00000010: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
      "00000020: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
      "00000030: 6162                                     ab\n";
  std::vector<uint8_t> xxdBytes(50, 0);
  xxdBytes[0] = xxdBytes[48] = 0x61;
  xxdBytes[1] = xxdBytes[49] = 0x62;
  xxdBytes[2] = 0x63;
  xxdBytes[3] = 0x64;
  struct Case {
    const char* what;
    std::string text;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"48 bytes of rows", rows48, counting},
      {"plain hex, one per line", plain, counting},
      {"partial xxd row", xxd, xxdBytes},
      {"UTF-8 mark and comment", "\xEF\xBB\xBF# Modul \xC3\xBC\n" + rows48, counting},
      {"i2cdump -y's note first", "No size specified (using byte-data access)\n" + rows48,
       counting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tools::ParseSpdDump(Bytes(c.text), "t"), c.expected);
  }
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// `rows` rows of 16 zero bytes, each led by its offset in `format`.
std::string Rows(int rows, const std::string& format = "{:02x}:") {
  // The width in the format is only a minimum: with the default, the 17th row starts with "100:",
  // one digit wider than the rows before it.
  std::string text;
  for (int r = 0; r < rows; ++r) {
    // fmt::runtime is needed because the format arrives as a parameter and cannot be checked at
    // compile time.
    text += fmt::format(fmt::runtime(format), r * 16);
    for (int i = 0; i < 16; ++i) text += " 00";
    text += "\n";
  }
  return text;
}

// `text` as the dump file "f" is refused with 65, the message starting with `message`.
void ExpectRefused(const std::string& text, const std::string& message) {
  try {
    tools::ParseSpdDump(Bytes(text), "f");
    ADD_FAILURE() << "accepted";
  } catch (const tools::ToolError& e) {
    EXPECT_EQ(e.exitCode, tools::kExitDataError);
    EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << e.what();
  }
}

TEST(SpdFile, MalformedDumpsAreRefusedWithFileAndLine) {
  const std::string header =
      "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  std::string unreadable = header + Rows(4);
  unreadable.replace(unreadable.find("20: 00 00 00") + 10, 2, "XX");  // byte 0x22, line 4
  std::string swapped = Rows(4);
  swapped.replace(swapped.find("10:"), 2, "20");  // line 2 claims offset 0x20
  std::string shortRow = Rows(4);
  shortRow.replace(shortRow.find("10:") + 3 + 3 * 15, 3, "");  // 15 bytes, then a row
  const std::string hexdumpStar =
      "00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n*\n";
  const std::string hexdumpAfterEnd =
      fmt::format("{}00000030\n00000030  00 00  |..|\n", Rows(3, "{:08x} ").c_str());
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // expected start of the message
  };
  const Case cases[] = {
      {"XX entry the module reads", unreadable, "f:4: byte 0x22 is unreadable"},
      {"offsets out of order", swapped, "f:2: offset 0x20 where 0x10 was expected"},
      {"short row before another", shortRow, "f:2: a row of fewer than 16 bytes"},
      {"'*' with no row after it", hexdumpStar, "f:2: '*' with no row after it"},
      {"'*' after a short row", "00: 00 01\n*\n30: 00\n", "f:2: '*' must follow a full row"},
      {"data after hexdump's end", hexdumpAfterEnd, "f:5: data after the closing offset"},
      {"prose", "This is my RAM:\nSamsung 2GB\n", "f:1: 'This' is not a hex byte"},
      {"47 bytes", Repeat("00 ", 47) + "\n", "f:1: only 47 SPD bytes; a dump holds at least 48"},
      {"a long word is cut short", "80\n" + std::string(5000, 'y'),
       "f:2: 'yyyyyyyyyyyyyyyyyyyy...' is"},
      {"too few bytes", "# a comment\n80 08 08\n\n", "f:2: only 3 SPD bytes"},
      {"no bytes at all", "# only a comment\n", "f:1: no SPD bytes found"},
      {"empty file", "", "f:1: no SPD bytes found"},
      {"more than 256 bytes", Rows(17), "f:17: more than 256 bytes"},
      {"three-digit token", "80 08 808\n", "f:1: '808' is not a hex byte"},
      {"bad hexdump byte", "00000000  80 zz 08\n", "f:1: 'zz' is not a hex byte"},
      {"xxd row of only an offset", Rows(3) + "00000030:\n", "f:4: a row without bytes"},
      {"huge offset", "00: 00\nffffffffff: 00\n", "f:2: 'ffffffffff:' is not an offset"},
      {"two '*' without offsets", "80 08 08\n*\n01\n*\n", "f:4: a second '*' line"},
      {"'*' without offsets, no size", Repeat("00 ", 16) + "\n*\n" + Repeat("00 ", 48),
       "f:2: '*' without offsets: the number of repeated lines is unknown"},
      {"'*' without offsets, gap not whole lines", "80 08 08 00 00\n*\n" + Repeat("00 ", 48),
       "f:2: '*' without offsets"},
      {"odd run of hex digits", "800808000\n", "f:1: '800808000' is not a hex byte"},
      {"XX in plain bytes the module reads", Repeat("00 ", 47) + "XX\n",
       "f:1: byte 0x2f is unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(c.text, c.message);
  }
}

// Words in the byte order of the machine that printed them cannot be told from bytes in file
// order, and the offsets of `od -Ax` are not bytes: each real output of those commands is
// refused with the line and the commands that write bytes, never decoded.
TEST(SpdFile, DumpsInMachineOrderWordsAreRefusedWithAHint) {
  const char* kHint = "write the dump in bytes with `od -An -tx1`, `xxd` or `hexdump -C`";
  struct Case {
    const char* file;
    std::string message;
  };
  const Case cases[] = {
      {"samsung-sodimm-64.od-x.txt", ":1: '0880' is a 16-bit word: od and hexdump print words"},
      {"samsung-sodimm-64.od-tx4.txt", ":1: '0e080880' is a 32-bit word: od and hexdump"},
      {"samsung-sodimm-64.od-An-x.txt", ":1: '0880' is a 16-bit word: od and hexdump"},
      {"samsung-sodimm-64.hexdump.txt", ":1: '0880' is a 16-bit word: od and hexdump"},
      {"samsung-sodimm-64.hexdump-x.txt", ":1: '0880' is a 16-bit word: od and hexdump"},
      {"samsung-sodimm-64.od-Ax-tx1.txt", ":1: '000000' reads as an offset before the bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      tools::LoadSpdFile(kData + c.file);
      ADD_FAILURE() << "accepted";
    } catch (const tools::ToolError& e) {
      EXPECT_EQ(e.exitCode, tools::kExitDataError);
      const std::string message = e.what();
      EXPECT_EQ(message.substr(0, kData.size() + strlen(c.file)), kData + c.file);
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_NE(message.find(kHint), std::string::npos) << message;
    }
  }
}

// xxd's groups of several bytes: the ASCII column (file order) decides between `xxd -gN` and
// `xxd -e`; a dump where it cannot, or where rows disagree, is refused unless its groups are
// xxd's default pairs.
TEST(SpdFile, XxdWordOrderComesFromTheAsciiColumn) {
  // Row 0 holds 'a' (0x61) and '@' (0x40) beside bytes of other values; the other rows are zero.
  std::vector<uint8_t> bytes(48, 0);
  bytes[4] = 0x0a;
  bytes[5] = 0x61;
  bytes[6] = 0x40;
  const std::string zeroRows =
      "00000010: 00000000 00000000 00000000 00000000  ................\n"
      "00000020: 00000000 00000000 00000000 00000000  ................\n";
  const std::string inOrder =
      "00000000: 00000000 0a614000 00000000 00000000  .....a@.........\n" + zeroRows;
  const std::string littleEndian =
      "00000000: 00000000 0040610a 00000000 00000000  .....a@.........\n" + zeroRows;
  const std::string undecided =
      "00000000: 00000000 00000000 00000000 00000000  ................\n" + zeroRows;
  const std::string disagreeing =
      inOrder.substr(0, inOrder.find('\n') + 1) +
      "00000010: 00000000 0040610a 00000000 00000000  .....a@.........\n" +
      zeroRows.substr(zeroRows.find('\n') + 1);
  std::string pairs;  // xxd's default grouping, no row deciding: file order
  for (int r = 0; r < 3; ++r) {
    pairs +=
        fmt::format("{:08x}: 0102 0304 0506 0708 090a 0b0c 0d0e 0f10  ................\n", r * 16);
  }
  std::vector<uint8_t> counting;
  for (int r = 0; r < 3; ++r) {
    for (int i = 1; i <= 16; ++i) counting.push_back(static_cast<uint8_t>(i));
  }
  EXPECT_EQ(tools::ParseSpdDump(Bytes(inOrder), "f"), bytes);
  EXPECT_EQ(tools::ParseSpdDump(Bytes(littleEndian), "f"), bytes);
  EXPECT_EQ(tools::ReadSpdDump(Bytes(littleEndian), "f").note,
            "read as little-endian words (xxd -e), as the ASCII column shows");
  EXPECT_EQ(tools::ParseSpdDump(Bytes(pairs), "f"), counting);
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const Case refused[] = {
      {"no row decides", undecided, "f:1: '00000000' is a 32-bit word and no row's ASCII column"},
      {"rows disagree", disagreeing,
       "f:2: the ASCII column shows little-endian words here but bytes in file order on line 1"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    ExpectRefused(c.text, c.message);
  }
}

// An XX entry beyond the bytes the module reads ends the dump there, with a note.
TEST(SpdFile, UnreadableBytesPastWhatTheModuleReads) {
  // Row 30 lies past the 48 bytes a dump must hold, so damage in it shortens the dump instead of
  // refusing it.
  std::string rows = Rows(4);
  const size_t row3 = rows.find("30:");
  rows.replace(row3 + 10, 2, "XX");  // byte 0x32
  rows.replace(row3 + 16, 2, "XX");  // byte 0x34
  const tools::SpdDump dump = tools::ReadSpdDump(Bytes(rows), "f");
  // The dump stops at the first XX: bytes 0x00 to 0x31 stay, which is 50, and the readable bytes
  // 0x33 and 0x35 to 0x3f are dropped as well. The note counts only the two XX entries, not the 14
  // bytes lost.
  EXPECT_EQ(dump.bytes, std::vector<uint8_t>(0x32, 0));
  EXPECT_EQ(dump.note, "2 bytes from 0x32 on are unreadable (XX): the first 50 bytes are decoded");
  EXPECT_EQ(tools::ReadSpdDump(Bytes(Rows(4)), "f").note, "");
}

TEST(SpdFile, RawDumpsOutsideTheEepromSizesAreRefused) {
  // 47 and 257 sit just outside the accepted range. The 48-byte edge is checked after the loop,
  // and the 256-byte one by samsung-sodimm.bin in the first test.
  for (size_t size : {size_t{1}, size_t{47}, size_t{257}, size_t{512}}) {
    std::vector<uint8_t> raw(size, 0);
    try {
      tools::ParseSpdDump(raw, "raw.bin");
      ADD_FAILURE() << size << " bytes accepted";
    } catch (const tools::ToolError& e) {
      EXPECT_EQ(e.exitCode, tools::kExitDataError);
      // The whole message is compared here, and it names the file without a line number, since a
      // raw dump has no lines.
      EXPECT_EQ(std::string(e.what()), fmt::format("raw.bin: raw dump of {} bytes; an SPD EEPROM "
                                                   "dump holds 48 to 256",
                                                   size));
    }
  }
  EXPECT_EQ(tools::ParseSpdDump(std::vector<uint8_t>(48, 0), "raw.bin").size(), 48u);
}

TEST(SpdFile, FilesThatCannotBeReadExitWith66) {
  // The second path is the data directory: it exists but is no readable file, so checking for
  // existence alone would not be enough to refuse it.
  for (const std::string& path : {kData + "no-such-dump.hex", kData}) {
    try {
      tools::LoadSpdFile(path);
      ADD_FAILURE() << path << " accepted";
    } catch (const tools::ToolError& e) {
      EXPECT_EQ(e.exitCode, tools::kExitNoInput) << e.what();
    }
  }
}

// Random bytes and random damage to valid dumps: the loader returns 48 to 256 bytes or refuses
// with exit 65, and never does anything else.
TEST(SpdFile, NoInputCrashesTheLoader) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* file : {"samsung-sodimm.i2cdump.txt", "samsung-sodimm.hexdump-C.txt",
                           "kingston-udimm.xxd-a-g1.txt", "samsung-sodimm-128.plain.txt"}) {
    // Binary mode keeps the file's bytes as they are, with no line-end translation on any
    // platform.
    std::ifstream in(kData + file, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Mostly characters that carry meaning in the dump forms, such as digits, offset colons, '*',
  // '|' and separators, so that an edit often leaves text that is nearly valid and gets deep into
  // the parser.
  const std::string alphabet = "0123456789abcdefXx:*| \n\t#,";
  // The fixed seed, with a generator whose output the C++ standard defines, gives the same inputs
  // on each run, so a failing round can be repeated.
  std::mt19937 random(4);
  for (int round = 0; round < 4000; ++round) {
    // A fresh copy is taken each round, so damage does not build up; the four seeds take turns.
    std::vector<uint8_t> input = seeds[round % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 8);
    // Erasing can use up a short input, and random() % input.size() would then divide by zero,
    // hence the check before each edit.
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const size_t at = random() % input.size();
      switch (random() % 4) {
        case 0:
          input[at] = static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
          break;
        case 1:
          input.erase(input.begin() + static_cast<long>(at));
          break;
        case 2:
          // Duplicates a byte from elsewhere in the input. Passing a reference to the vector's own
          // element is allowed for insert.
          input.insert(input.begin() + static_cast<long>(at), input[random() % input.size()]);
          break;
        case 3:
          input[at] = static_cast<uint8_t>(random());
          break;
      }
    }
    if (round % 10 == 0) {  // pure noise, of every length up to a few EEPROMs
      // One round in ten, 400 in all, comes here. The length runs from 0 to 699, and since the
      // loop overwrites every byte, nothing of the seed or its edits remains.
      input.resize(random() % 700);
      for (uint8_t& b : input) b = static_cast<uint8_t>(random());
    }
    // Both outcomes are accepted, but each has its rule: a result within the size limits, or a
    // ToolError with the data exit code. Any other exception escapes and fails the test.
    try {
      const std::vector<uint8_t> bytes = tools::ParseSpdDump(input, "fuzz");
      EXPECT_GE(bytes.size(), 48u);
      EXPECT_LE(bytes.size(), 256u);
    } catch (const tools::ToolError& e) {
      EXPECT_EQ(e.exitCode, tools::kExitDataError);
      // rfind with position 0 can match only at the start, so this tests for the prefix without
      // searching the rest of the message.
      EXPECT_EQ(std::string(e.what()).rfind("fuzz:", 0), 0u) << e.what();
    }
  }
  // One line far longer than any dump.
  EXPECT_THROW(tools::ParseSpdDump(Bytes(std::string(1 << 20, '0')), "big"), tools::ToolError);
}

}  // namespace
