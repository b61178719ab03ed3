// Platform layer: the only way the module reaches the outside world.
//
// The primitives below are declared once and defined by whichever backend is linked: the
// bare-metal x86 backend in the firmware build, the simulated board in host builds. Every other
// file of the module reaches hardware through them, so each access happens exactly once, in
// program order, at the width named by the call.
//
// The helpers after the primitives give registers the notation of the hardware description
// (MC+0x250, HB+0x48, D31F0+0xA2) and the three kinds of access kept apart: a plain write, a
// read-modify-write (a read followed by one write of the same width) and a read whose value is
// discarded.
#ifndef MEMINIT_PLATFORM_PLATFORM_H_
#define MEMINIT_PLATFORM_PLATFORM_H_

#include <stdint.h>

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

// ---- Address spaces -------------------------------------------------------------------------

inline constexpr uint32_t kMcBase = 0xFED14000;         // memory-controller register window
inline constexpr uint32_t kPciConfigBase = 0xE0000000;  // PCI enhanced configuration window
inline constexpr uint32_t kStatusByteAddress = 0xFED40000;
inline constexpr uint32_t kChannelStride = 0x400;  // channel 1's copy of a per-channel register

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
// D31F0+0xNN: bus 0 device 31 function 0.
constexpr uint32_t D31F0(uint32_t reg) {
  return PciConfig(31, 0, reg);
}
// D31F3+0xNN: bus 0 device 31 function 3, the SMBus controller.
constexpr uint32_t D31F3(uint32_t reg) {
  return PciConfig(31, 3, reg);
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

// Bit-field helpers: a field is named by its bit range as the register description prints it.
constexpr uint32_t Bits(uint32_t hi, uint32_t lo) {
  return ((hi >= 31) ? 0xFFFFFFFFu : ((1u << (hi + 1)) - 1u)) & ~((1u << lo) - 1u);
}
constexpr uint32_t Bit(uint32_t n) {
  return 1u << n;
}
constexpr uint32_t Field(uint32_t value, uint32_t hi, uint32_t lo) {
  return (value & Bits(hi, lo)) >> lo;
}
constexpr uint32_t Place(uint32_t value, uint32_t hi, uint32_t lo) {
  return (value << lo) & Bits(hi, lo);
}

#endif  // MEMINIT_PLATFORM_PLATFORM_H_
