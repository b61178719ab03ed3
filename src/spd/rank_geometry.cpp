// Rank geometry and population codes: a geometry code per populated rank (packed into rankAttr),
// the populated-rank mask and the DIMM population code of each channel.
#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "platform/platform.h"
#include "spd/spd.h"

namespace {

constexpr uint8_t kNoCode = 0xFF;
constexpr uint8_t kAttrEightBank = 0x80;     // rank-attribute bit 7
constexpr uint8_t kLastPopulationCode = 15;  // four bits per channel in the saved image

// Geometry code by (rows - 12) + 4 * (cols - 9) + 8 * x16 + 16 * eightBank; kNoCode where the
// controller supports no such organisation.
// clang-format off
constexpr uint8_t GeometryCodeTable[32] = {
    // rows 12  13     14     15
    kNoCode, kNoCode, kNoCode, kNoCode,  //  0: x8,  4 banks,  9 cols
    kNoCode, 0,       2,       kNoCode,  //  4: x8,  4 banks, 10 cols
    kNoCode, 1,       kNoCode, kNoCode,  //  8: x16, 4 banks,  9 cols
    kNoCode, 3,       kNoCode, kNoCode,  // 12: x16, 4 banks, 10 cols
    kNoCode, kNoCode, kNoCode, kNoCode,  // 16: x8,  8 banks,  9 cols
    kNoCode, 4,       6,       8,        // 20: x8,  8 banks, 10 cols
    kNoCode, kNoCode, kNoCode, kNoCode,  // 24: x16, 8 banks,  9 cols
    5,       7,       9,       kNoCode,  // 28: x16, 8 banks, 10 cols
};
// clang-format on

}  // namespace

void BuildRankGeometry(DramConfig* config) {
  config->population[0] = 0;
  config->population[1] = 0;
  PostCode(kPostRankGeometry);
  config->rankAttr[0] = 0;
  config->rankAttr[1] = 0;
  config->rankMask[0] = 0;
  config->rankMask[1] = 0;

  for (uint8_t r = 0; r < kRanks; ++r) {
    if (config->rankPresent[r] == 0) continue;
    uint8_t code = RankGeometryCode(r, config);
    // The host bridge's revision is read for every populated rank, whatever the bank count.
    const uint8_t revision = Read8(reg::kHostBridgeRevision);
    if (revision != 0 && config->dimm8Bank[r / 2] == 1) code |= kAttrEightBank;
    config->rankAttr[r / 4] |= static_cast<uint32_t>(code) << (8 * (r % 4));
    config->rankMask[r / 4] = static_cast<uint8_t>(config->rankMask[r / 4] | (1u << (r % 4)));
  }

  for (int d = 0; d < kSlots; ++d) {
    if (config->rankPresent[2 * d] == 0) continue;
    const uint8_t value = static_cast<uint8_t>(1 + (config->dimmDualRank[d] == 1 ? 1 : 0) +
                                               (config->dimmX16[d] == 1 ? 2 : 0));
    config->population[d / 2] =
        static_cast<uint8_t>(config->population[d / 2] | (value << (2 * (d % 2))));
  }

  // A dual-rank x16 DIMM in a channel's second slot contributes 16, which fits neither the four
  // bits per channel of the saved image nor the population-indexed settings (codes 0 to 15) of
  // the controller steps. Such a board is refused here, before anything packs or indexes the
  // code, with the reason the module gives for any population outside 1 to 15.
  for (int ch = 0; ch < kChannels; ++ch) {
    if (config->population[ch] > kLastPopulationCode) FatalStop(kFatalPopulation);
  }
}

// Kept out of line: inlined into discovery it makes the firmware image bigger.
[[gnu::noinline]] uint8_t RankGeometryCode(uint8_t rank, const DramConfig* config) {
  const uint8_t rows = config->rankRows[rank];
  const uint8_t cols = config->rankCols[rank];
  const uint8_t slot = rank / 2;
  uint8_t code = kNoCode;
  if (rows >= 12 && rows <= 15 && cols >= 9 && cols <= 10) {
    const uint8_t index =
        static_cast<uint8_t>((rows - 12) + 4 * (cols - 9) + (config->dimmX16[slot] != 0 ? 8 : 0) +
                             (config->dimm8Bank[slot] != 0 ? 16 : 0));
    code = GeometryCodeTable[index];
  }
  // An organisation the controller cannot drive stops the module for good, with no reason
  // code: port 0x80 keeps showing the rank-geometry progress code.
  if (code == kNoCode) {
    for (;;) PlatformHalt();
  }
  return code;
}
