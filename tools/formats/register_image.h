// The registers a boot leaves behind, as bytes: the host bridge's and device 31 function 0's
// configuration spaces, the controller window and the CMOS bank. Taken from the simulated board
// after a boot or loaded from dumps of a real one, so both go through the same decoders.
#ifndef MEMINIT_TOOLS_FORMATS_REGISTER_IMAGE_H_
#define MEMINIT_TOOLS_FORMATS_REGISTER_IMAGE_H_

#include <stdint.h>

#include <array>

#include "platform/registers.h"
#include "sim/board.h"

namespace tools {

// A configuration space dump holds the whole function (kPciFunctionSize) or its 256-byte
// header (what lspci shows without -xxxx).
inline constexpr uint32_t kConfigHeaderSize = 0x100;
inline constexpr uint32_t kCmosSize = 0x100;

struct RegisterImage {
  std::array<uint8_t, kPciFunctionSize> hb{};
  std::array<uint8_t, kMcSize> mc{};
  std::array<uint8_t, kPciFunctionSize> d31f0{};
  std::array<uint8_t, kCmosSize> cmos{};  // by index, as ports 0x72/0x73 reach it
  // What the image holds: a dump may leave out a space or hold only the 256-byte header of a
  // configuration space; the bytes beyond read 0.
  uint32_t hbBytes = 0, d31f0Bytes = 0;
  bool hasMc = false, hasCmos = false;

  // Little-endian reads; a read past the end of a space reads 0.
  uint32_t Hb(uint32_t offset, int width) const {
    return Load(hb.data(), hb.size(), offset, width);
  }
  uint32_t Mc(uint32_t offset, int width) const {
    return Load(mc.data(), mc.size(), offset, width);
  }
  uint32_t D31f0(uint32_t offset, int width) const {
    return Load(d31f0.data(), d31f0.size(), offset, width);
  }
  uint8_t Cmos(uint32_t index) const { return index < cmos.size() ? cmos[index] : 0; }

 private:
  static uint32_t Load(const uint8_t* bytes, size_t size, uint32_t offset, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
      const size_t at = size_t{offset} + static_cast<size_t>(i);
      value = (value << 8) | (at < size ? bytes[at] : 0u);
    }
    return value;
  }
};

// Everything the board holds in those spaces now.
RegisterImage RegisterImageOf(const sim::Board& board);

}  // namespace tools

#endif  // MEMINIT_TOOLS_FORMATS_REGISTER_IMAGE_H_
