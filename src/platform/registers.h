// The register vocabulary: where the module's registers live and how their bits are named.
//
// One header for the module, the simulated board, the tools and the tests. It needs nothing but
// <stdint.h>, so the freestanding module and the host code read the same names:
//   - the windows: the controller's register block, the PCI functions behind the enhanced
//     configuration window, the status byte, and the I/O ports the module drives;
//   - the notation the registers are named by: MC(0x250), MCch(1, 0x248), HB(0x48), D31F0(0xA2),
//     D31F3(0x40), in which the catalogue gives their addresses (the module reaches them through
//     the handles of platform/register_handles.h);
//   - bit fields: `BitField{20, 16}` with Get, Put and Mask; the fields of catalogued registers
//     are named in platform/register_catalogue.h, and taken from it by name.
#ifndef MEMINIT_PLATFORM_REGISTERS_H_
#define MEMINIT_PLATFORM_REGISTERS_H_

#include <stdint.h>

// ---- Windows ---------------------------------------------------------------------------------

inline constexpr uint32_t kMcBase = 0xFED14000;    // memory-controller register window (HB+0x48)
inline constexpr uint32_t kMcSize = 0x1000;        // one 4 KiB page
inline constexpr uint32_t kChannelStride = 0x400;  // channel 1's copy of a per-channel register
inline constexpr uint32_t kPciConfigBase = 0xE0000000;  // PCI enhanced configuration window
inline constexpr uint32_t kPciConfigSize = 0x10000000;  // 256 buses of 32 devices of 8 functions
inline constexpr uint32_t kPciFunctionSize = 0x1000;    // one function's configuration space
inline constexpr uint32_t kStatusByteAddress = 0xFED40000;  // bit 7: the window may be used

// I/O ports.
inline constexpr uint16_t kPortCmosIndex = 0x72;  // upper CMOS bank: index, then data
inline constexpr uint16_t kPortCmosData = 0x73;
inline constexpr uint16_t kPortTimer2 = 0x42;      // timer channel 2 (the speaker's tone)
inline constexpr uint16_t kPortTimerMode = 0x43;   // timer mode
inline constexpr uint16_t kPortSpeaker = 0x61;     // speaker gate; a read is one bus cycle's delay
inline constexpr uint16_t kPortPost = 0x80;        // progress codes; 0x81 takes a fatal stop's 0xEE
inline constexpr uint16_t kPortResumeMark = 0x84;  // written on the resume path
inline constexpr uint16_t kPortEntryMark = 0x85;   // written at entry
inline constexpr uint16_t kPortResetControl = 0xCF9;
// SMBus host block, decoded at port 0x500 by the boot firmware.
inline constexpr uint16_t kPortSmbStatus = 0x500;   // bit 1 done; bits 4:2 failed; write 1 to clear
inline constexpr uint16_t kPortSmbControl = 0x502;  // writing it starts the transfer
inline constexpr uint16_t kPortSmbCommand = 0x503;  // EEPROM byte offset
inline constexpr uint16_t kPortSmbAddress = 0x504;  // device address, bit 0 = read
inline constexpr uint16_t kPortSmbData = 0x505;

// ---- Notation --------------------------------------------------------------------------------

// PCI enhanced configuration address of bus 0, device `dev`, function `fn`, register `reg`.
constexpr uint32_t PciConfig(uint32_t dev, uint32_t fn, uint32_t reg) {
  return kPciConfigBase + (dev << 15) + (fn << 12) + reg;
}

// MC+0xNNN: a controller register.
constexpr uint32_t MC(uint32_t offset) {
  return kMcBase + offset;
}
// MC+0xNNN of channel `ch` (channel 1's copy sits 0x400 above channel 0's).
constexpr uint32_t MCch(uint32_t channel, uint32_t offset) {
  return kMcBase + offset + channel * kChannelStride;
}
// HB+0xNN: host bridge, bus 0 device 0 function 0.
constexpr uint32_t HB(uint32_t reg) {
  return PciConfig(0, 0, reg);
}
// D31F0+0xNN: bus 0 device 31 function 0 (revision, in-progress mark, reset options).
constexpr uint32_t D31F0(uint32_t reg) {
  return PciConfig(31, 0, reg);
}
// D31F3+0xNN: bus 0 device 31 function 3, the SMBus controller.
constexpr uint32_t D31F3(uint32_t reg) {
  return PciConfig(31, 3, reg);
}

// ---- Bit fields ------------------------------------------------------------------------------

constexpr uint32_t Bit(uint32_t n) {
  return 1u << n;
}
// Bits hi:lo in place.
constexpr uint32_t Bits(uint32_t hi, uint32_t lo) {
  return ((hi >= 31) ? 0xFFFFFFFFu : ((1u << (hi + 1)) - 1u)) & ~((1u << lo) - 1u);
}
// Shorthands for a field used once, named where it is used: Field(v, 19, 16) is the value of
// bits 19:16 of v, Place(x, 19, 16) puts x there (bits beyond the field's width are dropped).
constexpr uint32_t Field(uint32_t value, uint32_t hi, uint32_t lo) {
  return (value & Bits(hi, lo)) >> lo;
}
constexpr uint32_t Place(uint32_t value, uint32_t hi, uint32_t lo) {
  return (value << lo) & Bits(hi, lo);
}

// Bits hi:lo of a register of up to 32 bits, for a field named once and used in several places.
// A field is made at compile time only, and one whose high bit lies below its low bit (or past
// bit 31) does not compile. Its operations are forced inline: the firmware is built for size,
// and out of line each would be a call with the field's address where inline it is one or two
// instructions on constants.
struct FieldValue;

namespace bit_field_detail {
// Not constexpr: a field made with hi < lo or hi > 31 calls it and so fails to compile.
void HighBitBelowLowBitOrPast31();
}  // namespace bit_field_detail

struct BitField {
  uint8_t hi;
  uint8_t lo;

  consteval BitField(unsigned high, unsigned low)
      : hi(static_cast<uint8_t>(high)), lo(static_cast<uint8_t>(low)) {
    if (high < low || high > 31) bit_field_detail::HighBitBelowLowBitOrPast31();
  }

  // The field's bits in place.
  [[gnu::always_inline]] constexpr uint32_t Mask() const { return Bits(hi, lo); }
  // The field's value out of a register value.
  [[gnu::always_inline]] constexpr uint32_t Get(uint32_t reg) const {
    return (reg & Bits(hi, lo)) >> lo;
  }
  // A field value in place; bits beyond the field's width are dropped.
  [[gnu::always_inline]] constexpr uint32_t Put(uint32_t value) const {
    return (value << lo) & Bits(hi, lo);
  }
  // The field paired with a value, for a write of several fields at once (ModifyFields32).
  [[gnu::always_inline]] constexpr FieldValue To(uint32_t value) const;
};

struct FieldValue {
  BitField field;
  uint32_t value;
};
[[gnu::always_inline]] constexpr FieldValue BitField::To(uint32_t value) const {
  return FieldValue{*this, value};
}

// The register catalogue: every register's offset, width, reset value, kept bits and fields, and
// the fields the module, the board and the tools share, named from it.
#include "platform/register_catalogue.h"
// The module's handles on them.
#include "platform/register_handles.h"

#endif  // MEMINIT_PLATFORM_REGISTERS_H_
