// Bare-metal x86 backend of the platform primitives, linked into the firmware object only.
//
// The processor runs in 32-bit flat protected mode, so a physical address is a pointer. Every
// access goes through a volatile pointer of the stated width, which makes the compiler emit
// exactly one load or store of that width per call, in program order, even at an unaligned
// address (x86 allows those). Port I/O uses the in/out instructions with the port in DX, since
// the SMBus block (0x500) and the reset port (0xCF9) lie above the 8-bit immediate range.
// The "memory" clobbers keep the compiler from moving memory accesses across a port access.
#include "platform/platform.h"

namespace {
volatile uint8_t* Physical8(uint32_t address) {
  return reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(address));
}
volatile uint16_t* Physical16(uint32_t address) {
  return reinterpret_cast<volatile uint16_t*>(static_cast<uintptr_t>(address));
}
volatile uint32_t* Physical32(uint32_t address) {
  return reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(address));
}
}  // namespace

extern "C" {

uint8_t PlatformPortIn8(uint16_t port) {
  uint8_t value;
  __asm__ volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void PlatformPortOut8(uint16_t port, uint8_t value) {
  __asm__ volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void PlatformPortOut16(uint16_t port, uint16_t value) {
  __asm__ volatile("outw %w0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

uint8_t PlatformRead8(uint32_t address) {
  return *Physical8(address);
}
uint16_t PlatformRead16(uint32_t address) {
  return *Physical16(address);
}
uint32_t PlatformRead32(uint32_t address) {
  return *Physical32(address);
}

void PlatformWrite8(uint32_t address, uint8_t value) {
  *Physical8(address) = value;
}
void PlatformWrite16(uint32_t address, uint16_t value) {
  *Physical16(address) = value;
}
void PlatformWrite32(uint32_t address, uint32_t value) {
  *Physical32(address) = value;
}

// Inlined where the module stops: `cli; hlt` and the jump back are smaller than a call.
[[gnu::always_inline]] void PlatformHalt() {
  // An NMI or SMI can still wake a halted processor; halting again keeps it stopped.
  for (;;) __asm__ volatile("cli; hlt" : : : "memory");
}

}  // extern "C"
