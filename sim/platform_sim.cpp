// Host backend of the platform primitives: every access goes to the board of the current run.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "sim/harness.h"

namespace {
sim::Board& Current() {
  sim::Board* board = sim::CurrentBoard();
  // The check must come before the dereference, since every primitive below uses the reference
  // without testing it. The message goes to stderr because abort need not flush buffered streams.
  if (board == nullptr) {
    std::fputs("meminit: module code ran outside a simulated board\n", stderr);
    std::abort();
  }
  return *board;
}
}  // namespace

extern "C" {
// The board is looked up anew on each call, so an access follows whichever board is current. Reads
// pass 0 as the value argument.
uint8_t PlatformPortIn8(uint16_t port) {
  return static_cast<uint8_t>(Current().Access(sim::Space::kIo, false, port, 1, 0));
}
void PlatformPortOut8(uint16_t port, uint8_t value) {
  Current().Access(sim::Space::kIo, true, port, 1, value);
}
// Both bytes go out as one access of width 2, not as two byte writes.
void PlatformPortOut16(uint16_t port, uint16_t value) {
  Current().Access(sim::Space::kIo, true, port, 2, value);
}
uint8_t PlatformRead8(uint32_t address) {
  return static_cast<uint8_t>(Current().Access(sim::Space::kMem, false, address, 1, 0));
}
uint16_t PlatformRead16(uint32_t address) {
  return static_cast<uint16_t>(Current().Access(sim::Space::kMem, false, address, 2, 0));
}
uint32_t PlatformRead32(uint32_t address) {
  // No narrowing cast is needed here, as a four-byte read uses the whole result.
  return Current().Access(sim::Space::kMem, false, address, 4, 0);
}
void PlatformWrite8(uint32_t address, uint8_t value) {
  Current().Access(sim::Space::kMem, true, address, 1, value);
}
void PlatformWrite16(uint32_t address, uint16_t value) {
  Current().Access(sim::Space::kMem, true, address, 2, value);
}
void PlatformWrite32(uint32_t address, uint32_t value) {
  Current().Access(sim::Space::kMem, true, address, 4, value);
}
void PlatformHalt() {
  Current().Halt();
}
}
