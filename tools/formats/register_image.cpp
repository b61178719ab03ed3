/*
 * Snapshots a simulated board into a RegisterImage through Peek, reading the memory spaces by
 * words and CMOS by bytes.
 */
#include "tools/formats/register_image.h"

namespace tools {

namespace {

template <size_t N>
void Copy(const sim::Board& board, sim::Space space, uint32_t base, std::array<uint8_t, N>& out) {
  // N must be a multiple of 4, or the last word would write past `out`.
  for (uint32_t i = 0; i < N; i += 4) {
    const uint32_t word = board.Peek(space, base + i, 4);
    // Low byte first, as the image's Load expects: 0x12345678 at i = 0 gives out[0] = 0x78.
    for (uint32_t k = 0; k < 4; ++k) out[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
}

}  // namespace

RegisterImage RegisterImageOf(const sim::Board& board) {
  RegisterImage image;
  Copy(board, sim::Space::kMem, SpaceOf(RegSpace::kHb).base, image.hb);
  Copy(board, sim::Space::kMem, SpaceOf(RegSpace::kMc).base, image.mc);
  Copy(board, sim::Space::kMem, SpaceOf(RegSpace::kD31F0).base, image.d31f0);
  for (uint32_t i = 0; i < kCmosSize; ++i) {
    image.cmos[i] = static_cast<uint8_t>(board.Peek(sim::Space::kCmos, i, 1));
  }
  // Both were copied whole, not just their 256-byte headers.
  image.hbBytes = image.d31f0Bytes = kPciFunctionSize;
  image.hasMc = image.hasCmos = true;
  return image;
}

}  // namespace tools
