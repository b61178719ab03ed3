// Devices described as tables of registers. Each register says where it sits (region, offset,
// width), the value a reset leaves in it, which bits a write cannot change, which bits a write
// of 1 clears, and which of the device's hooks run before a write lands, after it and on a
// read. A register of the register catalogue takes its place, width, reset value and kept bits
// from it (RegisterInfo::Catalogued); the device adds only the rules and the hooks. The board keeps
// the bytes; a register's hooks give it the behaviour storage alone does not have. Registers that
// are plain storage with a reset value are never claimed, so accesses to them stay on the board's
// storage path.
//
// An access may cover part of a register or several (the hardware's registers overlap and are
// reached at unaligned addresses): every register it touches takes the bytes written to it, and
// bytes outside every register are plain storage.
#ifndef MEMINIT_SIM_REGISTER_MODEL_H_
#define MEMINIT_SIM_REGISTER_MODEL_H_

#include <stdint.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "sim/board.h"
#include "sim/regions.h"

namespace sim {

namespace model_detail {
// Not constexpr: a register table that names a register the catalogue lacks reaches it and does
// not compile.
void NotACataloguedRegister();

// The catalogued register of `space` at `offset` (channel 0's), or null.
constexpr const CatalogueRegister* FindCatalogued(RegSpace space, uint32_t offset) {
  for (const CatalogueRegister& r : kRegisterCatalogue) {
    if (r.space == space && r.offset == offset) return &r;
  }
  return nullptr;
}
}  // namespace model_detail

template <typename Device>
struct RegisterInfo {
  RegionId region;
  uint32_t offset;
  uint8_t width;  // 1, 2 or 4 bytes
  uint32_t reset = 0;
  uint32_t readOnly = 0;         // bits a write leaves as they are
  uint32_t writeOneToClear = 0;  // bits a write of 1 clears and a write of 0 leaves
  // Before a write lands: the value to store, from the one the bit rules give (`next`); `written`
  // has the bytes the access wrote set.
  uint32_t (Device::*beforeWrite)(Board&, const RegisterInfo& reg, uint32_t old, uint32_t next,
                                  uint32_t written) = nullptr;
  // After a write landed (`now` is what it stored).
  void (Device::*afterWrite)(Board&, const RegisterInfo& reg, uint32_t old, uint32_t now,
                             uint32_t written) = nullptr;
  // A read: the value it returns, from what the register holds when the read comes.
  uint32_t (Device::*onRead)(Board&, const RegisterInfo& reg, uint32_t stored) = nullptr;
  bool kept = false;  // survives every reset (the board keeps it in the saved state)
  const CatalogueRegister* catalogued = nullptr;  // the register it models, if catalogued

  // The catalogue's register at `offset` of `space` (channel `channel`'s copy of a per-channel
  // one), where the catalogue places it, of its width, reset value and kept bits: a model gives it
  // behaviour with the rules and hooks below and states none of its facts.
  static constexpr RegisterInfo Catalogued(RegSpace space, uint32_t offset, uint32_t channel = 0) {
    const CatalogueRegister* reg = model_detail::FindCatalogued(space, offset);
    if (reg == nullptr || (channel != 0 && !reg->perChannel) || channel > 1)
      model_detail::NotACataloguedRegister();
    const Location at = Locate(Space::kMem, AddressOf(space, offset + channel * kChannelStride));
    RegisterInfo r{};
    r.region = at.region->id;
    r.offset = at.offset;
    r.width = reg->width;
    r.reset = reg->reset;
    r.kept = reg->kept != 0;
    r.catalogued = reg;
    return r;
  }
  // `bytes` bytes of the register from byte `first` alone: where the device's behaviour belongs
  // to those bytes and the rest of the register is plain storage.
  constexpr RegisterInfo Bytes(uint32_t first, uint8_t bytes) const {
    if (first + bytes > width) model_detail::NotACataloguedRegister();
    RegisterInfo r = *this;
    r.offset = offset + first;
    r.width = bytes;
    r.reset = (reset >> (8 * first)) & detail::WidthMask(bytes);
    return r;
  }
  constexpr RegisterInfo ReadOnlyBits(uint32_t bits) const {
    return With(&RegisterInfo::readOnly, bits);
  }
  constexpr RegisterInfo ClearedByOne(uint32_t bits) const {
    return With(&RegisterInfo::writeOneToClear, bits);
  }
  constexpr RegisterInfo Before(decltype(beforeWrite) hook) const {
    return With(&RegisterInfo::beforeWrite, hook);
  }
  constexpr RegisterInfo After(decltype(afterWrite) hook) const {
    return With(&RegisterInfo::afterWrite, hook);
  }
  constexpr RegisterInfo OnRead(decltype(onRead) hook) const {
    return With(&RegisterInfo::onRead, hook);
  }
  // The register with one of its rules or hooks set.
  template <typename T>
  constexpr RegisterInfo With(T RegisterInfo::*member, T value) const {
    RegisterInfo r = *this;
    r.*member = value;
    return r;
  }

  constexpr Space space() const { return RegionOf(region).space; }
  constexpr uint32_t address() const { return RegionOf(region).base + offset; }
  constexpr bool Plain() const {
    return readOnly == 0 && writeOneToClear == 0 && beforeWrite == nullptr &&
           afterWrite == nullptr && onRead == nullptr;
  }
};

// A device model whose behaviour is its table of registers (Device derives from
// RegisterModel<Device>). All of a device's registers lie in one address space.
template <typename Device>
class RegisterModel : public Model {
 public:
  using Register = RegisterInfo<Device>;

  // Claims the registers that do more than store and puts every reset value in place, the kept
  // registers' too: the device is new (a board's saved state, loaded afterwards, may replace
  // them). Each claimed register gets a port of its own, so that the board hands an access
  // straight to the register it starts in.
  void Install(Board& board) {
    ports_.clear();
    // Room for every register, as StickBits may open a port later and ports never move once the
    // board holds them; a device with no port yet makes room then.
    if (std::any_of(registers_.begin(), registers_.end(),
                    [](const Register& r) { return !r.Plain(); }))
      ports_.reserve(registers_.size());
    for (const Register& r : registers_) {
      if (!r.Plain()) {
        ports_.emplace_back(this, &r, board);
        board.Claim(r.space(), r.address(), r.width, &ports_.back());
      }
      board.Poke(r.space(), r.address(), r.width, r.reset);
    }
  }

  // ---- Test side, for every device of this kind ----
  // From now on bits `mask` of the register at `address` read as `bits`, whatever is stored and
  // whatever the device's hooks would have them read: a stuck line on the bus. A register that
  // was plain storage is claimed for it.
  void StickBits(Board& board, uint32_t address, uint32_t mask, uint32_t bits) {
    RegisterPort* port = PortAt(address);
    if (port == nullptr) {
      const Register* reg = nullptr;
      for (const Register& r : registers_) reg = r.address() == address ? &r : reg;
      if (reg == nullptr) std::abort();  // not a register of the device
      if (ports_.empty()) ports_.reserve(registers_.size());
      port = &ports_.emplace_back(this, reg, board);
      board.Claim(reg->space(), reg->address(), reg->width, port);
    }
    port->Stick(mask, bits);
  }

  // An access the board hands to the device as a whole goes byte by byte.
  uint32_t Read(Board& board, Space space, uint32_t address, int width) override {
    return ReadSpanning(board, space, address, width);
  }
  void Write(Board& board, Space space, uint32_t address, int width, uint32_t value) override {
    WriteSpanning(board, space, address, width, value);
  }

  // A reset brings every register back to its reset value, but for the kept ones and those of a
  // region a warm reset keeps.
  void OnReset(Board& board, bool warm) override { ResetRegisters(board, warm); }

  std::span<const Register> registers() const { return registers_; }

 protected:
  explicit RegisterModel(std::span<const Register> registers) : registers_(registers) {}
  // For a device whose table is a member of its own (built from its settings): it names the
  // table in its constructor's body, and Install first reads it.
  RegisterModel() = default;
  void UseRegisters(std::span<const Register> registers) { registers_ = registers; }

  void ResetRegisters(Board& board, bool warm) {
    for (const Register& r : registers_) {
      if (r.kept || (warm && RegionOf(r.region).keptWarm)) continue;
      board.Poke(r.space(), r.address(), r.width, r.reset);
    }
  }

 private:
  // A register's port: the board's way into one register. An access that lies inside the register
  // (the usual case) takes the short way; one that spans registers or plain bytes goes byte by
  // byte.
  class RegisterPort final : public Model {
   public:
    RegisterPort(RegisterModel* device, const Register* reg, Board& board)
        : device_(device),
          reg_(reg),
          bytes_(board.Storage(reg->space(), reg->address(), reg->width)),
          address_(reg->address()),
          direct_(bytes_ != nullptr && detail::QuickWidth(reg->width)),
          whole_(direct_ ? reg->width : 0) {}
    uint32_t Read(Board& board, Space space, uint32_t address, int width) override {
      const uint32_t within = address - address_;
      if (Inside(within, width)) [[likely]]
        return ReadInside(board, space, within, width);
      return device_->ReadSpanning(board, space, address, width);
    }
    void Write(Board& board, Space space, uint32_t address, int width, uint32_t value) override {
      const uint32_t within = address - address_;
      if (Inside(within, width)) [[likely]]
        return WriteInside(board, space, within, width, value);
      device_->WriteSpanning(board, space, address, width, value);
    }
    // The board's bookkeeping (Board::ClaimedAccess) and the register's work in one call, with
    // the register's bytes loaded and stored at its own width. An access from the register's
    // first byte (nearly every one) has its width and place known here; the rest, and a register
    // with a before-write hook, take the general way. The short write makes no call but the
    // after-write hook's, a tail call, and needs no frame.
    uint32_t ReadAccess(Board& board, AccessOp op, uint32_t address) override {
      return ByFirstByte(
          op, address == address_,
          [&]<int kWidth, int kAccess>() { return ReadAs<kWidth>(board, op.space(), 0, kAccess); },
          [&] { return ReadPart(board, op, address); });
    }
    void WriteAccess(Board& board, AccessOp op, uint32_t address, uint32_t value) override {
      return ByFirstByte(
          op, address == address_ && reg_->beforeWrite == nullptr,
          [&]<int kWidth, int kAccess>() {
            return WriteAs<kWidth, false>(board, op.space(), 0, kAccess, value);
          },
          [&] { return WritePart(board, op, address, value); });
    }
    void Stick(uint32_t mask, uint32_t bits) {
      stuckMask_ = mask;
      stuckBits_ = bits & mask;
    }
    uint32_t Stuck(uint32_t value) const { return (value & ~stuckMask_) | stuckBits_; }
    uint32_t address() const { return address_; }

   private:
    [[gnu::noinline]] uint32_t ReadPart(Board& board, AccessOp op, uint32_t address) {
      const uint32_t within = address - address_;
      if (!direct_ || !Inside(within, op.width()))
        return board.ClaimedAccess(*this, op, address, 0);
      switch (reg_->width) {
        case 1:
          return ReadAs<1>(board, op.space(), within, op.width());
        case 2:
          return ReadAs<2>(board, op.space(), within, op.width());
        default:
          return ReadAs<4>(board, op.space(), within, op.width());
      }
    }
    [[gnu::noinline]] void WritePart(Board& board, AccessOp op, uint32_t address, uint32_t value) {
      const uint32_t within = address - address_;
      if (!direct_ || !Inside(within, op.width())) {
        board.ClaimedAccess(*this, op, address, value);
        return;
      }
      switch (reg_->width) {
        case 1:
          return WriteAs<1, true>(board, op.space(), within, op.width(), value);
        case 2:
          return WriteAs<2, true>(board, op.space(), within, op.width(), value);
        default:
          return WriteAs<4, true>(board, op.space(), within, op.width(), value);
      }
    }
    // `quick(<register's width, access's width>)` for an access from the register's first byte
    // (`fromFirstByte`) that the board's bytes serve; `otherwise()` for the rest.
    template <typename Quick, typename Otherwise>
    [[gnu::always_inline]] auto ByFirstByte(AccessOp op, bool fromFirstByte, Quick quick,
                                            Otherwise otherwise) {
      if (fromFirstByte) [[likely]] {
        // The two widths, one hex digit each (0x21: one byte of a 16-bit register); without
        // the register's bytes whole_ is 0, which no case takes.
        switch (static_cast<uint32_t>(whole_) << 4 | static_cast<uint32_t>(op.width())) {
          case 0x11:
            return quick.template operator()<1, 1>();
          case 0x21:
            return quick.template operator()<2, 1>();
          case 0x22:
            return quick.template operator()<2, 2>();
          case 0x41:
            return quick.template operator()<4, 1>();
          case 0x42:
            return quick.template operator()<4, 2>();
          case 0x44:
            return quick.template operator()<4, 4>();
          default:
            break;
        }
      }
      return otherwise();
    }
    // An access of `width` bytes from byte `within` of a register of kWidth bytes.
    template <int kWidth>
    [[gnu::always_inline]] uint32_t ReadAs(Board& board, Space space, uint32_t within, int width) {
      board.CountAccess();
      const uint32_t result = Answer(board, detail::LoadBytes(bytes_, kWidth), within, width);
      board.WatchAccess(AccessOp{space, false, width}, address_ + within, result);
      return result;
    }
    // The write is watched before the after-write hook runs, so that the hook is a tail call:
    // the watch of a write only forgets the poll and notes the POST port's width, which no hook
    // reads, and a hook that ends the run leaves nothing of the watch to matter.
    template <int kWidth, bool kBeforeWrite>
    [[gnu::always_inline]] void WriteAs(Board& board, Space space, uint32_t within, int width,
                                        uint32_t value) {
      const Register& r = *reg_;
      board.CountAccess();
      const uint32_t result = value & detail::WidthMask(width);
      const uint32_t stored = detail::LoadBytes(bytes_, kWidth);
      const uint32_t written = detail::WidthMask(width) << (8 * within);
      const uint32_t bits = result << (8 * within);
      const uint32_t next = kBeforeWrite ? device_->NextValue(board, r, stored, bits, written)
                                         : Ruled(r, stored, bits, written);
      detail::StoreBytes(bytes_, kWidth, next);
      board.WatchAccess(AccessOp{space, true, width}, address_ + within, result);
      if (r.afterWrite != nullptr)
        (device_->Self().*(r.afterWrite))(board, r, stored, next, written);
    }
    // An access of `width` bytes from byte `within` of the register lies inside it.
    bool Inside(uint32_t within, int width) const {
      return within < reg_->width && within + static_cast<uint32_t>(width) <= reg_->width;
    }
    uint32_t ReadInside(Board& board, Space space, uint32_t within, int width) {
      return Answer(board, Stored(board, space), within, width);
    }
    // What a read of `width` bytes from byte `within` returns of a register that holds `stored`:
    // the read hook's value, with the stuck bits, shifted down to the access.
    [[gnu::always_inline]] uint32_t Answer(Board& board, uint32_t stored, uint32_t within,
                                           int width) {
      const Register& r = *reg_;
      uint32_t value = stored;
      if (r.onRead != nullptr) value = (device_->Self().*(r.onRead))(board, r, value);
      return (Stuck(value) >> (8 * within)) & detail::WidthMask(width);
    }
    void WriteInside(Board& board, Space space, uint32_t within, int width, uint32_t value) {
      const uint32_t old = Stored(board, space);
      device_->ApplyWrite(board, *reg_, address_, old, value << (8 * within),
                          detail::WidthMask(width) << (8 * within));
    }
    // What the register holds: straight from its bytes, found once when the port opened.
    uint32_t Stored(const Board& board, Space space) const {
      if (direct_) [[likely]]
        return detail::LoadBytes(bytes_, reg_->width);
      return board.Peek(space, address_, reg_->width);
    }

    RegisterModel* device_;
    const Register* reg_;
    // The register's bytes on the board, null when it keeps none. A write through them is the
    // board's Poke: the one thing Poke adds, noting a write to a port from 0x1000 up, the board
    // does not need for a claimed port (it clears every port at power-on while a model holds one).
    uint8_t* bytes_;
    uint32_t address_;  // the register's
    bool direct_;       // bytes_ is there, at a width the board loads and stores itself
    uint8_t whole_;     // the register's width when direct_; else 0
    uint32_t stuckMask_ = 0, stuckBits_ = 0;
  };

  RegisterPort* PortAt(uint32_t address) {
    for (RegisterPort& port : ports_) {
      if (port.address() == address) return &port;
    }
    return nullptr;
  }

  Device& Self() { return static_cast<Device&>(*this); }

  // A byte of a register: which register, and the byte's place in it.
  struct Entry {
    const Register* reg;
    uint32_t within;
  };
  // Only accesses that span registers need the index, so it is built at the first of them.
  Entry At(uint32_t address) {
    if (index_.empty()) IndexRegisters();
    const uint32_t i = address - first_;
    if (i >= index_.size()) return {nullptr, 0};
    const uint16_t slot = index_[i];
    return slot == 0 ? Entry{nullptr, 0} : Entry{&registers_[(slot >> 2) - 1], slot & 3u};
  }

  // A write of `bits` to the bytes `written` of register r (at `address`), which holds `old`.
  void ApplyWrite(Board& board, const Register& r, uint32_t address, uint32_t old, uint32_t bits,
                  uint32_t written) {
    const uint32_t next = NextValue(board, r, old, bits, written);
    board.Poke(r.space(), address, r.width, next);
    if (r.afterWrite != nullptr) (Self().*(r.afterWrite))(board, r, old, next, written);
  }

  // What such a write stores: the bit rules, then the hook before the write lands.
  uint32_t NextValue(Board& board, const Register& r, uint32_t old, uint32_t bits,
                     uint32_t written) {
    const uint32_t next = Ruled(r, old, bits, written);
    if (r.beforeWrite != nullptr) return (Self().*(r.beforeWrite))(board, r, old, next, written);
    return next;
  }
  // The bit rules alone: read-only bits keep their value, write-one-to-clear bits clear.
  static uint32_t Ruled(const Register& r, uint32_t old, uint32_t bits, uint32_t written) {
    const uint32_t rules = r.readOnly | r.writeOneToClear;
    uint32_t next = (old & ~written) | (bits & written);
    next = (next & ~rules) | (old & rules);
    return next & ~(bits & written & r.writeOneToClear);
  }

  [[gnu::noinline]] uint32_t ReadSpanning(Board& board, Space space, uint32_t address, int width) {
    uint32_t result = board.Peek(space, address, width);
    for (int i = 0; i < width;) {
      const Entry e = At(address + static_cast<uint32_t>(i));
      if (e.reg == nullptr) {
        ++i;
        continue;
      }
      uint32_t value = board.Peek(space, e.reg->address(), e.reg->width);
      if (e.reg->onRead != nullptr) value = (Self().*(e.reg->onRead))(board, *e.reg, value);
      if (const RegisterPort* port = PortAt(e.reg->address())) value = port->Stuck(value);
      for (uint32_t within = e.within; i < width && within < e.reg->width; ++i, ++within) {
        const uint32_t byte = (value >> (8 * within)) & 0xFFu;
        result = (result & ~(0xFFu << (8 * i))) | (byte << (8 * i));
      }
    }
    return result;
  }

  [[gnu::noinline]] void WriteSpanning(Board& board, Space space, uint32_t address, int width,
                                       uint32_t value) {
    for (int i = 0; i < width;) {
      const uint32_t at = address + static_cast<uint32_t>(i);
      const Entry e = At(at);
      if (e.reg == nullptr) {
        board.Poke(space, at, 1, (value >> (8 * i)) & 0xFFu);
        ++i;
        continue;
      }
      const uint32_t old = board.Peek(space, e.reg->address(), e.reg->width);
      uint32_t written = 0, bits = 0;
      for (uint32_t within = e.within; i < width && within < e.reg->width; ++i, ++within) {
        written |= 0xFFu << (8 * within);
        bits |= ((value >> (8 * i)) & 0xFFu) << (8 * within);
      }
      ApplyWrite(board, *e.reg, e.reg->address(), old, bits, written);
    }
  }

  void IndexRegisters() {
    index_.clear();
    if (registers_.empty()) return;
    uint32_t first = registers_[0].address(), last = first;
    for (const Register& r : registers_) {
      if (r.space() != registers_[0].space()) std::abort();  // one space per device
      first = std::min(first, r.address());
      last = std::max(last, r.address() + r.width - 1);
    }
    first_ = first;
    index_.assign(last - first + 1, 0);
    for (size_t k = 0; k < registers_.size(); ++k) {
      for (uint32_t b = 0; b < registers_[k].width; ++b) {
        uint16_t& slot = index_[registers_[k].address() - first + b];
        if (slot != 0 || k >= 0x3FFF) std::abort();  // a device's registers do not overlap
        slot = static_cast<uint16_t>(((k + 1) << 2) | b);
      }
    }
  }

  std::span<const Register> registers_;
  std::vector<RegisterPort> ports_;
  uint32_t first_ = 0;
  // Per byte from first_: (1 + the register holding it) << 2 | the byte's place in it; 0: none.
  std::vector<uint16_t> index_;
};

}  // namespace sim

#endif  // MEMINIT_SIM_REGISTER_MODEL_H_
