// Register dumps: what `run --dump-registers` writes reads back as the board's registers, the
// forms the usual tools print are read the same way, and dumps of the wrong size or with
// unreadable rows are refused with the file and line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "sim/setup.h"
#include "tests/test_support.h"
#include "tests/tool_runner.h"
#include "tools/base/cli_common.h"
#include "tools/cli/shared_options.h"
#include "tools/formats/register_dump.h"
#include "tools/formats/register_image.h"

namespace {

using tools::DumpKind;

// The range constructor copies the string's full length, so embedded zero bytes survive and no
// terminator is added: std::string(100, '\0') becomes 100 zero bytes, which the raw-dump cases
// below depend on.
std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A booted default board: registers worth comparing (most bytes of the window are not zero).
std::unique_ptr<sim::Board> BootedBoard() {
  // Each call boots a fresh board and hands ownership to the caller, so a test may keep the board
  // for as long as it reads registers from it.
  auto board = std::make_unique<sim::Board>();
  test::Prepare(*board, sim::DefaultBoardSetup());
  sim::BootRecords records;
  // EXPECT, not ASSERT, because the ASSERT macros return without a value and so compile only in
  // functions returning void. A failed boot marks the test as failed but the board is still
  // returned.
  EXPECT_EQ(sim::RunBoot(*board, records).outcome, sim::Outcome::kReturned);
  return board;
}

// What a command prints when fed `input` on standard input.
std::string Filter(const std::string& command, const std::vector<uint8_t>& input) {
  // The command gets its bytes from a real file through shell redirection, because a pipe from
  // popen runs in one direction only and is needed here for the output.
  const std::filesystem::path dir = test::TempDir("dumpfilter");
  const std::filesystem::path in = dir / "in.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command below opens it. A named stream still open at that point could leave
  // the command reading a truncated file.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()),
             static_cast<std::streamsize>(input.size()));
  std::string out;
  // The string goes through the shell, so `command` may carry options such as "xxd -g4", and the
  // tool itself must be installed where the test runs.
  FILE* pipe = popen((command + " < " + in.string()).c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // The number of bytes read is passed on to append, so output is taken by length and not cut at a
  // zero byte; a count of 0 ends the loop.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the command to end, so the directory with its input is removed only after it
  // has finished reading.
  pclose(pipe);
  std::filesystem::remove_all(dir);
  return out;
}

// What `busybox devmem ADDRESS 8` prints for each byte in turn.
std::string Devmem(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("0x{:02X}\n", b);
  return out;
}

// The dump files come from a separate tool process and the expected values from a second boot in
// this process with the same module in slot 1. The comparison therefore rests on two boots of one
// setup leaving identical registers.
TEST(RegisterDump, RunDumpsReadBackAsTheBoardsRegisters) {
  const std::filesystem::path dir = test::TempDir("dumpregs");
  const test::ToolRun run =
      test::RunTool("run --slot 1=" + std::string(MEMINIT_TEST_DATA) +
                    "/spd/samsung-sodimm.bin --dump-registers " + (dir / "dumps").string());
  // A failed run may have written no dump files, so the test stops here and shows the tool's own
  // error instead of failing later on a missing file.
  ASSERT_EQ(run.status, 0) << run.err;
  // The same boot here, for the registers it leaves.
  sim::BoardSetup setup =
      tools::SetupFromSlots({"1=" + std::string(MEMINIT_TEST_DATA) + "/spd/samsung-sodimm.bin"});
  sim::Board board;
  test::Prepare(board, setup);
  sim::BootRecords records;
  ASSERT_EQ(sim::RunBoot(board, records).outcome, sim::Outcome::kReturned);
  const tools::RegisterImage expected = tools::RegisterImageOf(board);

  // One image takes all four files: each load fills the part for its kind and must leave the parts
  // loaded before it alone, since they are compared only after the last load.
  tools::RegisterImage loaded;
  const struct {
    DumpKind kind;
    const char* file;
  } files[] = {{DumpKind::kHostBridge, tools::kHbDumpName},
               {DumpKind::kMcWindow, tools::kMcDumpName},
               {DumpKind::kD31f0, tools::kD31f0DumpName},
               {DumpKind::kCmos, tools::kCmosDumpName}};
  for (const auto& f : files) tools::LoadRegisterDump(f.kind, (dir / "dumps" / f.file), loaded);
  EXPECT_EQ(loaded.hb, expected.hb);
  EXPECT_EQ(loaded.mc, expected.mc);
  EXPECT_EQ(loaded.d31f0, expected.d31f0);
  EXPECT_EQ(loaded.cmos, expected.cmos);
  // The byte counts tell a full 4096-byte configuration space from a dump of only its first 256
  // bytes, which is also accepted.
  EXPECT_EQ(loaded.hbBytes, 4096u);
  EXPECT_EQ(loaded.d31f0Bytes, 4096u);
  EXPECT_TRUE(loaded.hasMc && loaded.hasCmos);
  std::filesystem::remove_all(dir);
}

// Each row feeds one set of register bytes through a printing tool and the parser, and must get
// the same bytes back. The raw forms skip the printing.
TEST(RegisterDump, EveryFormOfTheUsualToolsReadsTheSame) {
  const std::unique_ptr<sim::Board> board = BootedBoard();
  const tools::RegisterImage regs = tools::RegisterImageOf(*board);
  const std::vector<uint8_t> mc(regs.mc.begin(), regs.mc.end());
  const std::vector<uint8_t> hb(regs.hb.begin(), regs.hb.end());
  // The first 256 bytes of the same space, for the shorter lspci form. What is parsed from it must
  // report 256 valid bytes, not 4096.
  const std::vector<uint8_t> header(hb.begin(), hb.begin() + 256);
  std::vector<uint8_t> image(16);
  // The sixteen image bytes sit in two runs of CMOS indexes: i = 0 to 2 gives 0x85 to 0x87, and i
  // = 3 to 15 gives 0xA7 to 0xB3.
  for (int i = 0; i < 16; ++i) image[i] = regs.cmos[i < 3 ? 0x85 + i : 0xA7 + (i - 3)];
  // Sixteen zeros would say little about whether each byte reached its own index, so the boot must
  // have left something in the image.
  ASSERT_NE(image, std::vector<uint8_t>(16, 0));

  struct Case {
    const char* what;
    DumpKind kind;
    std::string text;  // empty: the raw bytes
    // Both the input of the raw rows and the expected result of every row.
    std::vector<uint8_t> bytes;
  };
  // Building the table already runs xxd and hexdump once for each row that uses them.
  const Case cases[] = {
      {"xxd", DumpKind::kMcWindow, Filter("xxd", mc), mc},
      {"xxd -a (repeated rows as '*')", DumpKind::kMcWindow, Filter("xxd -a", mc), mc},
      {"xxd -g1", DumpKind::kMcWindow, Filter("xxd -g1", mc), mc},
      {"xxd -g4", DumpKind::kMcWindow, Filter("xxd -g4", mc), mc},
      {"xxd -e (little-endian words)", DumpKind::kMcWindow, Filter("xxd -e", mc), mc},
      {"hexdump -C", DumpKind::kMcWindow, Filter("hexdump -C", mc), mc},
      {"raw window", DumpKind::kMcWindow, "", mc},
      {"busybox devmem, one 0xNN line a byte", DumpKind::kMcWindow, Devmem(mc), mc},
      {"lspci -xxxx", DumpKind::kHostBridge,
       tools::LspciDump("00:00.0 Host bridge: X", hb.data(), 4096), hb},
      {"lspci -xxx (256 bytes) with a domain", DumpKind::kHostBridge,
       tools::LspciDump("0000:00:00.0 Host bridge: X", header.data(), 256), header},
      {"xxd of the 16 CMOS image bytes", DumpKind::kCmos, Filter("xxd", image), image},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh image for each row, so nothing left by an earlier form can make a later one pass.
    tools::RegisterImage got;
    tools::ParseRegisterDump(c.kind, c.text.empty() ? c.bytes : Bytes(c.text), "f", got);
    switch (c.kind) {
      case DumpKind::kMcWindow:
        EXPECT_EQ(std::vector<uint8_t>(got.mc.begin(), got.mc.end()), c.bytes);
        break;
      case DumpKind::kHostBridge:
        // Only as many bytes as the dump held are compared, because the 256-byte form says nothing
        // about the rest of the 4096-byte array.
        EXPECT_EQ(std::vector<uint8_t>(got.hb.begin(), got.hb.begin() + c.bytes.size()), c.bytes);
        EXPECT_EQ(got.hbBytes, c.bytes.size());
        break;
      // Only the CMOS row arrives here. The whole array is compared, so a byte stored at a wrong
      // index fails just as a missing one does.
      default:
        // The image bytes land at their CMOS indexes, as the module reads them.
        EXPECT_EQ(got.cmos, regs.cmos);
        break;
    }
  }
}

// The word forms of od and hexdump print the machine's byte order, which the dump does not
// record: a register dump in them is refused with a hint, never decoded.
TEST(RegisterDump, WordsInTheMachinesByteOrderAreRefused) {
  const std::unique_ptr<sim::Board> board = BootedBoard();
  const tools::RegisterImage regs = tools::RegisterImageOf(*board);
  const std::vector<uint8_t> mc(regs.mc.begin(), regs.mc.end());
  for (const char* command :
       {"od -x", "od -tx2", "od -tx4", "od -An -x", "hexdump", "hexdump -x"}) {
    SCOPED_TRACE(command);
    tools::RegisterImage got;
    try {
      tools::ParseRegisterDump(DumpKind::kMcWindow, Bytes(Filter(command, mc)), "f", got);
      // Reached only when the parser returns normally, which for these forms means it guessed a
      // byte order.
      ADD_FAILURE() << "accepted";
    } catch (const tools::ToolError& e) {
      EXPECT_EQ(e.exitCode, tools::kExitDataError);
      const std::string message = e.what();
      // The refusal has to come at the first row, before any word is taken as data. "f" is the
      // file name passed to the parser above.
      EXPECT_EQ(message.substr(0, 4), "f:1:") << message;
      EXPECT_NE(message.find("byte order of the machine"), std::string::npos) << message;
      // The message must also name commands whose output is accepted, so that the user can make
      // the dump again.
      EXPECT_NE(message.find("`od -An -tx1`, `xxd` or `hexdump -C`"), std::string::npos);
    }
  }
}

// The expected messages are compared in full, so any change to their wording, counts or line
// numbers in the parser has to be made here too.
TEST(RegisterDump, WrongSizesAndUnreadableRowsAreRefusedWithFileAndLine) {
  // Makes n rows in xxd's layout, 16 zero bytes each, so the row count sets the size: 255 rows are
  // 4080 bytes, one row short of a window, and 257 rows are 4112, one row over.
  auto rows = [](size_t n) {
    std::string text;
    for (size_t r = 0; r < n; ++r) {
      text += fmt::format("{:08x}: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n",
                          16 * r);
    }
    return text;
  };
  std::string unreadable = "00:00.0 Host bridge: X\n";
  for (int r = 0; r < 16; ++r) {
    unreadable += fmt::format("{:02x}: 00 00 00 00 00 00 00 00 00 00 00 00 00 {} 00 00\n", 16 * r,
                              r == 2 ? "XX" : "00");
  }
  struct Case {
    const char* what;
    DumpKind kind;
    std::string text;
    std::string message;
  };
  // Text dumps are refused with file and line, while raw dumps have no lines and name the file
  // alone. The raw rows use zero bytes, which the parser must not take for text.
  const Case cases[] = {
      {"a window one row short", DumpKind::kMcWindow, rows(255),
       "f:255: only 4080 controller window bytes; a dump holds at least 4096"},
      {"a window of a configuration space's size", DumpKind::kMcWindow, rows(16),
       "f:16: only 256 controller window bytes; a dump holds at least 4096"},
      {"a configuration space between the two sizes", DumpKind::kHostBridge, rows(32),
       "f:32: 512 bytes; a configuration-space dump holds 256 or 4096 bytes"},
      {"more than a configuration space", DumpKind::kD31f0, rows(257),
       "f:257: more than 4096 bytes: not a configuration-space dump"},
      {"more than a window", DumpKind::kMcWindow, rows(257),
       "f:257: more than 4096 bytes: not a controller-window dump"},
      {"a raw window too short", DumpKind::kMcWindow, std::string(100, '\0'),
       "f: raw dump of 100 bytes; a controller-window dump holds 4096 bytes"},
      {"a raw configuration space too long", DumpKind::kHostBridge, std::string(5000, '\0'),
       "f: raw dump of 5000 bytes; a configuration-space dump holds 256 or 4096 bytes"},
      {"a raw CMOS dump too short", DumpKind::kCmos, std::string(8, '\0'),
       "f: raw dump of 8 bytes; a CMOS dump holds 16 or 256 bytes"},
      {"a CMOS dump of neither size", DumpKind::kCmos, rows(2),
       "f:2: 32 bytes; a CMOS dump holds the 16 image bytes or the 256-byte bank"},
      {"an unreadable entry", DumpKind::kHostBridge, unreadable,
       "f:4: byte 0x2d is unreadable (XX)"},
      {"prose", DumpKind::kMcWindow, "my registers\n", "f:1: 'my' is not a hex byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::RegisterImage got;
    try {
      tools::ParseRegisterDump(c.kind, Bytes(c.text), "f", got);
      ADD_FAILURE() << "accepted";
    } catch (const tools::ToolError& e) {
      EXPECT_EQ(e.exitCode, tools::kExitDataError);
      // The right side is a std::string, so this compares the characters of the message and not
      // two pointers.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
