// JEDEC DDR2 power-up initialisation of every populated rank, in the order and with the command
// encoding of dram/dram_commands.h.
#include "core/platform_routines.h"
#include "core/table_guards.h"
#include "dram/dram.h"
#include "dram/dram_commands.h"
#include "platform/platform.h"

namespace {

// Mode-register fields as address offsets (value << 3).
constexpr uint32_t ModeOffset(BitField field, uint32_t value) {
  return field.Put(value) << kModeValueShift;
}
constexpr uint32_t kMrBurst8Interleaved =
    ModeOffset(kMrBurstLength, kBurstLength8) | ModeOffset(kMrInterleaved, 1);
constexpr uint32_t kMrDllResetOffset = ModeOffset(kMrDllReset, 1);
constexpr uint32_t kEmrs1OcdDefault = ModeOffset(kEmr1Ocd, kOcdDefault);
static_assert(kMrBurst8Interleaved == 0x058 && kMrDllResetOffset == 0x800 &&
              kEmrs1OcdDefault == 0x1C00);

// CAS-latency field (A6..A4) as an address offset, by casLatency (CL3..CL6).
constexpr uint32_t CasLatencyOffsetTable[4] = {
    ModeOffset(kMrCasLatency, 3), ModeOffset(kMrCasLatency, 4), ModeOffset(kMrCasLatency, 5),
    ModeOffset(kMrCasLatency, 6)};

// Termination (EMRS(1) Rtt, A6 and A2) as an address offset, by rate row, population code and
// rank of the channel, stored divided by 16 to fit a byte: 0x02 (offset 0x020) = 75 ohm, 0x20
// (offset 0x200) = 150 ohm, 0x22 (offset 0x220) = 50 ohm, 0 = off.
// clang-format off
constexpr uint8_t RankTerminationTable[2][kPopulationCodes][4] = {
    // Row 0: 400 and 533 MT/s. Ranks 0, 1, 2, 3 per population code.
    {
        {0x00, 0x00, 0x00, 0x00},   //  0: empty
        {0x02, 0x00, 0x00, 0x00},   //  1: single-rank x8, -
        {0x02, 0x02, 0x00, 0x00},   //  2: dual-rank x8, -
        {0x02, 0x00, 0x00, 0x00},   //  3: single-rank x16, -
        {0x00, 0x00, 0x02, 0x00},   //  4: -, single-rank x8
        {0x02, 0x00, 0x02, 0x00},   //  5: single x8, single x8
        {0x20, 0x20, 0x02, 0x00},   //  6: dual x8, single x8
        {0x02, 0x00, 0x02, 0x00},   //  7: single x16, single x8
        {0x00, 0x00, 0x02, 0x02},   //  8: -, dual x8
        {0x02, 0x00, 0x20, 0x20},   //  9: single x8, dual x8
        {0x02, 0x02, 0x02, 0x02},   // 10: dual x8, dual x8
        {0x02, 0x00, 0x20, 0x20},   // 11: single x16, dual x8
        {0x00, 0x00, 0x02, 0x00},   // 12: -, single x16
        {0x02, 0x00, 0x02, 0x00},   // 13: single x8, single x16
        {0x20, 0x20, 0x02, 0x00},   // 14: dual x8, single x16
        {0x02, 0x00, 0x02, 0x00},   // 15: single x16, single x16
    },
    // Row 1: 667 and 800 MT/s.
    {
        {0x00, 0x00, 0x00, 0x00},   //  0
        {0x02, 0x00, 0x00, 0x00},   //  1
        {0x02, 0x02, 0x00, 0x00},   //  2
        {0x02, 0x00, 0x00, 0x00},   //  3
        {0x00, 0x00, 0x02, 0x00},   //  4
        {0x22, 0x00, 0x22, 0x00},   //  5
        {0x22, 0x22, 0x22, 0x00},   //  6
        {0x22, 0x00, 0x22, 0x00},   //  7
        {0x00, 0x00, 0x02, 0x02},   //  8
        {0x22, 0x00, 0x22, 0x22},   //  9
        {0x22, 0x22, 0x22, 0x22},   // 10
        {0x22, 0x00, 0x22, 0x22},   // 11
        {0x00, 0x00, 0x02, 0x00},   // 12
        {0x22, 0x00, 0x22, 0x00},   // 13
        {0x22, 0x22, 0x22, 0x00},   // 14
        {0x22, 0x00, 0x22, 0x00},   // 15
    },
};
// clang-format on

// Each termination value sets bit 1 (75 ohm), bit 5 (150 ohm), both (50 ohm) or neither: the image
// holds two bits per rank, bit 0 for 0x02 and bit 1 for 0x20, four ranks to a byte.
constexpr uint32_t TerminationBits(uint8_t value) {
  return (value & 0x02 ? 1u : 0u) | (value & 0x20 ? 2u : 0u);
}
// The termination register offset (the table's value times 16) of two packed bits.
constexpr uint32_t TerminationOffset(uint32_t bits) {
  return (bits & 1u) * 0x020 + (bits & 2u) * 0x100;
}
struct PackedTermination {
  uint8_t ranks[2][kPopulationCodes];  // rank q in bits 2q+1:2q
};
constexpr PackedTermination PackTermination() {
  PackedTermination packed{};
  for (uint32_t row = 0; row < 2; ++row) {
    for (uint32_t code = 0; code < kPopulationCodes; ++code) {
      for (uint32_t q = 0; q < 4; ++q) {
        packed.ranks[row][code] =
            static_cast<uint8_t>(packed.ranks[row][code] |
                                 TerminationBits(RankTerminationTable[row][code][q]) << (2 * q));
      }
    }
  }
  return packed;
}
constexpr PackedTermination kPackedTermination = PackTermination();
constexpr bool PackedTerminationMatchesTheTable() {
  for (uint32_t row = 0; row < 2; ++row) {
    for (uint32_t code = 0; code < kPopulationCodes; ++code) {
      for (uint32_t q = 0; q < 4; ++q) {
        const uint32_t bits = (kPackedTermination.ranks[row][code] >> (2 * q)) & 3u;
        if (TerminationOffset(bits) != 16u * RankTerminationTable[row][code][q]) return false;
      }
    }
  }
  return true;
}
static_assert(PackedTerminationMatchesTheTable());

bool RankInitialised(const DramConfig* config, uint32_t r) {
  if (config->rankPresent[r] == 0) return false;
  // The second rank of a single-rank DIMM does not exist, whatever rankPresent says.
  return (r & 1) == 0 || config->dimmDualRank[r / 2] != 0;
}

}  // namespace

void RunJedecInit(const DramConfig* config) {
  // The termination table has rows for 400 to 800 MT/s and population codes 0 to 15; check every
  // index a rank will use before the first command, so a bad record leaves no rank half set up.
  bool anyRank = false;
  for (uint32_t r = 0; r < kRanks; ++r) {
    if (!RankInitialised(config, r)) continue;
    anyRank = true;
    RequireRow(config->population[r / 4], RankTerminationTable[0], kFatalPopulation);
  }
  if (anyRank) RequireRow(config->memFreq >> 1, RankTerminationTable, kFatalRate400);

  for (uint32_t r = 0; r < kRanks; ++r) {
    if (!RankInitialised(config, r)) continue;
    const uint32_t ch = r / 4;
    const uint32_t base = r * kRankStride;
    const uint32_t row = config->memFreq >> 1;
    const uint32_t t =
        TerminationOffset(kPackedTermination.ranks[row][config->population[ch]] >> (2 * (r % 4)));

    uint32_t mode = 0;
    for (const PowerUpStep& step : DramPowerUpTable) {
      uint32_t offset = 0;
      if (step.carries == kCarryTermination) {
        offset = t;
      } else if (step.carries == kCarryOcdDefault) {
        offset = t + kEmrs1OcdDefault;
      } else if (step.carries == kCarryMode) {
        offset = mode & ~kMrDllResetOffset;
      } else if (step.carries == kCarryModeDllReset) {
        // The CAS-latency field holds CL3 to CL6 only; a larger one stops before the MRS.
        if (config->casLatency > 3) FatalStop(kFatalSizeOrCas);
        // Write recovery (A11..A9) holds tWR - 1 in three bits; discovery supplies tWR 2..8. The
        // field is masked so that a record outside that range cannot move the read into another
        // rank.
        mode = CasLatencyOffsetTable[config->casLatency] |
               ModeOffset(kMrWriteRecovery, static_cast<uint32_t>(config->twr - 1)) |
               kMrDllResetOffset | kMrBurst8Interleaved;
        offset = mode;
      }
      if (step.command != kSameCommand) {
        Modify8(reg::kDramCommand.Of(ch), static_cast<uint8_t>(kCommandSelect.Mask()),
                step.command);
      }
      Discard32(base + offset);
    }
  }
}
