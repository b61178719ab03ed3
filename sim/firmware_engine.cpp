#include "sim/firmware_engine.h"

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

// What the board decodes. Pages are mapped the first time the module touches them (a read or a
// write; never a fetch), so an engine holds only the few pages a boot uses.
struct BoardRange {
  uint64_t begin, end;
};
constexpr BoardRange kBoardRanges[] = {
    {0, kPciConfigBase},                                // DRAM below the PCI configuration window
    {kPciConfigBase, kPciConfigBase + kPciConfigSize},  // PCI enhanced configuration
    {kMcBase, kMcBase + kPage},                         // the controller's registers
    {kStatusByteAddress, kStatusByteAddress + kPage},
};
constexpr uint64_t kBoardHookEnd = kStatusByteAddress + kPage - 1;

bool InBoardRange(uint64_t address) {
  return std::any_of(std::begin(kBoardRanges), std::end(kBoardRanges),
                     [&](const BoardRange& r) { return address >= r.begin && address < r.end; });
}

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
  uint32_t imageEnd = 0;  // one past the mapped image
  // Per byte of the image: 0 not classified yet, 1 an integer instruction starts here, 2 an x87,
  // MMX or SSE one.
  std::vector<uint8_t> instructionKind;
  // The host memory behind the processor's read-write page and behind each page of the board it
  // touched: the hooks write a read's value there directly.
  alignas(16) std::array<uint8_t, kCacheAsRamSize> ram{};
  std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>> boardPages;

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

  void Stop() {
    stopped = true;
    uc_emu_stop(uc);
  }
  void Fault(uint32_t address, std::string what) {
    if (stopped) return;
    fault = FirmwareFault{address, Register(uc, UC_X86_REG_EIP), std::move(what)};
    Stop();
  }
  // One access of the module, handed to the board; a run the board ends stops the processor
  // before the next instruction.
  uint32_t Access(Space space, bool write, uint32_t address, int width, uint32_t value) {
    try {
      return board->Access(space, write, address, width, value);
    } catch (const RunEnd& runEnd) {
      end = runEnd;
    } catch (...) {
      error = std::current_exception();
    }
    Stop();
    return 0;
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
  // The discovery stage's prologue is done: the SPD image block's place, the same way.
  static void OnSpdStageBody(uc_engine*, uint64_t, uint32_t, void* user) {
    State& s = *static_cast<State*>(user);
    if (s.stopped) return;
    s.spdBlockAt = s.PlaceNow(s.image.spdBlock, sizeof(SpdImageBlock));
    if (s.spdBlockAt == 0)
      s.Fault(s.image.spdStageBody, "the discovery stage's SPD block lies outside its frame");
  }
  // The stage returned: its block is final, and the next call reuses its stack.
  static void OnSpdStageReturn(uc_engine*, uint64_t, uint32_t, void* user) {
    State& s = *static_cast<State*>(user);
    if (s.stopped || s.spdBlockAt == 0) return;
    std::memcpy(&s.records->spdBlock, s.Ram(s.spdBlockAt), sizeof(SpdImageBlock));
    s.spdBlockAt = 0;
  }
  bool InImage(uint64_t address) const { return address >= image.base && address < imageEnd; }

  static void OnCode(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    State& s = *static_cast<State*>(user);
    if (s.stopped) return;
    ++s.instructions;
    s.lowestStack = std::min(s.lowestStack, Register(uc, UC_X86_REG_ESP));
    if (address == s.image.body && s.configAt == 0) s.PlaceRecords();
    const uint64_t offset = address - s.image.base;
    // The mapped page past the image's last byte holds zeros, not code.
    if (offset >= s.image.bytes.size()) {
      s.Fault(static_cast<uint32_t>(address), "fetch outside the image");
      return;
    }
    uint8_t kind = s.instructionKind[offset];
    if (kind == 0) {
      const uint8_t* code = &s.image.bytes[offset];
      const size_t length = std::min<uint64_t>(size, s.image.bytes.size() - offset);
      kind = s.instructionKind[offset] = IsFloatingPointInstruction(code, length) ? 2 : 1;
    }
    if (kind == 2) {
      s.Fault(static_cast<uint32_t>(address), "x87, MMX or SSE instruction");
    } else if (s.instructions >= kInstructionLimit) {
      s.Fault(static_cast<uint32_t>(address),
              fmt::format("{} instructions without ending", kInstructionLimit));
    }
  }
  static void OnBoardMemory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                            void* user) {
    State& s = *static_cast<State*>(user);
    if (s.stopped) return;
    const bool write = type == UC_MEM_WRITE;
    const uint32_t result = s.Access(Space::kMem, write, static_cast<uint32_t>(address), size,
                                     static_cast<uint32_t>(value));
    // A read returns what the page holds once the hook is done: the board's value.
    if (!write) {
      uint32_t pageAddress = ~0u;
      uint8_t* page = nullptr;
      for (int i = 0; i < size; ++i) {
        const uint32_t byteAddress = static_cast<uint32_t>(address) + static_cast<uint32_t>(i);
        if ((byteAddress & ~(kPage - 1)) != pageAddress) {  // the first byte, or the next page
          pageAddress = byteAddress & ~(kPage - 1);
          const auto found = s.boardPages.find(pageAddress);
          page = found == s.boardPages.end() ? nullptr : found->second.get();
        }
        if (page != nullptr)
          page[byteAddress & (kPage - 1)] = static_cast<uint8_t>(result >> (8 * i));
      }
    }
  }
  static bool OnInvalid(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                        void* user) {
    (void)value;
    State& s = *static_cast<State*>(user);
    if (s.stopped) return false;
    const bool data = type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED;
    const uint64_t last = address + static_cast<uint64_t>(size) - 1;
    if (data && InBoardRange(address) && InBoardRange(last)) {
      for (uint64_t page = address & ~uint64_t{kPage - 1}; page <= last; page += kPage) {
        if (s.boardPages.count(static_cast<uint32_t>(page)) != 0) continue;
        auto bytes = std::make_unique<uint8_t[]>(kPage);
        if (uc_mem_map_ptr(uc, page, kPage, UC_PROT_READ | UC_PROT_WRITE, bytes.get()) !=
            UC_ERR_OK) {
          s.Fault(static_cast<uint32_t>(address), "the board's page cannot be mapped");
          return false;
        }
        s.boardPages.emplace(static_cast<uint32_t>(page), std::move(bytes));
      }
      return true;
    }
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
    return s.Access(Space::kIo, false, port, size, 0);
  }
  static void OnOut(uc_engine* uc, uint32_t port, int size, uint32_t value, void* user) {
    (void)uc;
    State& s = *static_cast<State*>(user);
    if (s.stopped) return;
    s.Access(Space::kIo, true, port, size, value);
  }
  static void OnInterrupt(uc_engine* uc, uint32_t vector, void* user) {
    State& s = *static_cast<State*>(user);
    s.Fault(Register(uc, UC_X86_REG_EIP), ExceptionName(vector));
  }
};

FirmwareEngine::FirmwareEngine(const FirmwareImage& image) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.image = image;
  Check(uc_open(UC_ARCH_X86, UC_MODE_32, &s.uc), "the emulated processor cannot be opened");
  const uint32_t mapped = static_cast<uint32_t>((image.bytes.size() + kPage - 1) & ~(kPage - 1));
  s.imageEnd = image.base + mapped;
  Check(uc_mem_map(s.uc, image.base, mapped, UC_PROT_READ | UC_PROT_EXEC), "mapping the image");
  Check(uc_mem_write(s.uc, image.base, image.bytes.data(), image.bytes.size()),
        "loading the image");
  s.instructionKind.assign(image.bytes.size(), 0);
  Check(uc_mem_map_ptr(s.uc, kCacheAsRamBase, kCacheAsRamSize, UC_PROT_READ | UC_PROT_WRITE,
                       s.ram.data()),
        "mapping the stack page");
  uc_hook hook;
  Check(uc_hook_add(s.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&State::OnCode), &s,
                    uint64_t{image.base}, uint64_t{s.imageEnd} - 1),
        "hooking instructions");
  Check(uc_hook_add(s.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&State::OnSpdStageBody), &s,
                    uint64_t{image.spdStageBody}, uint64_t{image.spdStageBody}),
        "hooking the discovery stage");
  Check(uc_hook_add(s.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&State::OnSpdStageReturn),
                    &s, uint64_t{image.spdStageReturn}, uint64_t{image.spdStageReturn}),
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

  const uc_err err = uc_emu_start(s.uc, s.image.entry, kReturnAddress, 0, 0);
  if (s.error) std::rethrow_exception(s.error);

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
