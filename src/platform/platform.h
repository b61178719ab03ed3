// Platform layer: the only way the module reaches the outside world.
//
// The primitives below are declared once and defined by whichever backend is linked: the
// bare-metal x86 backend in the firmware build, the simulated board in host builds. Every other
// file of the module reaches hardware through them, so each access happens exactly once, in
// program order, at the width named by the call.
//
// The helpers after the primitives keep the three kinds of access apart: a plain write, a
// read-modify-write (a read followed by one write of the same width) and a read whose value is
// discarded. Registers are named in the notation of platform/registers.h (MC+0x250, HB+0x48,
// D31F0+0xA2).
#ifndef MEMINIT_PLATFORM_PLATFORM_H_
#define MEMINIT_PLATFORM_PLATFORM_H_

#include <stdint.h>

#include "platform/register_handles.h"
#include "platform/registers.h"

extern "C" {
uint8_t PlatformPortIn8(uint16_t port);
void PlatformPortOut8(uint16_t port, uint8_t value);
void PlatformPortOut16(uint16_t port, uint16_t value);
uint8_t PlatformRead8(uint32_t address);
uint16_t PlatformRead16(uint32_t address);
uint32_t PlatformRead32(uint32_t address);
void PlatformWrite8(uint32_t address, uint8_t value);
void PlatformWrite16(uint32_t address, uint16_t value);
void PlatformWrite32(uint32_t address, uint32_t value);
// Stops the processor for good (interrupts off, halt, forever).
[[noreturn]] void PlatformHalt();
}

// ---- Accesses --------------------------------------------------------------------------------

inline uint8_t PortIn8(uint16_t port) {
  return PlatformPortIn8(port);
}
inline void PortOut8(uint16_t port, uint8_t value) {
  PlatformPortOut8(port, value);
}
inline void PortOut16(uint16_t port, uint16_t value) {
  PlatformPortOut16(port, value);
}

inline uint8_t Read8(uint32_t address) {
  return PlatformRead8(address);
}
inline uint16_t Read16(uint32_t address) {
  return PlatformRead16(address);
}
inline uint32_t Read32(uint32_t address) {
  return PlatformRead32(address);
}
inline void Write8(uint32_t address, uint8_t value) {
  PlatformWrite8(address, value);
}
inline void Write16(uint32_t address, uint16_t value) {
  PlatformWrite16(address, value);
}
inline void Write32(uint32_t address, uint32_t value) {
  PlatformWrite32(address, value);
}

// Read-modify-write: one read, then one write of (old & ~clear) | set. Returns the value written.
inline uint8_t Modify8(uint32_t address, uint8_t clear, uint8_t set) {
  const uint8_t value = static_cast<uint8_t>((Read8(address) & ~clear) | set);
  Write8(address, value);
  return value;
}
inline uint16_t Modify16(uint32_t address, uint16_t clear, uint16_t set) {
  const uint16_t value = static_cast<uint16_t>((Read16(address) & ~clear) | set);
  Write16(address, value);
  return value;
}
inline uint32_t Modify32(uint32_t address, uint32_t clear, uint32_t set) {
  const uint32_t value = (Read32(address) & ~clear) | set;
  Write32(address, value);
  return value;
}

// Read-modify-write of one field: the field takes `value`, the other bits keep theirs.
[[gnu::always_inline]] inline uint8_t ModifyField8(uint32_t address, BitField field,
                                                   uint32_t value) {
  return Modify8(address, static_cast<uint8_t>(field.Mask()),
                 static_cast<uint8_t>(field.Put(value)));
}
[[gnu::always_inline]] inline uint16_t ModifyField16(uint32_t address, BitField field,
                                                     uint32_t value) {
  return Modify16(address, static_cast<uint16_t>(field.Mask()),
                  static_cast<uint16_t>(field.Put(value)));
}
[[gnu::always_inline]] inline uint32_t ModifyField32(uint32_t address, BitField field,
                                                     uint32_t value) {
  return Modify32(address, field.Mask(), field.Put(value));
}

// Read-modify-write of several fields in one access: each field takes its value, the other bits
// keep theirs. ModifyFields32(address, kDelay.To(d), kMask.To(m)) reads once and writes once.
template <typename... Fields>
[[gnu::always_inline]] inline uint8_t ModifyFields8(uint32_t address, Fields... fields) {
  static_assert((__is_same(Fields, FieldValue) && ...), "each argument is a field's To(value)");
  return Modify8(address, static_cast<uint8_t>((fields.field.Mask() | ...)),
                 static_cast<uint8_t>((fields.field.Put(fields.value) | ...)));
}
template <typename... Fields>
[[gnu::always_inline]] inline uint16_t ModifyFields16(uint32_t address, Fields... fields) {
  static_assert((__is_same(Fields, FieldValue) && ...), "each argument is a field's To(value)");
  return Modify16(address, static_cast<uint16_t>((fields.field.Mask() | ...)),
                  static_cast<uint16_t>((fields.field.Put(fields.value) | ...)));
}
template <typename... Fields>
[[gnu::always_inline]] inline uint32_t ModifyFields32(uint32_t address, Fields... fields) {
  static_assert((__is_same(Fields, FieldValue) && ...), "each argument is a field's To(value)");
  return Modify32(address, (fields.field.Mask() | ...), (fields.field.Put(fields.value) | ...));
}

// A read made only for its side effect (flushing a posted write, a DRAM command or sample).
inline void Discard8(uint32_t address) {
  (void)Read8(address);
}
inline void Discard16(uint32_t address) {
  (void)Read16(address);
}
inline void Discard32(uint32_t address) {
  (void)Read32(address);
}

// ---- Accesses to catalogued registers -------------------------------------------------------
//
// The accesses above on a catalogued register's handle (platform/register_catalogue.h) instead of
// an address: Write32(kRefreshTimings.Of(ch), v), Modify8(kControllerReadyReg, bit, 0). Each is
// the access above at the handle's address and no more; an access at another width than the
// handle's does not compile.

[[gnu::always_inline]] inline uint8_t Read8(RegAddress8 r) {
  return Read8(r.Address());
}
[[gnu::always_inline]] inline void Write8(RegAddress8 r, uint8_t value) {
  Write8(r.Address(), value);
}
[[gnu::always_inline]] inline uint8_t Modify8(RegAddress8 r, uint8_t clear, uint8_t set) {
  return Modify8(r.Address(), clear, set);
}
[[gnu::always_inline]] inline uint8_t ModifyField8(RegAddress8 r, BitField field, uint32_t value) {
  return ModifyField8(r.Address(), field, value);
}
template <typename... Fields>
[[gnu::always_inline]] inline uint8_t ModifyFields8(RegAddress8 r, Fields... fields) {
  return ModifyFields8(r.Address(), fields...);
}
[[gnu::always_inline]] inline void Discard8(RegAddress8 r) {
  Discard8(r.Address());
}

[[gnu::always_inline]] inline uint16_t Read16(RegAddress16 r) {
  return Read16(r.Address());
}
[[gnu::always_inline]] inline void Write16(RegAddress16 r, uint16_t value) {
  Write16(r.Address(), value);
}
[[gnu::always_inline]] inline uint16_t Modify16(RegAddress16 r, uint16_t clear, uint16_t set) {
  return Modify16(r.Address(), clear, set);
}
[[gnu::always_inline]] inline uint16_t ModifyField16(RegAddress16 r, BitField field,
                                                     uint32_t value) {
  return ModifyField16(r.Address(), field, value);
}
template <typename... Fields>
[[gnu::always_inline]] inline uint16_t ModifyFields16(RegAddress16 r, Fields... fields) {
  return ModifyFields16(r.Address(), fields...);
}
[[gnu::always_inline]] inline void Discard16(RegAddress16 r) {
  Discard16(r.Address());
}

[[gnu::always_inline]] inline uint32_t Read32(RegAddress32 r) {
  return Read32(r.Address());
}
[[gnu::always_inline]] inline void Write32(RegAddress32 r, uint32_t value) {
  Write32(r.Address(), value);
}
[[gnu::always_inline]] inline uint32_t Modify32(RegAddress32 r, uint32_t clear, uint32_t set) {
  return Modify32(r.Address(), clear, set);
}
[[gnu::always_inline]] inline uint32_t ModifyField32(RegAddress32 r, BitField field,
                                                     uint32_t value) {
  return ModifyField32(r.Address(), field, value);
}
template <typename... Fields>
[[gnu::always_inline]] inline uint32_t ModifyFields32(RegAddress32 r, Fields... fields) {
  return ModifyFields32(r.Address(), fields...);
}
[[gnu::always_inline]] inline void Discard32(RegAddress32 r) {
  Discard32(r.Address());
}

#endif  // MEMINIT_PLATFORM_PLATFORM_H_
