// The --state file: what the board keeps (the catalogue's kept registers) goes into it and comes
// back, and files written before the kept state was taken from the catalogue still load and are
// written again byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/registers.h"
#include "sim/board.h"
#include "tools/formats/state_file.h"

namespace {

std::string Fixture(const std::string& name) {
  const std::string path = std::string(MEMINIT_TEST_DATA) + "/state/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written by the tool before: a warm reset's state (the controller window with it) whose block of
// device 31 bytes was given a different value in every byte, and a cold one.
TEST(StateFile, EarlierFilesLoadIntoTheRegistersTheyNameAndAreWrittenTheSame) {
  struct Kept {
    RegSpace space;
    uint32_t offset;
    uint32_t value;
  };
  struct Case {
    const char* file;
    bool warm;
    std::vector<Kept> kept;
  };
  const Case cases[] = {
      {"warm-reset-v1.state",
       true,
       {{RegSpace::kMc, 0xF14, 0x103},
        {RegSpace::kMc, 0xA0C, 7},
        {RegSpace::kMc, 0xA0D, 7},
        {RegSpace::kMc, 0xC20, 1},
        {RegSpace::kD31F0, 0xA0, 0x1100},
        {RegSpace::kD31F0, 0xA2, 0x22},
        {RegSpace::kD31F0, 0xA3, 0x33},
        {RegSpace::kD31F0, 0xA4, 0x77665544},
        {RegSpace::kD31F0, 0xA8, 0xBBAA9988},
        {RegSpace::kD31F0, 0xAC, 0xFFEEDDCC}}},
      {"after-interrupted-boot-v1.state",
       false,
       {{RegSpace::kMc, 0xF14, 0},
        {RegSpace::kD31F0, 0xA4, 0x08},
        {RegSpace::kD31F0, 0xAC, 0x100000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = Fixture(c.file);
    const sim::KeptState state = tools::ParseState(text, c.file);
    EXPECT_EQ(state.warm, c.warm);
    sim::Board board;
    board.LoadKept(state);
    for (const Kept& k : c.kept) {
      SCOPED_TRACE(testing::Message() << std::hex << k.offset);
      EXPECT_EQ(state.Value(k.space, k.offset), k.value);
      const CatalogueRegister* reg = sim::kKeptRegisters[sim::KeptIndexOf(k.space, k.offset)].reg;
      EXPECT_EQ(board.Peek(sim::Space::kMem, AddressOf(k.space, k.offset), reg->width), k.value);
    }
    EXPECT_EQ(tools::SerializeState(state), text);
  }
}

// Every kept register of the catalogue is in the file: a value in each comes back.
TEST(StateFile, EveryKeptRegisterGoesIntoTheFileAndComesBack) {
  sim::KeptState state;
  for (size_t i = 0; i < sim::kKeptRegisterCount; ++i) {
    const uint32_t pattern = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
    state.registers[i] = pattern & sim::detail::WidthMask(sim::kKeptRegisters[i].reg->width);
  }
  state.cmos[0x85] = 0x5A;
  const sim::KeptState back = tools::ParseState(tools::SerializeState(state), "state");
  EXPECT_EQ(back.registers, state.registers);
  EXPECT_EQ(back.cmos, state.cmos);
  EXPECT_FALSE(back.warm);
}

}  // namespace
