// The firmware engine on small hand-assembled images: what the module must never do ends the run
// as a fault naming the address and the instruction, and the board sees each access whole.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/firmware_engine.h"
#include "sim/harness.h"
#include "sim/setup.h"

namespace {

constexpr uint32_t kBase = 0xFFFC0000;

sim::FirmwareImage ImageOf(std::vector<uint8_t> code) {
  sim::FirmwareImage image;
  image.bytes = std::move(code);
  image.base = kBase;
  image.entry = kBase;
  image.body = kBase;
  image.spdBlock = {false, -512};
  image.config = {false, -256};
  return image;
}

struct Ran {
  sim::Board board;
  sim::RunResult run;
};

void RunImage(const std::vector<uint8_t>& code, const std::vector<sim::PresetRegister>& presets,
              Ran& ran) {
  sim::FirmwareEngine engine(ImageOf(code));
  ran.board.ApplyPresets(presets);
  sim::BootRecords records;
  ran.run = engine.Boot(ran.board, records);
}

TEST(FirmwareEngineFaults, EachForbiddenActEndsAsAFault) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    const char* what;
    uint32_t address;
    uint32_t eip;
    uint64_t instructions;  // those that began, the faulting one among them
    uint32_t stackBytes;
  };
  const Case cases[] = {
      {"store into the image",  // mov %eax, 0xfffc0000
       {0xA3, 0x00, 0x00, 0xFC, 0xFF, 0xC3},
       "write into the image",
       kBase,
       kBase,
       1,
       4},
      {"jump into DRAM",  // mov $0x2000, %eax; jmp *%eax
       {0xB8, 0x00, 0x20, 0x00, 0x00, 0xFF, 0xE0},
       "fetch outside the image",
       0x2000,
       0x2000,
       2,
       4},
      {"running off the image's end",  // jmp to the next byte, the page's zero padding
       {0xEB, 0x00},
       "fetch outside the image",
       kBase + 2,
       kBase + 2,
       2,
       4},
      {"read where nothing decodes",  // mov 0xf8000000, %eax
       {0xA1, 0x00, 0x00, 0x00, 0xF8, 0xC3},
       "read of an unmapped address",
       0xF8000000,
       kBase,
       1,
       4},
      {"x87 instruction",  // fninit
       {0xDB, 0xE3, 0xC3},
       "x87, MMX or SSE instruction",
       kBase,
       kBase,
       1,
       4},
      {"SSE instruction after an integer one",  // nop; xorps %xmm0, %xmm0
       {0x90, 0x0F, 0x57, 0xC0, 0xC3},
       "x87, MMX or SSE instruction",
       kBase + 1,
       kBase + 1,
       2,
       4},
      {"EBX not kept for the caller",  // xor %ebx, %ebx; ret
       {0x31, 0xDB, 0xC3},
       "returned without keeping EBX",
       sim::kReturnAddress,
       sim::kReturnAddress,
       2,
       4},
      {"stack pointer not restored",  // pop %ecx; push %eax; push %ecx; ret
       {0x59, 0x50, 0x51, 0xC3},
       "returned with the stack pointer moved",
       sim::kReturnAddress,
       sim::kReturnAddress,
       4,
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ran ran;
    RunImage(c.code, {}, ran);
    ASSERT_EQ(ran.run.outcome, sim::Outcome::kFault) << ran.run.detail;
    ASSERT_TRUE(ran.run.fault.has_value());
    EXPECT_EQ(ran.run.fault->what, c.what);
    EXPECT_EQ(ran.run.fault->address, c.address);
    EXPECT_EQ(ran.run.fault->eip, c.eip);
    ASSERT_TRUE(ran.run.firmware.has_value());
    EXPECT_EQ(ran.run.firmware->instructions, c.instructions);
    EXPECT_EQ(ran.run.firmware->stackBytes, c.stackBytes);
    ASSERT_FALSE(ran.board.trace.events.empty());  // the trace ends with what happened
    EXPECT_EQ(ran.board.trace.events.back(), "fault: " + ran.run.detail);
  }
}

// Unaligned 32- and 16-bit accesses to the controller's registers reach the board as one access
// each, at the instruction's width; a port write and the halt go as on the host.
TEST(FirmwareEngineFaults, BoardSeesEachAccessWholeAndOnce) {
  const std::vector<uint8_t> code = {
      0xBB, 0x50, 0x42, 0xD1, 0xFE,  // mov $0xfed14250, %ebx
      0x8B, 0x43, 0x02,              // mov 2(%ebx), %eax   (MC+0x252)
      0x89, 0x43, 0x06,              // mov %eax, 6(%ebx)   (MC+0x256)
      0x66, 0x8B, 0x4B, 0x0F,        // mov 0xf(%ebx), %cx  (MC+0x25F)
      0x66, 0xBA, 0x80, 0x00,        // mov $0x80, %dx
      0xB0, 0x12,                    // mov $0x12, %al
      0xEE,                          // out %al, %dx
      0xFA, 0xF4,                    // cli; hlt
  };
  Ran ran;
  RunImage(code, {sim::ControllerWindowPreset(), {sim::Space::kMem, MC(0x252), 4, 0x11223344}},
           ran);
  EXPECT_EQ(ran.run.outcome, sim::Outcome::kStopped) << ran.run.detail;
  std::ostringstream trace;
  sim::WriteTrace(trace, ran.board.trace);
  EXPECT_EQ(trace.str(),
            "mem r32 0xfed14252 0x11223344  # MC+0x252\n"
            "mem w32 0xfed14256 0x11223344  # MC+0x256\n"
            "mem r16 0xfed1425f 0x0000  # MC+0x25F\n"
            "io w8 0x0080 0x12  # POST\n"
            "# halt: stopped (port 0x80 shows 0x12)\n");
  ASSERT_TRUE(ran.run.firmware.has_value());
  EXPECT_EQ(ran.run.firmware->instructions, 9u);
  EXPECT_EQ(ran.run.firmware->stackBytes, 4u);  // the return address alone
}

// Every address the board answers reaches it, also where no register sits: a PCI function no
// region holds (inside the configuration window) and the rest of the status byte's page read as
// the board's unmapped answer, with its warning. Past the windows nothing decodes: a fault.
TEST(FirmwareEngineFaults, BoardAnswersItsWholeWindowsAndNothingElse) {
  const std::vector<uint8_t> reached = {
      0xA1, 0x00, 0x10, 0x00, 0xE0,  // mov 0xe0001000, %eax  (bus 0 device 0 function 1)
      0xA1, 0xFC, 0xFF, 0xFF, 0xEF,  // mov 0xeffffffc, %eax  (the window's last function)
      0xA1, 0x04, 0x00, 0xD4, 0xFE,  // mov 0xfed40004, %eax  (past the status byte)
      0xFA, 0xF4,                    // cli; hlt
  };
  Ran ran;
  RunImage(reached, {}, ran);
  EXPECT_EQ(ran.run.outcome, sim::Outcome::kStopped) << ran.run.detail;
  std::ostringstream trace;
  sim::WriteTrace(trace, ran.board.trace);
  EXPECT_EQ(trace.str(),
            "# warning: read of unmapped address 0xe0001000\n"
            "mem r32 0xe0001000 0xffffffff\n"
            "# warning: read of unmapped address 0xeffffffc\n"
            "mem r32 0xeffffffc 0xffffffff\n"
            "# warning: read of unmapped address 0xfed40004\n"
            "mem r32 0xfed40004 0xffffffff\n"
            "# halt: stopped (port 0x80 shows 0x00)\n");
  for (const uint32_t outside : {0xF0000000u, kMcBase + 0x1000, kStatusByteAddress + 0x1000}) {
    SCOPED_TRACE(testing::Message() << std::hex << outside);
    Ran past;
    RunImage({0xA1, static_cast<uint8_t>(outside), static_cast<uint8_t>(outside >> 8),
              static_cast<uint8_t>(outside >> 16), static_cast<uint8_t>(outside >> 24), 0xF4},
             {}, past);
    EXPECT_EQ(past.run.outcome, sim::Outcome::kFault) << past.run.detail;
    ASSERT_TRUE(past.run.fault.has_value());
    EXPECT_EQ(past.run.fault->address, outside);
  }
}

// The engine counts most blocks of translated code whole; a run that ends part-way through one
// still counts exactly the instructions that began, and the deepest stack is the lowest stack
// pointer before any of them, whether or not the code stores there.
TEST(FirmwareEngineFaults, RunsCountEveryInstructionThatBeganAndTheDeepestStack) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    std::vector<sim::PresetRegister> presets;
    sim::Outcome outcome;
    uint64_t instructions;
    uint32_t stackBytes;  // the return address and what the code took below it
  };
  const std::vector<sim::PresetRegister> window = {sim::ControllerWindowPreset()};
  const Case cases[] = {
      {"halt after pushes",  // push %eax; push %eax; nop; hlt
       {0x50, 0x50, 0x90, 0xF4},
       {},
       sim::Outcome::kStopped,
       4,
       12},
      {"reset part-way through a block, after another port write",
       {
           0x66, 0xBA, 0x80, 0x00,  // mov $0x80, %dx
           0xB0, 0x01,              // mov $1, %al
           0xEE,                    // out %al, %dx
           0x50,                    // push %eax
           0xB0, 0x0E,              // mov $0xe, %al
           0x66, 0xBA, 0xF9, 0x0C,  // mov $0xcf9, %dx
           0xEE,                    // out %al, %dx: a full reset ends the run here
           0x50, 0x50, 0x50,        // push %eax x3: never run
           0xF4,                    // hlt
       },
       {},
       sim::Outcome::kReset,
       7,
       8},
      {"read where nothing decodes, part-way through a block",
       {0x50, 0x50, 0xA1, 0x00, 0x00, 0x00, 0xF8, 0x50, 0xC3},  // push x2; mov 0xf8000000, %eax
       {},
       sim::Outcome::kFault,
       3,
       12},
      {"divide error part-way through a block",  // xor %ecx, %ecx; push %eax; div %ecx; push
       {0x31, 0xC9, 0x50, 0xF7, 0xF1, 0x50, 0xF4},
       {},
       sim::Outcome::kFault,
       3,
       8},
      {"a poll that can never end, in a loop of four instructions",
       {
           0xBB, 0x00, 0x41, 0xD1, 0xFE,  // mov $0xfed14100, %ebx
           0x90,                          // loop: nop
           0x8B, 0x03,                    // mov (%ebx), %eax   (MC+0x100, the same value each time)
           0x90,                          // nop
           0xEB, 0xFA,                    // jmp loop
       },
       window,
       sim::Outcome::kHang,
       1 + 4 * (sim::Board::kPollLimit - 1) + 2,
       4},
      {"a counted loop",  // mov $100, %ecx; loop: dec %ecx; jnz loop; hlt
       {0xB9, 0x64, 0x00, 0x00, 0x00, 0x49, 0x75, 0xFD, 0xF4},
       {},
       sim::Outcome::kStopped,
       1 + 2 * 100 + 1,
       4},
      {"a block entered part-way through another the engine follows one by one",
       {
           0x31, 0xC9,        // xor %ecx, %ecx
           0x89, 0xE5,        // mov %esp, %ebp
           0x89, 0xEC,        // again: mov %ebp, %esp
           0x41,              // inc %ecx
           0x83, 0xF9, 0x02,  // cmp $2, %ecx
           0x74, 0x02,        // je done
           0xEB, 0xF6,        // jmp again
           0xF4,              // done: hlt
       },
       {},
       sim::Outcome::kStopped,
       7 + 4 + 1,
       4},
      {"a call",  // call f; hlt; f: push %eax; pop %eax; ret
       {0xE8, 0x01, 0x00, 0x00, 0x00, 0xF4, 0x50, 0x58, 0xC3},
       {},
       sim::Outcome::kStopped,
       5,
       12},
      {"a frame taken and given back without a store in it",  // sub $0x200, %esp; add; ret
       {0x81, 0xEC, 0x00, 0x02, 0x00, 0x00, 0x81, 0xC4, 0x00, 0x02, 0x00, 0x00, 0xC3},
       {},
       sim::Outcome::kReturned,
       3,
       4 + 0x200},
      {"a stack pointer set from another register",
       {
           0x89, 0xE5,                    // mov %esp, %ebp
           0x81, 0xED, 0x04, 0x01, 0, 0,  // sub $0x104, %ebp
           0x89, 0xEC,                    // mov %ebp, %esp
           0x50,                          // push %eax
           0x83, 0xE4, 0xF0,              // and $-16, %esp
           0xF4,                          // hlt
       },
       {},
       sim::Outcome::kStopped,
       6,
       // The return address, 0x104 bytes below it, the push, then down to a multiple of 16 (12
       // bytes lower from there).
       4 + 0x104 + 4 + 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ran ran;
    RunImage(c.code, c.presets, ran);
    EXPECT_EQ(ran.run.outcome, c.outcome) << ran.run.detail;
    ASSERT_TRUE(ran.run.firmware.has_value());
    EXPECT_EQ(ran.run.firmware->instructions, c.instructions);
    EXPECT_EQ(ran.run.firmware->stackBytes, c.stackBytes);
  }
}

// The SPD image block lives in a stage's frame, whose stack the entry reuses once the stage has
// returned: the records show the block as the stage left it, whether it returned (the entry then
// overwrites the same stack) or stopped inside; a block placed outside the stack is a fault.
TEST(FirmwareEngineFaults, SpdBlockIsTakenFromTheStagesFrame) {
  // entry: call the stage; sub $200,%esp; movb $0,2(%esp) (over the block's first SPD byte);
  // add $200,%esp; ret. stage: sub $200,%esp; movb $0x5a,2(%esp); then its ending.
  const std::vector<uint8_t> entry = {
      0xE8, 0x12, 0x00, 0x00, 0x00,        // call stage (entry + 23)
      0x81, 0xEC, 0xC8, 0x00, 0x00, 0x00,  // return site (entry + 5)
      0xC6, 0x44, 0x24, 0x02, 0x00,        //
      0x81, 0xC4, 0xC8, 0x00, 0x00, 0x00,  //
      0xC3,                                //
      0x81, 0xEC, 0xC8, 0x00, 0x00, 0x00,  // stage (entry + 23)
      0xC6, 0x44, 0x24, 0x02, 0x5A,        // stage body (entry + 29)
  };
  const std::vector<uint8_t> returns = {0x81, 0xC4, 0xC8, 0x00, 0x00, 0x00, 0xC3};
  const std::vector<uint8_t> halts = {0xFA, 0xF4};
  struct Case {
    const char* name;
    std::vector<uint8_t> ending;
    int32_t blockOffset;
    sim::Outcome outcome;
    uint8_t firstSpdByte;
  };
  const Case cases[] = {
      {"the stage returns", returns, 0, sim::Outcome::kReturned, 0x5A},
      {"the stage halts", halts, 0, sim::Outcome::kStopped, 0x5A},
      {"the block lies below the stack page", returns, -4096, sim::Outcome::kFault, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> code = entry;
    code.insert(code.end(), c.ending.begin(), c.ending.end());
    sim::FirmwareImage image = ImageOf(code);
    image.spdStageBody = kBase + 29;
    image.spdStageReturn = kBase + 5;
    image.spdBlock = {false, c.blockOffset};
    sim::FirmwareEngine engine(image);
    sim::Board board;
    sim::BootRecords records;
    const sim::RunResult run = engine.Boot(board, records);
    EXPECT_EQ(run.outcome, c.outcome) << run.detail;
    EXPECT_EQ(records.spdBlock.slot[0].spd[0], c.firstSpdByte);
    if (c.outcome == sim::Outcome::kFault) {
      ASSERT_TRUE(run.fault.has_value());
      EXPECT_EQ(run.fault->what, "the discovery stage's SPD block lies outside its frame");
      EXPECT_EQ(run.fault->address, kBase + 29);
    }
  }
}

TEST(FirmwareEngineFaults, FloatingPointInstructionsAreToldFromIntegerOnes) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool floating;
  };
  const Case cases[] = {
      {{0xDB, 0xE3}, true},              // fninit
      {{0x9B}, true},                    // fwait
      {{0xD9, 0x45, 0x08}, true},        // flds 8(%ebp)
      {{0x66, 0x0F, 0x6F, 0xC1}, true},  // movdqa %xmm1, %xmm0
      {{0x0F, 0x28, 0xC1}, true},        // movaps %xmm1, %xmm0
      {{0x0F, 0x77}, true},              // emms
      {{0x0F, 0xAE, 0x10}, true},        // ldmxcsr (%eax)
      {{0xC5, 0xF8, 0x57, 0xC0}, true},  // vxorps
      {{0x0F, 0x1F, 0x00}, false},       // nopl (%eax)
      {{0x0F, 0xB6, 0xC0}, false},       // movzbl %al, %eax
      {{0x0F, 0xAF, 0xC1}, false},       // imul %ecx, %eax
      {{0xC4, 0x06}, false},             // les (%esi), %eax
      {{0x66, 0x89, 0xC8}, false},       // mov %cx, %ax
      {{0xF3, 0xA5}, false},             // rep movsl
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim::IsFloatingPointInstruction(c.bytes.data(), c.bytes.size()), c.floating)
        << std::hex << int(c.bytes[0]) << " " << (c.bytes.size() > 1 ? int(c.bytes[1]) : 0);
  }
}

}  // namespace
