// Devices described as tables of registers. Each register says where it sits (region, offset,
// width), the value a reset leaves in it, which bits a write cannot change, which bits a write
// of 1 clears, and which of the device's hooks run before a write lands, after it and on a
// read. The board keeps the bytes; a register's hooks give it the behaviour storage alone does
// not have. Registers that are plain storage with a reset value are never claimed, so accesses
// to them stay on the board's storage path.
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
  // them).
  void Install(Board& board) {
    IndexRegisters();
    for (const Register& r : registers_) {
      if (!r.Plain()) board.Claim(r.space(), r.address(), r.width, this);
      board.Poke(r.space(), r.address(), r.width, r.reset);
    }
  }

  uint32_t Read(Board& board, Space space, uint32_t address, int width) override {
    const Register* exact = At(address);
    if (exact != nullptr && exact->width == width && exact->address() == address) [[likely]] {
      const uint32_t stored = board.Peek(space, address, width);
      return exact->onRead != nullptr ? (Self().*(exact->onRead))(board, *exact, stored) : stored;
    }
    uint32_t result = board.Peek(space, address, width);
    for (int i = 0; i < width;) {
      const Register* r = At(address + static_cast<uint32_t>(i));
      if (r == nullptr) {
        ++i;
        continue;
      }
      uint32_t value = board.Peek(space, r->address(), r->width);
      if (r->onRead != nullptr) value = (Self().*(r->onRead))(board, *r, value);
      for (; i < width && address + static_cast<uint32_t>(i) < r->address() + r->width; ++i) {
        const uint32_t within = address + static_cast<uint32_t>(i) - r->address();
        const uint32_t byte = (value >> (8 * within)) & 0xFFu;
        result = (result & ~(0xFFu << (8 * i))) | (byte << (8 * i));
      }
    }
    return result;
  }

  void Write(Board& board, Space space, uint32_t address, int width, uint32_t value) override {
    const Register* exact = At(address);
    if (exact != nullptr && exact->width == width && exact->address() == address) [[likely]] {
      Land(board, *exact, board.Peek(space, address, width), value, detail::WidthMask(width));
      return;
    }
    for (int i = 0; i < width;) {
      const uint32_t at = address + static_cast<uint32_t>(i);
      const Register* r = At(at);
      if (r == nullptr) {
        board.Poke(space, at, 1, (value >> (8 * i)) & 0xFFu);
        ++i;
        continue;
      }
      const uint32_t old = board.Peek(space, r->address(), r->width);
      uint32_t written = 0, bits = 0;
      for (; i < width && address + static_cast<uint32_t>(i) < r->address() + r->width; ++i) {
        const uint32_t within = address + static_cast<uint32_t>(i) - r->address();
        written |= 0xFFu << (8 * within);
        bits |= ((value >> (8 * i)) & 0xFFu) << (8 * within);
      }
      Land(board, *r, old, bits, written);
    }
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
  Device& Self() { return static_cast<Device&>(*this); }
  // A write of `bits` to the bytes `written` of register r, which holds `old`.
  void Land(Board& board, const Register& r, uint32_t old, uint32_t bits, uint32_t written) {
    const uint32_t rules = r.readOnly | r.writeOneToClear;
    uint32_t next = (old & ~written) | (bits & written);
    next = (next & ~rules) | (old & rules);
    next &= ~(bits & written & r.writeOneToClear);
    if (r.beforeWrite != nullptr) next = (Self().*(r.beforeWrite))(board, r, old, next, written);
    board.Poke(r.space(), r.address(), r.width, next);
    if (r.afterWrite != nullptr) (Self().*(r.afterWrite))(board, r, old, next, written);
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
        uint8_t& slot = index_[registers_[k].address() - first + b];
        if (slot != 0 || k >= 255) std::abort();  // a device's registers do not overlap
        slot = static_cast<uint8_t>(k + 1);
      }
    }
  }
  const Register* At(uint32_t address) const {
    const uint32_t i = address - first_;
    if (i >= index_.size()) return nullptr;
    const uint8_t k = index_[i];
    return k == 0 ? nullptr : &registers_[k - 1];
  }

  std::span<const Register> registers_;
  uint32_t first_ = 0;
  std::vector<uint8_t> index_;  // per byte from first_: 1 + the register holding it, or 0
};

}  // namespace sim

#endif  // MEMINIT_SIM_REGISTER_MODEL_H_
