#include "sim/firmware_engine.h"

#include <capstone/capstone.h>
#include <fmt/format.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "platform/platform.h"

namespace sim {

namespace {

constexpr uint32_t kPage = 0x1000;

// What the board answers (regions.h), each window served by the engine as a whole (no host
// memory behind it).
constexpr uint64_t kBoardHookEnd = kBoardWindows.back().end - 1;

// A boot that runs this long without halting, returning or ending on the board is stuck in a
// loop that touches nothing (a default boot runs some 40 thousand instructions).
constexpr uint64_t kInstructionLimit = 100'000'000;

// What the caller leaves in the registers the entry must keep (the i386 convention: EBX, ESI,
// EDI and EBP belong to the caller) and in the others.
struct CallerRegister {
  int id;
  const char* name;
  uint32_t value;
  bool kept;
};
constexpr CallerRegister kCallerRegisters[] = {
    {UC_X86_REG_EAX, "EAX", 0xA5A5A5A5, false}, {UC_X86_REG_ECX, "ECX", 0xC5C5C5C5, false},
    {UC_X86_REG_EDX, "EDX", 0xD5D5D5D5, false}, {UC_X86_REG_EBX, "EBX", 0xB5B5B5B5, true},
    {UC_X86_REG_ESI, "ESI", 0x51515151, true},  {UC_X86_REG_EDI, "EDI", 0xD1D1D1D1, true},
    {UC_X86_REG_EBP, "EBP", 0xBEBEBEBE, true},
};

uint32_t Register(uc_engine* uc, int id) {
  uint32_t value = 0;
  uc_reg_read(uc, id, &value);
  return value;
}

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(fmt::format("{}: {}", what, uc_strerror(err)));
}

std::string ExceptionName(uint32_t vector) {
  switch (vector) {
    case 0:
      return "divide error";
    case 3:
      return "breakpoint";
    case 6:
      return "invalid opcode";
    case 7:
      return "FPU instruction";
    case 13:
      return "general protection";
    default:
      return fmt::format("processor exception {}", vector);
  }
}

// What an instruction does to ESP, when that follows from the instruction alone: the change, in
// bytes. None for everything whose new ESP depends on another register or on memory (leave,
// mov %ebp, %esp, and $-16, %esp, pop %esp...): a block holding one is followed instruction by
// instruction.
std::optional<int32_t> StackEffect(csh capstone, const cs_insn& insn) {
  cs_regs read, written;
  uint8_t readCount = 0, writtenCount = 0;
  if (cs_regs_access(capstone, &insn, read, &readCount, written, &writtenCount) != CS_ERR_OK)
    return std::nullopt;
  if (std::none_of(written, written + writtenCount,
                   [](uint16_t r) { return r == X86_REG_ESP || r == X86_REG_SP; }))
    return 0;
  const cs_x86& x86 = insn.detail->x86;
  const int32_t slot = x86.prefix[2] == 0x66 ? 2 : 4;  // operand-size prefix: 16-bit pushes
  const auto espOperand = [&](int i) {
    return x86.op_count > i && x86.operands[i].type == X86_OP_REG &&
           x86.operands[i].reg == X86_REG_ESP;
  };
  const auto immediate = [&](int i) -> std::optional<int64_t> {
    if (x86.op_count > i && x86.operands[i].type == X86_OP_IMM) return x86.operands[i].imm;
    return std::nullopt;
  };
  switch (insn.id) {
    case X86_INS_PUSH:
    case X86_INS_PUSHF:
    case X86_INS_PUSHFD:
      return -slot;
    case X86_INS_PUSHAW:
    case X86_INS_PUSHAL:
      return -8 * slot;
    case X86_INS_POP:
      if (espOperand(0)) return std::nullopt;
      return slot;
    case X86_INS_POPF:
    case X86_INS_POPFD:
      return slot;
    case X86_INS_POPAW:
    case X86_INS_POPAL:
      return 8 * slot;
    case X86_INS_CALL:
      return -slot;
    case X86_INS_RET: {
      const std::optional<int64_t> released = immediate(0);
      return slot + static_cast<int32_t>(released.value_or(0));
    }
    case X86_INS_ADD:
    case X86_INS_SUB: {
      const std::optional<int64_t> amount = immediate(1);
      if (x86.op_count != 2 || !espOperand(0) || !amount) return std::nullopt;
      return static_cast<int32_t>(insn.id == X86_INS_ADD ? *amount : -*amount);
    }
    case X86_INS_LEA: {
      if (x86.op_count != 2 || !espOperand(0) || x86.operands[1].type != X86_OP_MEM)
        return std::nullopt;
      const x86_op_mem& m = x86.operands[1].mem;
      if (m.base != X86_REG_ESP || m.index != X86_REG_INVALID) return std::nullopt;
      return static_cast<int32_t>(m.disp);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

bool IsFloatingPointInstruction(const uint8_t* code, size_t length) {
  size_t i = 0;
  // Legacy prefixes (operand and address size, repeat, lock, segment) come before the opcode.
  while (i < length && i < 4) {
    const uint8_t b = code[i];
    if (b != 0x66 && b != 0x67 && b != 0xF2 && b != 0xF3 && b != 0xF0 && b != 0x26 && b != 0x2E &&
        b != 0x36 && b != 0x3E && b != 0x64 && b != 0x65)
      break;
    ++i;
  }
  if (i >= length) return false;
  const uint8_t op = code[i];
  if (op >= 0xD8 && op <= 0xDF) return true;  // x87 escape opcodes
  if (op == 0x9B) return true;                // fwait
  // VEX prefixes: in 32-bit code C4/C5 are LES/LDS unless the next byte's mod field is 11.
  if ((op == 0xC4 || op == 0xC5) && i + 1 < length && (code[i + 1] & 0xC0) == 0xC0) return true;
  if (op != 0x0F || i + 1 >= length) return false;
  const uint8_t b = code[i + 1];
  return b == 0x0F ||                 // 3DNow!
         (b >= 0x10 && b <= 0x18) ||  // SSE moves, prefetch hints
         (b >= 0x28 && b <= 0x2F) ||  // SSE moves, conversions, compares
         b == 0x38 || b == 0x3A ||    // SSSE3 and later
         (b >= 0x50 && b <= 0x7F) ||  // SSE arithmetic, MMX, EMMS
         b == 0xAE ||                 // FXSAVE, LDMXCSR and the other state instructions
         (b >= 0xC2 && b <= 0xC6) ||  // compares, MOVNTI, PINSRW, PEXTRW, SHUFPS
         (b >= 0xD0 && b <= 0xFE);    // MMX and SSE2 integer
}

FirmwareImage FirmwareImage::Load(const std::string& imagePath) {
  FirmwareImage image;
  std::ifstream bin(imagePath, std::ios::binary);
  if (!bin) throw std::runtime_error(fmt::format("{}: cannot be read", imagePath));
  image.bytes.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());

  std::string layoutPath = imagePath;
  if (layoutPath.size() > 4 && layoutPath.ends_with(".bin"))
    layoutPath.resize(layoutPath.size() - 4);
  layoutPath += ".layout";
  std::ifstream layout(layoutPath);
  if (!layout) throw std::runtime_error(fmt::format("{}: cannot be read", layoutPath));
  std::string line;
  int64_t size = -1, spdBytes = -1, configBytes = -1;
  bool haveBase = false, haveEntry = false, haveBody = false, haveSpd = false, haveConfig = false,
       haveStageBody = false, haveStageReturn = false;
  auto refuse = [&](const std::string& why) {
    return std::runtime_error(fmt::format("{}: {}", layoutPath, why));
  };
  auto place = [&](std::istringstream& fields) {
    std::string reg, offset;
    fields >> reg >> offset;
    if (reg != "esp" && reg != "ebp") throw refuse("a record is placed from neither ESP nor EBP");
    return Place{reg == "ebp", static_cast<int32_t>(std::strtol(offset.c_str(), nullptr, 0))};
  };
  while (std::getline(layout, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "spd_block") {
      image.spdBlock = place(fields);
      haveSpd = true;
      continue;
    }
    if (key == "config") {
      image.config = place(fields);
      haveConfig = true;
      continue;
    }
    std::string value;
    fields >> value;
    const int64_t number = std::strtoll(value.c_str(), nullptr, 0);
    if (key == "base") {
      image.base = static_cast<uint32_t>(number);
      haveBase = true;
    } else if (key == "entry") {
      image.entry = static_cast<uint32_t>(number);
      haveEntry = true;
    } else if (key == "body") {
      image.body = static_cast<uint32_t>(number);
      haveBody = true;
    } else if (key == "spd_stage_body") {
      image.spdStageBody = static_cast<uint32_t>(number);
      haveStageBody = true;
    } else if (key == "spd_stage_return") {
      image.spdStageReturn = static_cast<uint32_t>(number);
      haveStageReturn = true;
    } else if (key == "size") {
      size = number;
    } else if (key == "spd_block_bytes") {
      spdBytes = number;
    } else if (key == "config_bytes") {
      configBytes = number;
    }
  }
  if (!haveBase || !haveEntry || !haveBody || !haveSpd || !haveConfig || !haveStageBody ||
      !haveStageReturn)
    throw refuse("a key is missing");
  if (size != static_cast<int64_t>(image.bytes.size()))
    throw refuse(fmt::format("the image has {} bytes, not {}", image.bytes.size(), size));
  const auto inside = [&](uint32_t address) {
    return address >= image.base && address - image.base < image.bytes.size();
  };
  if (image.base % kPage != 0 || !inside(image.entry) || !inside(image.body))
    throw refuse("the entry point lies outside the image");
  if (!inside(image.spdStageBody) || !inside(image.spdStageReturn))
    throw refuse("the discovery stage lies outside the image");
  if (spdBytes != static_cast<int64_t>(sizeof(SpdImageBlock)) ||
      configBytes != static_cast<int64_t>(sizeof(DramConfig)))
    throw refuse("the image's records are not the size of this build's");
  return image;
}

namespace {

// The installed image: in the data folder beside the running binary's (BIN/../share/meminit for
// an install under one prefix), when it is there.
std::string InstalledImage() {
  std::array<char, 4096> self{};
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return "";
  std::string path(self.data(), static_cast<size_t>(n));
  path.resize(path.rfind('/') + 1);
  path += MEMINIT_DATA_FROM_BIN "/meminit_image.bin";
  // As a plain path (PREFIX/share/meminit/...), for the messages that name it.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "";
  path = resolved;
  std::free(resolved);
  return path;
}

}  // namespace

const FirmwareImage& BuiltFirmwareImage() {
  static const FirmwareImage image = [] {
    // The file the user names; else the one installed with this binary; else the one the build
    // that made this binary left.
    const char* path = std::getenv("MEMINIT_FIRMWARE_IMAGE");
    if (path != nullptr && *path != '\0') return FirmwareImage::Load(path);
    const std::string installed = InstalledImage();
    return FirmwareImage::Load(installed.empty() ? MEMINIT_BUILT_FIRMWARE_IMAGE : installed);
  }();
  return image;
}

struct FirmwareEngine::State {
  FirmwareImage image;
  uc_engine* uc = nullptr;
  csh capstone = 0;
  cs_insn* decoded = nullptr;  // Capstone's buffer for one instruction
  uint32_t imageEnd = 0;       // one past the mapped image
  // The bytes of the processor's read-write page.
  alignas(16) std::array<uint8_t, kCacheAsRamSize> ram{};
  // The board's last read, whose value the board's ranges hand to the processor.
  uint64_t readAddress = 0;
  uint32_t readValue = 0;
  int readWidth = 0;
  // Where each board range starts, for its callbacks.
  struct Window {
    State* state;
    uint64_t base;
  };
  std::array<Window, kBoardWindowCount> windows{};

  // A translated block of the image, scanned once when the processor first runs it. Most blocks
  // are counted whole by the block hook: their instructions, the stack pointer before each (from
  // the one at the block's start) and their in/out instructions follow from the bytes. A block
  // where that is not so (an x87, MMX or SSE instruction, a stack pointer set from elsewhere,
  // string I/O, bytes past the image's end or that do not decode, the instruction limit within
  // reach) is "followed": a code hook over its bytes sees each instruction as it runs.
  struct Block {
    uint32_t size = 0;
    bool followed = false;
    bool hooked = false;            // its code hook is in place
    std::vector<uint32_t> starts;   // each instruction's address
    std::vector<int32_t> lowest;    // [i]: lowest ESP before instructions 0..i, from the start's
    std::vector<uint16_t> ioIndex;  // the instructions, in order, that are in or out
  };
  std::unordered_map<uint64_t, Block> blocks;  // by start address and size
  std::vector<Block*> blockAt;                 // per byte from the image's base: the last seen
  std::vector<bool> followedBytes;             // per byte from the image's base: hooked

  // The boot under way.
  Board* board = nullptr;
  bool stopped = false;
  std::optional<RunEnd> end;
  std::exception_ptr error;
  std::optional<FirmwareFault> fault;
  BootRecords* records = nullptr;
  uint64_t instructions = 0;
  uint32_t lowestStack = 0;
  // Where the configuration record is, once the entry's prologue is done, and the SPD image
  // block while the discovery stage runs (0: not yet, or no longer).
  uint32_t spdBlockAt = 0, configAt = 0;
  // The block running now: counted by the block hook (current, with ESP at its start and the
  // in/out instructions it has reached), or followed (current null, inFollowed).
  const Block* current = nullptr;
  uint32_t blockEnd = 0;  // one past the current block's last byte
  uint32_t currentEsp = 0;
  size_t ioReached = 0;
  bool inFollowed = false;
  // A block turned out to need following before its first instruction ran: the run goes on
  // from there once its code hook is in place.
  uint64_t resumeAt = 0;
  int readHalvesLeft = 0;  // see OnBoardMemory

  // The instructions of the current block that ran (the first `ran` of them) are counted, with
  // the stack pointer before each.
  void Settle(size_t ran) {
    if (current == nullptr) return;
    if (ran > 0) {
      instructions += ran;
      lowestStack =
          std::min(lowestStack, currentEsp + static_cast<uint32_t>(current->lowest[ran - 1]));
    }
    current = nullptr;
  }
  // The run stops at the instruction at `at`, which has begun: it and those before it in the
  // current block ran. An address outside the block (a fetch elsewhere) means the whole block ran.
  void SettleAt(uint32_t at) {
    if (current == nullptr) return;
    const std::vector<uint32_t>& starts = current->starts;
    const bool inside = at >= starts.front() && at < blockEnd;
    Settle(inside ? static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) -
                                        starts.begin())
                  : starts.size());
  }
  // Stops the processor at the instruction at `at`; 0: the one EIP shows (right in the memory
  // hooks, which run with EIP brought up to date).
  void Stop(uint32_t at) {
    if (current != nullptr) SettleAt(at != 0 ? at : Register(uc, UC_X86_REG_EIP));
    stopped = true;
    uc_emu_stop(uc);
  }
  void Fault(uint32_t address, std::string what) {
    if (stopped) return;
    const uint32_t eip = Register(uc, UC_X86_REG_EIP);
    fault = FirmwareFault{address, eip, std::move(what)};
    Stop(eip);
  }
  // One access of the module, handed to the board; a run the board ends stops the processor
  // before the next instruction. `at` is the instruction making it (0: the one EIP shows).
  uint32_t Access(Space space, bool write, uint32_t address, int width, uint32_t value,
                  uint32_t at) {
    try {
      return board->Access(space, write, address, width, value);
    } catch (const RunEnd& runEnd) {
      end = runEnd;
    } catch (...) {
      error = std::current_exception();
    }
    Stop(at);
    return 0;
  }
  // The in or out instruction making a port access. The processor does not bring EIP up to date
  // for the port hooks, so in a counted block it is the next in/out the block's scan found.
  uint32_t PortInstruction() {
    if (current == nullptr || ioReached >= current->ioIndex.size()) return 0;
    return current->starts[current->ioIndex[ioReached++]];
  }
  // Where a record placed by `p` lies now, from the frame registers; 0 when that is not inside
  // the stack, between the caller's records and the caller's stack pointer.
  uint32_t PlaceNow(const FirmwareImage::Place& p, size_t bytes) const {
    const uint32_t address =
        Register(uc, p.fromEbp ? UC_X86_REG_EBP : UC_X86_REG_ESP) + static_cast<uint32_t>(p.offset);
    const bool inFrame =
        address >= kResultAddress + sizeof(MemoryInitResult) && address + bytes <= kInitialStack;
    return inFrame ? address : 0;
  }
  // The entry's prologue is done: the configuration record's place follows from the registers.
  void PlaceRecords() {
    configAt = PlaceNow(image.config, sizeof(DramConfig));
    if (configAt == 0) Fault(image.body, "the entry's records lie outside its frame");
  }
  uint8_t* Ram(uint32_t address) { return &ram[address - kCacheAsRamBase]; }
  // The discovery stage's prologue is done: the SPD image block's place, the same way; and once
  // the stage returned, its block is final, and the next call reuses its stack.
  void AtSpdStage(uint64_t address) {
    if (stopped) return;
    if (address == image.spdStageBody) {
      spdBlockAt = PlaceNow(image.spdBlock, sizeof(SpdImageBlock));
      if (spdBlockAt == 0)
        Fault(image.spdStageBody, "the discovery stage's SPD block lies outside its frame");
    }
    if (!stopped && address == image.spdStageReturn && spdBlockAt != 0) {
      std::memcpy(&records->spdBlock, Ram(spdBlockAt), sizeof(SpdImageBlock));
      spdBlockAt = 0;
    }
  }
  bool InImage(uint64_t address) const { return address >= image.base && address < imageEnd; }

  Block Scan(uint64_t address, uint32_t size) const {
    Block block;
    block.size = size;
    const uint64_t offset = address - image.base;
    // The mapped page past the image's last byte holds zeros, not code.
    block.followed = offset + size > image.bytes.size();
    const uint8_t* code = image.bytes.data() + offset;
    size_t left = block.followed ? 0 : size;
    uint64_t at = address;
    int32_t esp = 0, lowest = 0;
    while (left > 0 && !block.followed) {
      if (!cs_disasm_iter(capstone, &code, &left, &at, decoded)) {
        block.followed = true;
        break;
      }
      const cs_insn& insn = *decoded;
      lowest = std::min(lowest, esp);
      block.lowest.push_back(lowest);
      block.starts.push_back(static_cast<uint32_t>(insn.address));
      if (insn.id == X86_INS_IN || insn.id == X86_INS_OUT)
        block.ioIndex.push_back(static_cast<uint16_t>(block.starts.size() - 1));
      const bool stringIo = insn.id == X86_INS_INSB || insn.id == X86_INS_INSW ||
                            insn.id == X86_INS_INSD || insn.id == X86_INS_OUTSB ||
                            insn.id == X86_INS_OUTSW || insn.id == X86_INS_OUTSD;
      const std::optional<int32_t> effect = StackEffect(capstone, insn);
      if (stringIo || !effect || IsFloatingPointInstruction(insn.bytes, insn.size)) {
        block.followed = true;
      } else {
        esp += *effect;
      }
    }
    return block;
  }

  // Puts the code hook over [address, address + size). Bytes an earlier block's hook covers
  // already keep it (blocks may overlap where code jumps into the middle of one), so that each
  // instruction is seen once.
  bool Follow(uint64_t address, uint32_t size) {
    const uint64_t first = address - image.base, last = first + size;
    if (followedBytes.size() < last) followedBytes.resize(last, false);
    for (uint64_t from = first; from < last;) {
      if (followedBytes[from]) {
        ++from;
        continue;
      }
      uint64_t to = from;
      while (to < last && !followedBytes[to]) followedBytes[to++] = true;
      uc_hook hook;
      if (uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&State::OnCode), this,
                      image.base + from, image.base + to - 1) != UC_ERR_OK)
        return false;
      from = to;
    }
    return uc_ctl_remove_cache(uc, address, address + size) == UC_ERR_OK;
  }

  static void OnBlock(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    State& s = *static_cast<State*>(user);
    if (s.stopped) return;
    s.Settle(s.current != nullptr ? s.current->starts.size() : 0);
    Block*& seen = s.blockAt[address - s.image.base];
    if (seen == nullptr || seen->size != size) {
      const uint64_t key = address << 32 | size;
      auto found = s.blocks.find(key);
      if (found == s.blocks.end()) found = s.blocks.emplace(key, s.Scan(address, size)).first;
      seen = &found->second;
    }
    Block& block = *seen;
    if (!block.followed && s.instructions + block.starts.size() >= kInstructionLimit)
      block.followed = true;  // the limit falls inside: its instruction is found one by one
    if (block.followed && !block.hooked) {
      // Its first instruction has not run yet: hook its bytes, drop the translation made without
      // the hook, and go on from its start.
      if (!s.Follow(address, size)) {
        s.Fault(static_cast<uint32_t>(address), "the block cannot be followed");
        return;
      }
      block.hooked = true;
      s.resumeAt = address;
      uc_emu_stop(uc);
      return;
    }
    s.inFollowed = block.followed;
    if (block.followed) return;
    s.current = &block;
    s.blockEnd = static_cast<uint32_t>(address + size);
    s.currentEsp = Register(uc, UC_X86_REG_ESP);
    s.ioReached = 0;
  }
  // The entry's body and the discovery stage's places, in a counted block (a followed one's
  // OnCode takes them).
  static void OnMark(uc_engine*, uint64_t address, uint32_t, void* user) {
    State& s = *static_cast<State*>(user);
    if (s.stopped || s.inFollowed) return;
    if (address == s.image.body && s.configAt == 0) s.PlaceRecords();
    s.AtSpdStage(address);
  }
  // Each instruction of a followed block.
  static void OnCode(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    State& s = *static_cast<State*>(user);
    if (s.stopped || !s.inFollowed) return;
    ++s.instructions;
    s.lowestStack = std::min(s.lowestStack, Register(uc, UC_X86_REG_ESP));
    if (address == s.image.body && s.configAt == 0) s.PlaceRecords();
    const uint64_t offset = address - s.image.base;
    if (offset >= s.image.bytes.size()) {
      s.Fault(static_cast<uint32_t>(address), "fetch outside the image");
      return;
    }
    const uint8_t* code = &s.image.bytes[offset];
    const size_t length = std::min<uint64_t>(size, s.image.bytes.size() - offset);
    if (IsFloatingPointInstruction(code, length)) {
      s.Fault(static_cast<uint32_t>(address), "x87, MMX or SSE instruction");
    } else if (s.instructions >= kInstructionLimit) {
      s.Fault(static_cast<uint32_t>(address),
              fmt::format("{} instructions without ending", kInstructionLimit));
    }
    s.AtSpdStage(address);
  }
  // The stack page: plain memory, served by the engine so that the processor's stores to it
  // take no page-tracking path.
  static uint64_t OnStackRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    State& s = *static_cast<State*>(user);
    uint64_t value = 0;
    std::memcpy(&value, &s.ram[offset], std::min<size_t>(size, kCacheAsRamSize - offset));
    return value;
  }
  static void OnStackWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    State& s = *static_cast<State*>(user);
    std::memcpy(&s.ram[offset], &value, std::min<size_t>(size, kCacheAsRamSize - offset));
  }
  // The board's ranges: a read returns what the hook below took from the board for it, and a
  // write was the board's already.
  static uint64_t OnBoardRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    const Window& w = *static_cast<const Window*>(user);
    const State& s = *w.state;
    if (w.base + offset == s.readAddress && static_cast<int>(size) == s.readWidth)
      return s.readValue;  // an aligned read, the usual case
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      const uint64_t byte = w.base + offset + i - s.readAddress;
      if (byte < static_cast<uint64_t>(s.readWidth))
        value |= uint64_t{(s.readValue >> (8 * byte)) & 0xFF} << (8 * i);
    }
    return value;
  }
  static void OnBoardWrite(uc_engine*, uint64_t, unsigned, uint64_t, void*) {}
  // Every access of the module to the board's memory, whole, before the ranges above see it.
  // The processor reads the ranges at aligned places only: an unaligned read comes to them as
  // the two aligned reads around it, and to this hook again for each of them (they are the same
  // access, not the module's; the bytes outside it fall away).
  static void OnBoardMemory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                            void* user) {
    State& s = *static_cast<State*>(user);
    if (s.stopped) return;
    const bool write = type == UC_MEM_WRITE;
    if (!write && s.readHalvesLeft > 0) {
      --s.readHalvesLeft;
      return;
    }
    const uint32_t result = s.Access(Space::kMem, write, static_cast<uint32_t>(address), size,
                                     static_cast<uint32_t>(value), 0);
    if (write) return;
    s.readAddress = address;
    s.readValue = result;
    s.readWidth = size;
    if (address % static_cast<uint64_t>(size) != 0) s.readHalvesLeft = 2;
  }
  static bool OnInvalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                        void* user) {
    (void)size;
    (void)value;
    State& s = *static_cast<State*>(user);
    if (s.stopped) return false;
    const uint32_t at = static_cast<uint32_t>(address);
    switch (type) {
      case UC_MEM_WRITE_PROT:
        s.Fault(at, s.InImage(address) ? "write into the image" : "write to read-only memory");
        break;
      case UC_MEM_FETCH_PROT:
      case UC_MEM_FETCH_UNMAPPED:
        s.Fault(at, "fetch outside the image");
        break;
      case UC_MEM_READ_UNMAPPED:
        s.Fault(at, "read of an unmapped address");
        break;
      case UC_MEM_WRITE_UNMAPPED:
        s.Fault(at, "write to an unmapped address");
        break;
      default:
        s.Fault(at, "access the memory does not allow");
        break;
    }
    return false;
  }
  static uint32_t OnIn(uc_engine* uc, uint32_t port, int size, void* user) {
    (void)uc;
    State& s = *static_cast<State*>(user);
    if (s.stopped) return 0;
    return s.Access(Space::kIo, false, port, size, 0, s.PortInstruction());
  }
  static void OnOut(uc_engine* uc, uint32_t port, int size, uint32_t value, void* user) {
    (void)uc;
    State& s = *static_cast<State*>(user);
    if (s.stopped) return;
    s.Access(Space::kIo, true, port, size, value, s.PortInstruction());
  }
  static void OnInterrupt(uc_engine* uc, uint32_t vector, void* user) {
    State& s = *static_cast<State*>(user);
    s.Fault(Register(uc, UC_X86_REG_EIP), ExceptionName(vector));
  }
};

FirmwareEngine::FirmwareEngine(const FirmwareImage& image) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.image = image;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &s.capstone) != CS_ERR_OK)
    throw std::runtime_error("the instruction decoder cannot be opened");
  cs_option(s.capstone, CS_OPT_DETAIL, CS_OPT_ON);
  s.decoded = cs_malloc(s.capstone);
  Check(uc_open(UC_ARCH_X86, UC_MODE_32, &s.uc), "the emulated processor cannot be opened");
  const uint32_t mapped = static_cast<uint32_t>((image.bytes.size() + kPage - 1) & ~(kPage - 1));
  s.imageEnd = image.base + mapped;
  s.blockAt.assign(mapped, nullptr);
  Check(uc_mem_map(s.uc, image.base, mapped, UC_PROT_READ | UC_PROT_EXEC), "mapping the image");
  Check(uc_mem_write(s.uc, image.base, image.bytes.data(), image.bytes.size()),
        "loading the image");
  Check(uc_mmio_map(s.uc, kCacheAsRamBase, kCacheAsRamSize, &State::OnStackRead, &s,
                    &State::OnStackWrite, &s),
        "mapping the stack page");
  for (size_t i = 0; i < kBoardWindowCount; ++i) {
    s.windows[i] = State::Window{&s, kBoardWindows[i].begin};
    Check(uc_mmio_map(s.uc, kBoardWindows[i].begin, kBoardWindows[i].end - kBoardWindows[i].begin,
                      &State::OnBoardRead, &s.windows[i], &State::OnBoardWrite, nullptr),
          "mapping the board's memory");
  }
  uc_hook hook;
  Check(uc_hook_add(s.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&State::OnBlock), &s,
                    uint64_t{image.base}, uint64_t{s.imageEnd} - 1),
        "hooking blocks");
  // The places the engine watches for (in a followed block, OnCode takes them, after counting).
  Check(uc_hook_add(s.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&State::OnMark), &s,
                    uint64_t{image.body}, uint64_t{image.body}),
        "hooking the entry's body");
  Check(uc_hook_add(s.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&State::OnMark), &s,
                    uint64_t{image.spdStageBody}, uint64_t{image.spdStageBody}),
        "hooking the discovery stage");
  Check(uc_hook_add(s.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&State::OnMark), &s,
                    uint64_t{image.spdStageReturn}, uint64_t{image.spdStageReturn}),
        "hooking the discovery stage's return");
  Check(uc_hook_add(s.uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&State::OnBoardMemory), &s, uint64_t{0}, kBoardHookEnd),
        "hooking the board's memory");
  Check(uc_hook_add(s.uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&State::OnInvalid),
                    &s, uint64_t{1}, uint64_t{0}),
        "hooking invalid accesses");
  Check(uc_hook_add(s.uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&State::OnIn), &s,
                    uint64_t{1}, uint64_t{0}, UC_X86_INS_IN),
        "hooking in");
  Check(uc_hook_add(s.uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&State::OnOut), &s,
                    uint64_t{1}, uint64_t{0}, UC_X86_INS_OUT),
        "hooking out");
  Check(uc_hook_add(s.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&State::OnInterrupt), &s,
                    uint64_t{1}, uint64_t{0}),
        "hooking exceptions");
}

FirmwareEngine::~FirmwareEngine() {
  if (state_->uc != nullptr) uc_close(state_->uc);
  if (state_->decoded != nullptr) cs_free(state_->decoded, 1);
  if (state_->capstone != 0) cs_close(&state_->capstone);
}

RunResult FirmwareEngine::Boot(Board& board, BootRecords& records) {
  State& s = *state_;
  s.board = &board;
  s.records = &records;
  s.stopped = false;
  s.end.reset();
  s.error = nullptr;
  s.fault.reset();
  s.instructions = 0;
  s.lowestStack = kInitialStack;
  s.spdBlockAt = s.configAt = 0;
  s.current = nullptr;
  s.inFollowed = false;
  s.resumeAt = 0;
  s.readHalvesLeft = 0;

  // The cache-as-RAM page as the boot firmware leaves it at the call: the two records at its
  // bottom, the two pointers pushed at the top and the return address below them; zero
  // elsewhere, as the host's records start.
  std::array<uint8_t, kCacheAsRamSize>& ram = s.ram;
  ram.fill(0);
  auto at = [&](uint32_t address) { return &ram[address - kCacheAsRamBase]; };
  auto store32 = [&](uint32_t address, uint32_t value) { std::memcpy(at(address), &value, 4); };
  std::memcpy(at(kParamsAddress), &records.params, sizeof(MemoryInitParams));
  std::memcpy(at(kResultAddress), &records.result, sizeof(MemoryInitResult));
  store32(kInitialStack, kParamsAddress);
  store32(kInitialStack + 4, kResultAddress);
  store32(kInitialStack - 4, kReturnAddress);
  for (const CallerRegister& r : kCallerRegisters) uc_reg_write(s.uc, r.id, &r.value);
  const uint32_t esp = kInitialStack - 4, eflags = 0x2;  // interrupts off
  uc_reg_write(s.uc, UC_X86_REG_ESP, &esp);
  uc_reg_write(s.uc, UC_X86_REG_EFLAGS, &eflags);

  uint64_t start = s.image.entry;
  uc_err err;
  do {
    s.resumeAt = 0;
    err = uc_emu_start(s.uc, start, kReturnAddress, 0, 0);
    start = s.resumeAt;
  } while (start != 0 && err == UC_ERR_OK && !s.stopped);
  if (s.error) std::rethrow_exception(s.error);
  // The run ended with the block under way done: a return, a halt, an error of the processor.
  s.Settle(s.current != nullptr ? s.current->starts.size() : 0);

  std::memcpy(&records.params, at(kParamsAddress), sizeof(MemoryInitParams));
  std::memcpy(&records.result, at(kResultAddress), sizeof(MemoryInitResult));
  // A run that ends before the entry's prologue is done leaves the configuration record as it
  // was (zero, as the host's starts); one that ends inside the discovery stage shows the SPD
  // image block as the stage left it, one that never entered the stage (a resume) leaves it as
  // it was.
  if (s.configAt != 0) std::memcpy(&records.config, at(s.configAt), sizeof(DramConfig));
  if (s.spdBlockAt != 0) std::memcpy(&records.spdBlock, at(s.spdBlockAt), sizeof(SpdImageBlock));

  RunResult run;
  run.firmware = FirmwareFigures{s.instructions, kInitialStack - s.lowestStack};
  const uint32_t eip = Register(s.uc, UC_X86_REG_EIP);
  if (!s.fault && !s.end) {
    if (err != UC_ERR_OK) {
      s.fault = FirmwareFault{eip, eip, uc_strerror(err)};
    } else if (eip == kReturnAddress) {
      // The return: the caller's stack pointer and its registers must be as it left them.
      if (Register(s.uc, UC_X86_REG_ESP) != kInitialStack)
        s.fault = FirmwareFault{eip, eip, "returned with the stack pointer moved"};
      for (const CallerRegister& r : kCallerRegisters) {
        if (!s.fault && r.kept && Register(s.uc, r.id) != r.value)
          s.fault = FirmwareFault{eip, eip, fmt::format("returned without keeping {}", r.name)};
      }
      if (!s.fault) {
        board.Returned();
        run.outcome = Outcome::kReturned;
        return run;
      }
    } else if (s.InImage(eip - 1) && s.image.bytes[eip - 1 - s.image.base] == 0xF4) {
      try {
        board.Halt();  // hlt: the board tells a fatal stop, no memory or a plain stop apart
      } catch (const RunEnd& runEnd) {
        s.end = runEnd;
      }
    } else {
      s.fault = FirmwareFault{eip, eip, "the processor stopped without halting"};
    }
  }
  if (s.end) {
    run.outcome = s.end->outcome;
    run.detail = s.end->detail;
  } else {
    run.outcome = Outcome::kFault;
    run.detail =
        fmt::format("{} at 0x{:08x} (EIP 0x{:08x})", s.fault->what, s.fault->address, s.fault->eip);
    run.fault = s.fault;
    board.Event("fault: " + run.detail);
  }
  return run;
}

const char* EngineName(Engine engine) {
  return engine == Engine::kFirmware ? "firmware" : "host";
}

RunResult RunBoot(Board& board, BootRecords& records, Engine engine) {
  if (engine == Engine::kHost) return RunBoot(board, records);
  thread_local std::unique_ptr<FirmwareEngine> processor;
  if (!processor) processor = std::make_unique<FirmwareEngine>(BuiltFirmwareImage());
  return processor->Boot(board, records);
}

}  // namespace sim
