#include "sim/board.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

constexpr uint32_t kStatusByte = kStatusByteAddress;
constexpr uint32_t kPciBase = kPciConfigBase;
constexpr uint32_t kPciEnd = kPciConfigBase + kPciConfigSize;
// Function numbers (bus, device, function) as the configuration window orders them.
constexpr uint32_t kHbFunction = (HB(0) - kPciConfigBase) / kPciFunctionSize;
constexpr uint32_t kD31F0Function = (D31F0(0) - kPciConfigBase) / kPciFunctionSize;
constexpr uint32_t kD31F3Function = (D31F3(0) - kPciConfigBase) / kPciFunctionSize;

// Port 0x80/0x81: progress codes and the fatal stop's 16-bit write.
class PostPortModel : public Model {
 public:
  void Write(Board& board, Space space, uint32_t address, int width, uint32_t value) override {
    Model::Write(board, space, address, width, value);
    if (address == kPortPost && width == 1) board.postCodes.push_back(static_cast<uint8_t>(value));
  }
};

// Port 0xCF9: a write of 0x06 (warm) or 0x0E (full) resets the platform.
class ResetControlModel : public Model {
 public:
  explicit ResetControlModel(std::function<void(uint8_t)> onReset) : onReset_(std::move(onReset)) {}
  void Write(Board& board, Space space, uint32_t address, int width, uint32_t value) override {
    Model::Write(board, space, address, width, value);
    const uint8_t byte = static_cast<uint8_t>(value);
    if (width == 1 && (byte == 0x06 || byte == 0x0E)) onReset_(byte);
  }

 private:
  std::function<void(uint8_t)> onReset_;
};

// D31F0+0xA2: bit 2 is a status bit that a write of 1 clears; the other bits are storage.
class D31F0StatusModel : public Model {
 public:
  void Write(Board& board, Space space, uint32_t address, int width, uint32_t value) override {
    const uint32_t old = board.Peek(space, address, width);
    uint32_t stored = value;
    for (int i = 0; i < width; ++i) {
      if (address + i != D31F0(0xA2)) continue;
      const uint32_t bit = uint32_t{kResetStatus} << (8 * i);
      stored = (stored & ~bit) | (old & bit & ~value);
    }
    board.Poke(space, address, width, stored);
  }
};

}  // namespace

// CMOS behind ports 0x72 (index) and 0x73 (data).
class CmosModel : public Model {
 public:
  uint32_t Read(Board& board, Space space, uint32_t address, int width) override {
    if (address == kPortCmosData && width == 1) return board.cmos_[board.io_[kPortCmosIndex]];
    return Model::Read(board, space, address, width);
  }
  void Write(Board& board, Space space, uint32_t address, int width, uint32_t value) override {
    if (address == kPortCmosData && width == 1) {
      board.cmos_[board.io_[kPortCmosIndex]] = static_cast<uint8_t>(value);
      return;
    }
    Model::Write(board, space, address, width, value);
  }
};

uint32_t Model::Read(Board& board, Space space, uint32_t address, int width) {
  return board.Peek(space, address, width);
}

void Model::Write(Board& board, Space space, uint32_t address, int width, uint32_t value) {
  board.Poke(space, address, width, value);
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kReturned:
      return "returned";
    case Outcome::kFatal:
      return "fatal";
    case Outcome::kNoMemory:
      return "no-memory";
    case Outcome::kStopped:
      return "stopped";
    case Outcome::kReset:
      return "reset";
    case Outcome::kHang:
      return "hang";
  }
  return "?";
}

Board::Board() {
  InstallFixedModels();
  PowerOn();
}

Board::~Board() = default;

void Board::InstallFixedModels() {
  auto* post = AddModel<PostPortModel>();
  Claim(Space::kIo, kPortPost, 2, post);
  auto* reset = AddModel<ResetControlModel>([this](uint8_t value) { ResetHappened(value); });
  Claim(Space::kIo, kPortResetControl, 1, reset);
  auto* cmos = AddModel<CmosModel>();
  Claim(Space::kIo, kPortCmosIndex, 2, cmos);
  auto* status = AddModel<D31F0StatusModel>();
  Claim(Space::kMem, D31F0(0xA0), 4, status);
}

void Board::PowerOn() {
  const KeptState kept = SaveKept();
  io_.fill(0);
  mc_.fill(0);
  hb_.fill(0);
  d31f0_.fill(0);
  d31f3_.fill(0);
  statusByte_ = kStatusReady;  // the platform reports ready
  hb_[0x08] = 0x03;            // host-bridge revision
  d31f0_[0x08] = 0x02;         // device 31 function 0 revision
  KeptState cold = kept;
  cold.warm = false;
  LoadKept(cold);
  trace.Clear();
  accessCount = 0;
  postCodes.clear();
  warnings.clear();
  fatalCode = resetValue = 0;
  hangAt.clear();
  lastPort80Was16_ = false;
  pollCount_ = 0;
  for (auto& model : models_) model->OnReset(*this, false);
}

KeptState Board::SaveKept() const {
  return SaveKeptAfter(resetValue);
}

KeptState Board::SaveKeptAfter(uint8_t reset) const {
  KeptState kept;
  kept.cmos = cmos_;
  std::copy(d31f0_.begin() + 0xA0, d31f0_.begin() + 0xB0, kept.d31f0Kept.begin());
  kept.mcF14 = detail::LoadBytes(&mc_[0xF14], 4);
  kept.mcA0C = mc_[0xA0C];
  kept.mcA0D = mc_[0xA0D];
  kept.mcC20 = mc_[0xC20];
  kept.warm = reset == 0x06;
  if (kept.warm) {
    kept.mcWindow = mc_;
    kept.mcF14 |= kWarmIndication;  // the controller reports the warm start on the next boot
  } else {
    kept.mcF14 &= ~kWarmIndication;  // a controller that was reset reports no warm start
  }
  return kept;
}

void Board::LoadKept(const KeptState& kept) {
  cmos_ = kept.cmos;
  std::copy(kept.d31f0Kept.begin(), kept.d31f0Kept.end(), d31f0_.begin() + 0xA0);
  if (kept.warm) mc_ = kept.mcWindow;
  detail::StoreBytes(&mc_[0xF14], 4, kept.mcF14);
  mc_[0xA0C] = kept.mcA0C;
  mc_[0xA0D] = kept.mcA0D;
  mc_[0xC20] = kept.mcC20;
  if (kept.warm) {
    for (auto& model : models_) model->OnReset(*this, true);
  }
}

void Board::ApplyPresets(const std::vector<PresetRegister>& presets) {
  for (const PresetRegister& preset : presets) {
    if (preset.space == Space::kCmos) {
      cmos_[preset.address & 0xFF] = static_cast<uint8_t>(preset.value);
    } else {
      Poke(preset.space, preset.address, preset.width, preset.value);
    }
  }
}

void Board::Claim(Space space, uint32_t address, uint32_t length, Model* model) {
  uint8_t slot = 0;
  if (model != nullptr) {
    const auto begin = claimed_.begin() + 1, end = begin + claimedCount_;
    const auto found = std::find(begin, end, model);
    if (found == end) {
      if (claimedCount_ + 1 >= claimed_.size()) std::abort();  // more models than a board has
      claimed_[++claimedCount_] = model;
      slot = static_cast<uint8_t>(claimedCount_);
    } else {
      slot = static_cast<uint8_t>(found - claimed_.begin());
    }
  }
  for (uint32_t a = address; a < address + length; ++a) {
    if (space == Space::kIo) {
      const uint32_t port = a & 0xFFFF;
      if (port < kLowPorts)
        ioModels_[port] = slot;
      else if (slot != 0)
        highIoModels_[port] = slot;
      else
        highIoModels_.erase(port);
    } else if (a >= kMcBase && a < kMcBase + kMcSize) {
      mcModels_[a - kMcBase] = slot;
    } else if (a >= kPciBase && a < kPciEnd) {
      const uint32_t function = (a - kPciBase) >> 12;
      const uint32_t reg = a & 0xFFF;
      if (function == kHbFunction) hbModels_[reg] = slot;
      if (function == kD31F0Function) d31f0Models_[reg] = slot;
      if (function == kD31F3Function) d31f3Models_[reg] = slot;
    }
  }
}

bool Board::McEnabled() const {
  return detail::LoadBytes(&hb_[0x48], 4) == (kMcBase | 1);
}

uint8_t* Board::Storage(Space space, uint32_t address) {
  return const_cast<uint8_t*>(static_cast<const Board*>(this)->Storage(space, address));
}

const uint8_t* Board::Storage(Space space, uint32_t address) const {
  if (space == Space::kIo) return &io_[address & 0xFFFF];
  if (space == Space::kCmos) return &cmos_[address & 0xFF];
  if (address >= kMcBase && address < kMcBase + kMcSize) return &mc_[address - kMcBase];
  if (address == kStatusByte) return &statusByte_;
  if (address >= kPciBase && address < kPciEnd) {
    const uint32_t function = (address - kPciBase) >> 12;
    const uint32_t reg = address & 0xFFF;
    if (function == kHbFunction) return &hb_[reg];
    if (function == kD31F0Function) return &d31f0_[reg];
    if (function == kD31F3Function) return &d31f3_[reg];
  }
  return nullptr;
}

// Storage of an access of `width` bytes, or null when it does not lie whole inside one register
// block of the board.
static bool FitsBlock(Space space, uint32_t address, int width) {
  const uint32_t last = address + static_cast<uint32_t>(width) - 1;
  if (space == Space::kIo) return last <= 0xFFFF;
  if (space == Space::kCmos) return last <= 0xFF;
  if (address == kStatusByte) return width == 1;
  return (address >> 12) == (last >> 12);
}

uint32_t Board::PeekAny(Space space, uint32_t address, int width) const {
  const uint8_t* bytes = FitsBlock(space, address, width) ? Storage(space, address) : nullptr;
  return bytes ? detail::LoadBytes(bytes, width) : detail::WidthMask(width);
}

void Board::PokeAny(Space space, uint32_t address, int width, uint32_t value) {
  uint8_t* bytes = FitsBlock(space, address, width) ? Storage(space, address) : nullptr;
  if (bytes) detail::StoreBytes(bytes, width, value);
}

Model* Board::ModelAt(Space space, uint32_t address, int width) const {
  for (int i = 0; i < width; ++i) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    uint8_t slot = 0;
    if (space == Space::kIo) {
      const uint32_t port = a & 0xFFFF;
      if (port < kLowPorts) {
        slot = ioModels_[port];
      } else {
        const auto found = highIoModels_.find(port);
        slot = found == highIoModels_.end() ? 0 : found->second;
      }
    } else if (a >= kMcBase && a < kMcBase + kMcSize) {
      slot = mcModels_[a - kMcBase];
    } else if (a >= kPciBase && a < kPciEnd) {
      const uint32_t function = (a - kPciBase) >> 12;
      const uint32_t reg = a & 0xFFF;
      if (function == kHbFunction) slot = hbModels_[reg];
      if (function == kD31F0Function) slot = d31f0Models_[reg];
      if (function == kD31F3Function) slot = d31f3Models_[reg];
    }
    if (slot) return claimed_[slot];
  }
  return nullptr;
}

Board::Target Board::TargetOf(Space space, uint32_t address, int width) {
  Target t;
  const uint32_t last = address + static_cast<uint32_t>(width) - 1;
  if (space == Space::kIo) {
    t.bytes = &io_[address & 0xFFFF];
    t.fits = last <= 0xFFFF;
    // Ports above the low table are looked up one by one (ModelAt).
  } else if (space == Space::kMem) {
    t.fits = (address >> 12) == (last >> 12);
    if (address >= kMcBase && address < kMcBase + kMcSize) {
      t.bytes = &mc_[address - kMcBase];
      t.models = &mcModels_[address - kMcBase];
    } else if (address >= kPciBase && address < kPciEnd) {
      const uint32_t function = (address - kPciBase) >> 12;
      const uint32_t reg = address & 0xFFF;
      if (function == kHbFunction) {
        t.bytes = &hb_[reg];
        t.models = &hbModels_[reg];
      } else if (function == kD31F0Function) {
        t.bytes = &d31f0_[reg];
        t.models = &d31f0Models_[reg];
      } else if (function == kD31F3Function) {
        t.bytes = &d31f3_[reg];
        t.models = &d31f3Models_[reg];
      }
    } else if (address == kStatusByte) {
      t.bytes = &statusByte_;
      t.fits = width == 1;
    }
  }
  return t;
}

// The model that claimed a byte of an access that fits its block.
Model* Board::ClaimedAt(const Target& target, int width) const {
  if (target.models == nullptr) return nullptr;
  for (int i = 0; i < width; ++i) {
    if (const uint8_t slot = target.models[i]) return claimed_[slot];
  }
  return nullptr;
}

void Board::StartReplay(const std::vector<uint32_t>* reads, Outcome outcome, uint64_t accesses) {
  replay_ = reads;
  replayPos_ = 0;
  replayOutcome_ = outcome;
  replayEnd_ = accesses;
  accessCount = 0;
  recordTrace = false;
}

uint32_t Board::ReplayAccess(Space space, bool write, uint32_t address, int width, uint32_t value) {
  ++accessCount;
  if (accessCount == replayEnd_ &&
      (replayOutcome_ == Outcome::kReset || replayOutcome_ == Outcome::kHang)) {
    throw RunEnd{replayOutcome_, "replayed"};
  }
  if (!write) {
    if (replayPos_ == replay_->size()) throw RunEnd{Outcome::kStopped, "replay ran out of reads"};
    return (*replay_)[replayPos_++];
  }
  uint8_t* bytes = FitsBlock(space, address, width) ? Storage(space, address) : nullptr;
  if (bytes) detail::StoreBytes(bytes, width, value);
  return value;
}

void Board::InjectReset() {
  resetAt = -1;
  Event(fmt::format("reset injected before access {}", accessCount));
  resetValue = 0x0E;
  throw RunEnd{Outcome::kReset, "injected full reset"};
}

// Everything but the two common cases of Access (a port that fits the I/O space, a register of
// the enabled controller window): DRAM, PCI configuration, the status byte, and the accesses
// the board warns about.
uint32_t Board::GeneralAccess(Space space, bool write, uint32_t address, int width,
                              uint32_t value) {
  const bool inMc = space == Space::kMem && address >= kMcBase && address < kMcBase + kMcSize;
  const bool dram = space == Space::kMem && address < kPciBase;
  uint32_t result = value;
  if (dram) {  // the most frequent of the accesses here: DRAM commands and samples
    if (!write)
      result = dram_ ? dram_->Read(*this, space, address, width) : 0;
    else if (dram_)
      dram_->Write(*this, space, address, width, value);
    return result;
  }
  const Target target = TargetOf(space, address, width);
  if (inMc && !McEnabled()) {
    Warn(fmt::format("{} {} before the controller window is enabled",
                     write ? "write to" : "read of", RegisterName(space, address)));
    if (!write) result = detail::WidthMask(width);
  } else if (space == Space::kMem && !target.fits) {
    Warn(fmt::format("{}-bit access at 0x{:08x} crosses a register block", width * 8, address));
    if (!write) result = detail::WidthMask(width);
  } else if (space == Space::kMem && target.bytes == nullptr) {
    Warn(fmt::format("{} unmapped address 0x{:08x}", write ? "write to" : "read of", address));
    if (!write) result = detail::WidthMask(width);
  } else if (space == Space::kMem) {
    if (Model* model = ClaimedAt(target, width)) {
      if (write)
        model->Write(*this, space, address, width, value);
      else
        result = model->Read(*this, space, address, width) & detail::WidthMask(width);
    } else if (write) {
      detail::StoreBytes(target.bytes, width, value);
    } else {
      result = detail::LoadBytes(target.bytes, width);
    }
  } else if (Model* model = ModelAt(space, address, width)) {
    if (write)
      model->Write(*this, space, address, width, value);
    else
      result = model->Read(*this, space, address, width) & detail::WidthMask(width);
  } else if (write) {
    Poke(space, address, width, value);
  } else {
    result = Peek(space, address, width);
  }
  return result;
}

// Out of line, so that the plain-storage path of Access saves no registers for the calls.
uint32_t Board::ModelAccess(Model* model, Space space, bool write, uint32_t address, int width,
                            uint32_t value) {
  if (write) {
    model->Write(*this, space, address, width, value);
    return value;
  }
  return model->Read(*this, space, address, width) & detail::WidthMask(width);
}

uint32_t Board::AccessInFull(Space space, bool write, uint32_t address, int width, uint32_t value) {
  if (replay_ != nullptr) [[unlikely]]
    return ReplayAccess(space, write, address, width, value);
  if (resetAt >= 0 && accessCount == static_cast<uint64_t>(resetAt)) [[unlikely]]
    InjectReset();
  ++accessCount;
  const uint32_t mask = detail::WidthMask(width);
  if (write) value &= mask;

  // The common cases inline: a port, or a register of the enabled controller window.
  uint8_t* bytes = nullptr;
  const uint8_t* slots = nullptr;
  const uint32_t last = address + static_cast<uint32_t>(width) - 1;
  if (space == Space::kIo) {
    if (last < kLowPorts) {
      bytes = &io_[address];
      slots = &ioModels_[address];
    }
  } else if (space == Space::kMem && (address >> 12) == (kMcBase >> 12) &&
             (last >> 12) == (kMcBase >> 12) && McEnabled()) {
    bytes = &mc_[address - kMcBase];
    slots = &mcModels_[address - kMcBase];
  }
  uint32_t result = value;
  if (bytes != nullptr) [[likely]] {
    uint8_t slot = slots[0];
    for (int i = 1; i < width && slot == 0; ++i) slot = slots[i];
    if (slot != 0) {
      result = ModelAccess(claimed_[slot], space, write, address, width, value);
    } else if (write) {
      detail::StoreBytes(bytes, width, value);
    } else {
      result = detail::LoadBytes(bytes, width);
    }
  } else {
    result = GeneralAccess(space, write, address, width, value);
  }

  AfterAccess(space, write, address, width, result);
  return result;
}

void Board::PollNeverEnds(Space space, uint32_t address) {
  std::string name = RegisterName(space, address);
  if (name.empty()) {
    name = space == Space::kIo ? fmt::format("io 0x{:04x}", address)
                               : fmt::format("mem 0x{:08x}", address);
  }
  hangAt = name;
  Event("hang: a poll of " + name + " can never end");
  throw RunEnd{Outcome::kHang, name};
}

void Board::ResetHappened(uint8_t value) {
  // The write that resets the board is an access of the boot: its line comes before the event.
  if (recordTrace) {
    Record(Space::kIo, true, kPortResetControl, 1, value);
    recordedAhead_ = true;
  }
  Event(fmt::format("reset: 0x{:02x} written to port 0xcf9{}", value,
                    ignoreResets ? " (ignored)" : ""));
  if (ignoreResets) return;
  recordedAhead_ = false;
  resetValue = value;
  throw RunEnd{Outcome::kReset, fmt::format("0x{:02x}", value)};
}

void Board::Halt() {
  if (replay_ != nullptr) throw RunEnd{replayOutcome_, ""};
  const uint8_t port80 = io_[kPortPost];
  Outcome outcome = Outcome::kStopped;
  if (lastPort80Was16_ && io_[0x81] == 0xEE) {
    outcome = Outcome::kFatal;
    fatalCode = port80;
  } else if (!postCodes.empty() && postCodes.back() == 0xE8 && (io_[0x61] & 0x03) == 0x03) {
    outcome = Outcome::kNoMemory;
  }
  Event(fmt::format("halt: {} (port 0x80 shows 0x{:02x})", OutcomeName(outcome), port80));
  throw RunEnd{outcome, ""};
}

void Board::Returned() {
  Event("returned to the caller");
}

void Board::Event(const std::string& text) {
  if (!recordTrace) return;
  trace.events.push_back(text);
  trace.entries.push_back(
      TraceEntry{Space::kIo, false, 0, 0, 0, static_cast<uint32_t>(trace.events.size())});
}

void Board::Warn(const std::string& text) {
  if (warnings.size() < 100) warnings.push_back(text);
  Event("warning: " + text);
}

std::string RegisterName(Space space, uint32_t address) {
  if (space == Space::kCmos) return fmt::format("CMOS+0x{:02X}", address);
  if (space == Space::kIo) return {};
  if (address >= kMcBase && address < kMcBase + Board::kMcSize) {
    return fmt::format("MC+0x{:03X}", address - kMcBase);
  }
  if (address >= kPciBase && address < kPciEnd) {
    const uint32_t function = (address - kPciBase) >> 12;
    const uint32_t reg = address & 0xFFF;
    if (function == kHbFunction) return fmt::format("HB+0x{:02X}", reg);
    if (function == kD31F0Function) return fmt::format("D31F0+0x{:02X}", reg);
    if (function == kD31F3Function) return fmt::format("D31F3+0x{:02X}", reg);
  }
  if (address == kStatusByte) return "STATUS";
  return {};
}

std::optional<ParsedRegister> ParseRegisterName(const std::string& text) {
  const size_t plus = text.find('+');
  if (plus == std::string::npos) return std::nullopt;
  std::string prefix = text.substr(0, plus);
  for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string number = text.substr(plus + 1);
  if (number.size() < 3 || number[0] != '0' || (number[1] != 'x' && number[1] != 'X')) {
    return std::nullopt;
  }
  char* end = nullptr;
  const unsigned long long offset = std::strtoull(number.c_str() + 2, &end, 16);
  if (end == number.c_str() + 2 || *end != '\0') return std::nullopt;
  struct Prefix {
    const char* name;
    Space space;
    uint32_t base;
    uint64_t size;
  };
  static const Prefix kPrefixes[] = {
      {"MC", Space::kMem, kMcBase, Board::kMcSize},
      {"HB", Space::kMem, kPciBase + (kHbFunction << 12), 0x1000},
      {"D31F0", Space::kMem, kPciBase + (kD31F0Function << 12), 0x1000},
      {"D31F3", Space::kMem, kPciBase + (kD31F3Function << 12), 0x1000},
      {"CMOS", Space::kCmos, 0, 0x100},
      {"IO", Space::kIo, 0, 0x10000},
      {"MEM", Space::kMem, 0, 0x100000000ull},
  };
  for (const Prefix& p : kPrefixes) {
    if (prefix == p.name && offset < p.size) {
      return ParsedRegister{p.space, static_cast<uint32_t>(p.base + offset), 1};
    }
  }
  return std::nullopt;
}

}  // namespace sim
