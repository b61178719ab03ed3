// JEDEC DDR2 power-up initialisation of every populated rank.
//
// The controller has no command queue for this: a command is selected in the channel's DRAM
// command register (MC+0x271 / MC+0x671, bits 5..1) and issued by one 32-bit read inside the
// target rank. For mode-register commands the low address bits of that read carry the register
// value: DRAM address line An follows system address bit n + 3. Ranks are reached through the
// provisional layout, rank r at r x 128 MiB.
#include "core/table_guards.h"
#include "dram/dram.h"
#include "platform/platform.h"
#include "platform/platform_routines.h"

namespace {

constexpr uint32_t kRankStride = 0x08000000;  // 128 MiB per rank in the provisional layout
constexpr uint8_t kCommandField = 0x3E;       // bits 5..1 of the command register

// Command values, as placed in bits 5..1 (bits 5..4 = mode register, bits 3..1 = type).
constexpr uint8_t kCmdNop = 0x02;
constexpr uint8_t kCmdPrechargeAll = 0x04;
constexpr uint8_t kCmdMrs = 0x06;
constexpr uint8_t kCmdEmrs1 = 0x18;
constexpr uint8_t kCmdEmrs2 = 0x28;
constexpr uint8_t kCmdEmrs3 = 0x38;
constexpr uint8_t kCmdAutoRefresh = 0x0C;

// Mode-register fields as address offsets (value << 3).
constexpr uint32_t kMrBurst8Interleaved = 0x058;  // A2..A0 = 011, A3 = 1
constexpr uint32_t kMrDllReset = 0x800;           // A8
constexpr uint32_t kEmrs1OcdDefault = 0x1C00;     // A9..A7 = 111

// CAS-latency field (A6..A4) as an address offset, by casLatency (CL3..CL6).
constexpr uint32_t CasLatencyOffsetTable[4] = {0x180, 0x200, 0x280, 0x300};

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

// Selects `command` in the channel's command register and issues it with one read at `address`.
void IssueCommand(uint32_t ch, uint8_t command, uint32_t address) {
  Modify8(MCch(ch, 0x271), kCommandField, command);
  Discard32(address);
}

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
    const uint32_t t = 16u * RankTerminationTable[row][config->population[ch]][r % 4];

    IssueCommand(ch, kCmdNop, base);
    IssueCommand(ch, kCmdPrechargeAll, base);
    IssueCommand(ch, kCmdEmrs2, base);
    IssueCommand(ch, kCmdEmrs3, base);
    IssueCommand(ch, kCmdEmrs1, base + t);  // DLL enabled, the rank's termination
    if (config->casLatency > 3) FatalStop(kFatalSizeOrCas);
    // Write recovery (A11..A9) holds tWR - 1 in three bits; discovery supplies tWR 2..8. The field
    // is masked so that a record outside that range cannot move the read into another rank.
    const uint32_t mode = CasLatencyOffsetTable[config->casLatency] |
                          Place(static_cast<uint32_t>(config->twr - 1), 14, 12) | kMrDllReset |
                          kMrBurst8Interleaved;
    IssueCommand(ch, kCmdMrs, base + mode);  // DLL reset
    IssueCommand(ch, kCmdPrechargeAll, base);
    IssueCommand(ch, kCmdAutoRefresh, base);
    Discard32(base);  // second auto refresh
    IssueCommand(ch, kCmdMrs, base + (mode & ~kMrDllReset));
    IssueCommand(ch, kCmdEmrs1, base + t + kEmrs1OcdDefault);
    Discard32(base + t);  // still EMRS(1): OCD calibration exit
  }
}
