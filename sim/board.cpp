// The board's address spaces: storage, the models that claim addresses, power-on, the state
// kept across resets and the access path every access of the module takes.
#include "sim/board.h"

#include "sim/fixed_devices.h"
#include "sim/register_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
namespace sim {

namespace {
// Each of the regions is one whole page (what Access takes as the address's bits 31:12) that no
// region before it in the table overlaps: the page alone decides that an access lands in it.
constexpr bool WholePages(std::span<const RegionId> ids) {
  static_assert(kPciFunctionSize == 1u << 12);
  for (const RegionId id : ids) {
    const Region& r = RegionOf(id);
    if (r.size != kPciFunctionSize || r.base % kPciFunctionSize != 0 || !r.decoded) return false;
    for (const Region& before : kRegions) {
      if (&before == &r) break;
      if (before.decoded && before.space == r.space && r.base + r.size > before.base &&
          r.base < before.base + before.size)
        return false;
    }
  }
  return true;
}
}  // namespace

Board::Board() {
  static_assert(WholePages(kFunctionRegions));
  auto place = [this](RegionId id, uint8_t* bytes, uint8_t* slots) {
    bytes_[static_cast<int>(id)] = bytes;
    slots_[static_cast<int>(id)] = slots;
  };
  place(RegionId::kMc, mc_.data(), mcModels_.data());
  place(RegionId::kStatus, &statusByte_, nullptr);
  place(RegionId::kHb, hb_.data(), hbModels_.data());
  place(RegionId::kD31F0, d31f0_.data(), d31f0Models_.data());
  place(RegionId::kD31F3, d31f3_.data(), d31f3Models_.data());
  place(RegionId::kCmos, cmos_.data(), nullptr);
  place(RegionId::kIo, io_.data(), ioModels_.data());
  for (size_t i = 0; i < functionPages_.size(); ++i) {
    const Region& r = RegionOf(kFunctionRegions[i]);
    functionPages_[i] = {r.base >> 12, bytes_[static_cast<int>(r.id)],
                         slots_[static_cast<int>(r.id)], &lines_[kHbLines + i].written};
  }
  for (size_t i = 0; i < kKeptRegisterCount; ++i) {
    const KeptRegister& k = kKeptRegisters[i];
    keptBytes_[i] = Storage(Space::kMem, k.address(), k.reg->width);
    if (keptBytes_[i] == nullptr) std::abort();  // a kept register the board holds no bytes for
  }
  models_.reserve(16);  // the fixed devices and a full set of slot models: no regrowth
  InstallFixedModels();
  PowerOn();
}

Board::~Board() = default;

void Board::PowerOn() {
  KeptState kept = SaveKept();
  kept.warm = false;
  PowerOnKeeping(&kept);
}

void Board::Renew() {
  ignoreResets = false;
  recordTrace_ = true;
  resetAt_ = -1;
  replay_ = nullptr;
  replayPos_ = 0;
  UpdateQuickPath();
  // Nothing is kept: CMOS clears, and the kept registers with the rest of the storage.
  cmos_.fill(0);
  PowerOnKeeping(nullptr);
}

namespace {
// Storage is zeroed in pieces of one 64-byte line, as power-on clears the lines stored to. One
// memset of a 4 KiB block goes to glibc, which fills it with `rep stosb`: one instruction per
// byte to callgrind, which is what a sweep's cost per set is measured with, and slower on the
// processor than a line's few wide stores, which the compiler writes inline.
constexpr size_t kZeroPiece = 64;
void Zero(uint8_t* bytes, size_t size) {
  for (size_t done = 0; done < size; done += kZeroPiece) std::memset(bytes + done, 0, kZeroPiece);
}
static_assert(::kMcSize % kZeroPiece == 0 && ::kPciFunctionSize % kZeroPiece == 0 &&
              0x10000 % kZeroPiece == 0);
}  // namespace

void Board::NoteStored(const Location& at, int width, bool handedOut) {
  const uint32_t first = at.offset, end = at.offset + static_cast<uint32_t>(width);
  uint32_t last = end - 1;
  PageLines* lines;
  switch (at.region->id) {
    case RegionId::kIo:
      if (end > kLowPorts) {
        highPortsWritten_ = true;
        highPortsHandedOut_ = highPortsHandedOut_ || handedOut;
      }
      if (first >= kLowPorts) return;
      lines = &lines_[kLowPortsLines];
      last = std::min(last, kLowPorts - 1);
      break;
    case RegionId::kHb:
      lines = &lines_[kHbLines];
      break;
    case RegionId::kD31F0:
      lines = &lines_[kD31F0Lines];
      break;
    case RegionId::kD31F3:
      lines = &lines_[kD31F3Lines];
      break;
    default:
      return;  // the controller window is cleared whole; the rest is not the board's to clear
  }
  uint64_t& mask = handedOut ? lines->handedOut : lines->written;
  for (uint32_t line = first / kLine; line <= last / kLine; ++line) mask |= uint64_t{1} << line;
}

uint8_t* Board::Storage(Space space, uint32_t address, int width) {
  const Location at = Locate(space, address);
  if (at.region == nullptr || !Fits(*at.region, at.offset, width)) return nullptr;
  uint8_t* bytes = Bytes(at);
  // Bytes handed out may be written at any time: power-on clears them always.
  if (bytes != nullptr) NoteStored(at, width, true);
  return bytes;
}

void Board::ClearLines(uint8_t* page, PageLines& lines) {
  static_assert(kPciFunctionSize == kLine * 64 && kLowPorts == kLine * 64);  // a mask a page
  for (uint64_t clear = lines.written | lines.handedOut; clear != 0; clear &= clear - 1)
    std::memset(page + kLine * static_cast<uint32_t>(std::countr_zero(clear)), 0, kLine);
  lines.written = 0;
}

void Board::PowerOnKeeping(const KeptState* kept) {
  const bool allPorts = highPortsWritten_ || highPortsHandedOut_ || !highIoModels_.empty();
  if (allPorts) Zero(io_.data() + kLowPorts, io_.size() - kLowPorts);
  highPortsWritten_ = false;
  ClearLines(io_.data(), lines_[kLowPortsLines]);
  Zero(mc_.data(), mc_.size());
  ClearLines(hb_.data(), lines_[kHbLines]);
  ClearLines(d31f0_.data(), lines_[kD31F0Lines]);
  ClearLines(d31f3_.data(), lines_[kD31F3Lines]);
  statusByte_ = 0;
  if (kept != nullptr) LoadKept(*kept);
  trace.Clear();
  accessCount = 0;
  postCodes.clear();
  warnings.clear();
  fatalCode = resetValue = 0;
  resetInjected = false;
  hangAt.clear();
  lastPort80Was16_ = false;
  pollKey_ = kNoPoll;
  for (auto& model : models_) model->OnReset(*this, false);
}

// Judges by the reset that ended this boot; when there was none, resetValue is 0 and the state
// counts as not warm.
KeptState Board::SaveKept() const {
  return SaveKeptAfter(resetValue);
}

// The board keeps a kept register whole, and the controller's warm-start report in MC+0xF14
// is one of them.
static_assert([] {
  for (const KeptRegister& k : kKeptRegisters) {
    if (k.reg->kept != (k.reg->width == 4 ? 0xFFFFFFFFu : (1u << (8 * k.reg->width)) - 1u))
      return false;
  }
  return true;
}());
constexpr size_t kKeptBringUpState = KeptIndexOf(RegSpace::kMc, 0xF14);
static_assert(kKeptBringUpState < kKeptRegisterCount);

KeptState Board::SaveKeptAfter(uint8_t reset) const {
  KeptState kept;
  kept.cmos = cmos_;
  for (size_t i = 0; i < kKeptRegisterCount; ++i)
    kept.registers[i] = detail::LoadBytes(keptBytes_[i], kKeptRegisters[i].reg->width);
  kept.warm = reset == 0x06;
  uint32_t& bringUp = kept.registers[kKeptBringUpState];
  if (kept.warm) {
    kept.mcWindow = mc_;
    bringUp |= kWarmIndication;  // the controller reports the warm start on the next boot
  } else {
    bringUp &= ~kWarmIndication;  // a controller that was reset reports no warm start
  }
  return kept;
}

void Board::LoadKept(const KeptState& kept) {
  cmos_ = kept.cmos;
  if (kept.warm) mc_ = kept.mcWindow;
  for (size_t i = 0; i < kKeptRegisterCount; ++i)
    detail::StoreBytes(keptBytes_[i], kKeptRegisters[i].reg->width, kept.registers[i]);
  if (kept.warm) {
    for (auto& model : models_) model->OnReset(*this, true);
  }
}

void Board::ApplyPresets(const std::vector<PresetRegister>& presets) {
  for (const PresetRegister& preset : presets) {
    if (preset.space == Space::kCmos) {
      // The address wraps at 256 and one byte is stored, whatever width the preset gives.
      cmos_[preset.address & 0xFF] = static_cast<uint8_t>(preset.value);
    } else {
      Poke(preset.space, preset.address, preset.width, preset.value);
    }
  }
}

// Makes the model answer for each byte of the range; a null model hands the bytes back to plain
// storage. Where two claims overlap, the later one wins.
void Board::Claim(Space space, uint32_t address, uint32_t length, Model* model) {
  // A model that claims several ranges in a row keeps its slot.
  uint8_t slot = 0;
  if (model != nullptr) {
    // Slots count from 1, since 0 means no model. Only the latest claimer is compared, so a model
    // that returns after another has claimed takes a second slot; its earlier ranges still lead to
    // it.
    if (claimedCount_ == 0 || claimed_[claimedCount_] != model) {
      if (claimedCount_ + 1 >= claimed_.size()) std::abort();  // more models than a board has
      claimed_[++claimedCount_] = model;
    }
    slot = static_cast<uint8_t>(claimedCount_);
  }
  Location at;
  for (uint32_t a = address; a < address + length; ++a) {
    if (at.region != nullptr && a - at.region->base < at.region->size)
      at.offset = a - at.region->base;  // still in the region of the byte before
    else
      at = Locate(space, a);
    // A range may run over gaps between regions; those bytes are left out and the rest is still
    // claimed.
    if (at.region == nullptr) continue;
    // High ports live in a map, where a missing entry means slot 0, so giving a port back erases
    // its entry.
    if (at.region->id == RegionId::kIo && at.offset >= kLowPorts) {
      if (slot != 0)
        highIoModels_[at.offset] = slot;
      else
        highIoModels_.erase(at.offset);
    } else if (uint8_t* slots = slots_[static_cast<int>(at.region->id)]) {
      slots[at.offset] = slot;
    }
  }
}

// The model that claimed a byte of an access that lies inside its region, if any. Ports from
// kLowPorts up are looked up one by one.
Model* Board::ModelAt(const Location& at, int width) const {
  const uint8_t* slots = slots_[static_cast<int>(at.region->id)];
  if (slots == nullptr) return nullptr;
  const bool ports = at.region->id == RegionId::kIo;
  // Offsets are not checked against the region's size, so the caller must have made sure that the
  // access fits.
  for (uint32_t i = 0; i < static_cast<uint32_t>(width); ++i) {
    const uint32_t offset = at.offset + i;
    uint8_t slot;
    if (ports && offset >= kLowPorts) {
      const auto found = highIoModels_.find(offset);
      slot = found == highIoModels_.end() ? 0 : found->second;
    } else {
      slot = slots[offset];
    }
    // The first claimed byte decides for the whole access: four bytes of which only the third is
    // claimed all go to that model.
    if (slot != 0) return claimed_[slot];
  }
  return nullptr;
}

bool Board::McEnabled() const {
  return detail::LoadBytes(&hb_[kMcWindowRegister.offset], kMcWindowRegister.width) ==
         kMcWindowEnabled;
}

// Reads storage without asking a model. An address outside every region, or an access that does
// not fit, gives all ones, such as 0xFF for one byte.
uint32_t Board::PeekAny(Space space, uint32_t address, int width) const {
  const Location at = Locate(space, address);
  if (at.region == nullptr || !Fits(*at.region, at.offset, width)) return detail::WidthMask(width);
  const uint8_t* bytes = Bytes(at);
  return bytes ? detail::LoadBytes(bytes, width) : detail::WidthMask(width);
}

void Board::PokeAny(Space space, uint32_t address, int width, uint32_t value) {
  const Location at = Locate(space, address);
  if (at.region == nullptr || !Fits(*at.region, at.offset, width)) return;
  uint8_t* bytes = Bytes(at);
  if (bytes == nullptr) return;
  NoteStored(at, width, false);
  detail::StoreBytes(bytes, width, value);
}

// Everything but the common cases of Access (a low port, a register of the enabled controller
// window) and DRAM: PCI configuration, the status byte, high ports, and the accesses the board
// warns about.
uint32_t Board::GeneralAccess(Space space, bool write, uint32_t address, int width,
                              uint32_t value) {
  const Location at = Locate(space, address);
  const RegionId id = at.region != nullptr ? at.region->id : RegionId::kMem;
  uint32_t result = value;
  // Outside every region an access still may not cross a page.
  const uint32_t last = address + static_cast<uint32_t>(width) - 1;
  const bool fits =
      at.region != nullptr ? Fits(*at.region, at.offset, width) : (address >> 12) == (last >> 12);
  uint8_t* bytes = at.region != nullptr && fits ? Bytes(at) : nullptr;
  if (write && bytes != nullptr) NoteStored(at, width, false);
  if (id == RegionId::kMc && !McEnabled()) {
    Warn(fmt::format("{} {} before the controller window is enabled",
                     write ? "write to" : "read of", RegisterName(space, address)));
    if (!write) result = detail::WidthMask(width);
  } else if (space == Space::kMem && !fits) {
    Warn(fmt::format("{}-bit access at 0x{:08x} crosses a register block", width * 8, address));
    if (!write) result = detail::WidthMask(width);
  } else if (space == Space::kMem && bytes == nullptr) {
    Warn(fmt::format("{} unmapped address 0x{:08x}", write ? "write to" : "read of", address));
    if (!write) result = detail::WidthMask(width);
  } else if (bytes == nullptr) {
    if (!write) result = detail::WidthMask(width);  // a port access past the last port
  } else if (Model* model = ModelAt(at, width)) {
    result = ModelAccess(model, space, write, address, width, value);
  } else if (write) {
    detail::StoreBytes(bytes, width, value);
  } else {
    result = detail::LoadBytes(bytes, width);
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
  // The mask lets a model return more bits than were asked for without their reaching the caller.
  return model->Read(*this, space, address, width) & detail::WidthMask(width);
}

// Access sends a traced boot the full way, so there is no trace to keep here.
uint32_t Board::ClaimedAccess(Model& model, AccessOp op, uint32_t address, uint32_t value) {
  CountAccess();
  uint32_t result;
  if (op.write()) {
    result = value & detail::WidthMask(op.width());
    model.Write(*this, op.space(), address, op.width(), result);
  } else {
    result = model.Read(*this, op.space(), address, op.width()) & detail::WidthMask(op.width());
  }
  WatchAccess(op, address, result);
  return result;
}

uint32_t Board::AccessInFull(Space space, bool write, uint32_t address, int width, uint32_t value) {
  if (replay_ != nullptr) [[unlikely]]
    return ReplayAccess(space, write, address, width, value);
  if (resetAt_ >= 0 && accessCount == static_cast<uint64_t>(resetAt_)) [[unlikely]]
    InjectReset();
  ++accessCount;
  if (write) value &= detail::WidthMask(width);
  // DRAM, the most frequent of the accesses here (DRAM commands and samples), is the first
  // region and needs no decode.
  static_assert(kRegions[0].id == RegionId::kDram && kRegions[0].base == 0);
  const bool dram = space == kRegions[0].space && address < kRegions[0].size;
  uint32_t result;
  if (!dram) {
    result = GeneralAccess(space, write, address, width, value);
  } else if (!write) {
    result = dram_ ? dram_->Read(*this, space, address, width) : 0;
  } else {
    if (dram_) dram_->Write(*this, space, address, width, value);
    result = value;
  }
  AfterAccess(space, write, address, width, result);
  return result;
}

}  // namespace sim
