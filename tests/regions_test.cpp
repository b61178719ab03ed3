// The region table: every address decodes to one region, and the register notation names and
// reads it back the same way the trace, the presets and the tools use it.
#include <gtest/gtest.h>

#include <string>

#include "platform/registers.h"
#include "sim/regions.h"

namespace {

// Checks the naming in both directions: RegisterName must give exactly the listed text, and
// ParseRegisterName must turn that text back into the same space and address. The addresses sit on
// both sides of a region's limit, so an off-by-one in a bound shows up: MC(0xFFF) is named and
// MC(0x1000) is not. Digit counts matter too, since HB pads to two digits at 0x00 but prints three
// at 0xFFF.
TEST(Regions, NamesAndParsesTheNotationAtTheEdgesOfEveryRegion) {
  struct Case {
    sim::Space space;
    uint32_t address;
    const char* name;  // what the trace shows ("" for none)
  };
  // clang-format off
  const Case cases[] = {
      {sim::Space::kMem,  MC(0x000),            "MC+0x000"},
      {sim::Space::kMem,  MC(0xF14),            "MC+0xF14"},
      {sim::Space::kMem,  MC(0xFFF),            "MC+0xFFF"},
      {sim::Space::kMem,  MC(0x1000),           ""},          // the page after the window
      {sim::Space::kMem,  kMcBase - 1,          ""},
      {sim::Space::kMem,  kStatusByteAddress,   "STATUS"},
      {sim::Space::kMem,  kStatusByteAddress + 1, ""},
      {sim::Space::kMem,  HB(0x00),             "HB+0x00"},
      {sim::Space::kMem,  HB(0xFFF),            "HB+0xFFF"},
      {sim::Space::kMem,  HB(0x1000),           ""},          // bus 0 device 0 function 1
      {sim::Space::kMem,  D31F0(0xA2),          "D31F0+0xA2"},
      {sim::Space::kMem,  D31F3(0x40),          "D31F3+0x40"},
      {sim::Space::kMem,  D31F3(0x1000),        ""},
      {sim::Space::kMem,  kPciConfigBase - 1,   ""},          // DRAM
      {sim::Space::kMem,  0x00000000,           ""},
      {sim::Space::kCmos, 0x85,                 "CMOS+0x85"},
      {sim::Space::kCmos, 0xFF,                 "CMOS+0xFF"},
      {sim::Space::kIo,   kPortSmbStatus,       ""},          // ports go by number alone
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    EXPECT_EQ(sim::RegisterName(c.space, c.address), c.name);
    const std::string name = c.name;
    // An unnamed address has no text to parse, and STATUS carries no offset, so these cases end
    // after the name check.
    if (name.empty() || name == "STATUS") continue;
    const auto parsed = sim::ParseRegisterName(name);
    // The optional is dereferenced below, so a failed parse must leave the test here; the cases
    // after it are then not run.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->space, c.space);
    EXPECT_EQ(parsed->address, c.address);
  }
}

// Covers what the parser takes beyond the names the trace prints: lower-case regions, a 0X prefix,
// and the IO and MEM forms. The refused texts are one past a limit or malformed. MEM+0x100000000
// needs 33 bits, so it must be rejected rather than wrap to address 0.
TEST(Regions, ParsesOnlyOffsetsInsideTheRegionAndTheFormsItNames) {
  struct Case {
    const char* text;
    bool parses;
    // For a text that must not parse, the space and address are fillers that are not compared.
    sim::Space space;
    uint32_t address;
  };
  // clang-format off
  const Case cases[] = {
      {"mc+0xc00",        true,  sim::Space::kMem,  MC(0xC00)},
      {"d31f0+0XA2",      true,  sim::Space::kMem,  D31F0(0xA2)},
      {"IO+0xFFFF",       true,  sim::Space::kIo,   0xFFFF},
      {"MEM+0xFED40000",  true,  sim::Space::kMem,  kStatusByteAddress},
      {"MEM+0xFFFFFFFF",  true,  sim::Space::kMem,  0xFFFFFFFF},
      {"CMOS+0xFF",       true,  sim::Space::kCmos, 0xFF},
      {"MC+0x1000",       false, sim::Space::kMem,  0},
      {"CMOS+0x100",      false, sim::Space::kCmos, 0},
      {"IO+0x10000",      false, sim::Space::kIo,   0},
      {"MEM+0x100000000", false, sim::Space::kMem,  0},
      {"STATUS+0x0",      false, sim::Space::kMem,  0},  // named by its name alone
      {"DRAM+0x0",        false, sim::Space::kMem,  0},
      {"MC+0x",           false, sim::Space::kMem,  0},
      {"MC+12",           false, sim::Space::kMem,  0},
      {"MC+0x12g",        false, sim::Space::kMem,  0},
      {"MC0x12",          false, sim::Space::kMem,  0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = sim::ParseRegisterName(c.text);
    ASSERT_EQ(parsed.has_value(), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(parsed->space, c.space);
    EXPECT_EQ(parsed->address, c.address);
  }
  // The text is compared whole, so a change to the accepted forms or their digit counts has to be
  // made here as well.
  EXPECT_EQ(sim::RegisterNotationForms(),
            "MC+0xNNN, HB+0xNN, D31F0+0xNN, D31F3+0xNN, CMOS+0xNN, IO+0xNNNN or MEM+0xNNNNNNNN");
}

}  // namespace
