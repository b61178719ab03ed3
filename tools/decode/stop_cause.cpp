#include "tools/decode/stop_cause.h"

#include <fmt/format.h>

#include <algorithm>

#include "boot/config_image.h"
#include "core/progress_codes.h"
#include "tools/base/code_meanings.h"
#include "tools/decode/catalogue_lookup.h"
#include "tools/decode/discovery_verdict.h"

namespace tools {

namespace {

constexpr uint8_t kPostAddressMap = 0x41;
// The data rates a cold boot chooses and saves: 533, 667 and 800 MT/s.
constexpr uint8_t kLowestSavedRate = 1;
constexpr uint8_t kHighestSavedRate = 3;
// What the module writes to port 0xCF9: a full reset, and the warm reset of a warm start.
constexpr uint32_t kFullResetValue = 0x0E;
constexpr uint32_t kWarmResetValue = 0x06;
constexpr uint32_t k4GiBInMb = 4096;
constexpr uint32_t kRemapBlockMb = 64;
constexpr uint32_t kMaxReserveMb = 8;

// The saved image's configuration word.
constexpr NamedField kImageDataRate = Named(RegSpace::kImage, "data rate");
constexpr NamedField kImageRanks[2] = {Named(RegSpace::kImage, "channel 0 ranks"),
                                       Named(RegSpace::kImage, "channel 1 ranks")};

// The steps that belong to discovery on a cold boot: DIMM validation, rate selection, timing
// derivation and the rank geometry, and the no-memory halt.
bool InDiscovery(uint8_t progress) {
  return (progress >= kPostCheckType && progress <= kPostRankGeometry) || progress == kPostNoMemory;
}

// The run stopped where the module stops on its own (a fatal code, a halt, no memory).
bool Stopped(const sim::RunResult& run) {
  return run.outcome == sim::Outcome::kFatal || run.outcome == sim::Outcome::kStopped ||
         run.outcome == sim::Outcome::kNoMemory;
}

uint8_t LastProgress(const sim::Board& board) {
  return board.postCodes.empty() ? 0 : board.postCodes.back();
}

// A stop that discovery's checks of the modules explain: one in discovery on a cold boot.
bool DiscoveryStop(const sim::BootRecords& records, uint8_t last) {
  return records.params.bootMode != kBootResume && InDiscovery(last);
}

}  // namespace

std::string AddressMapRefusal(const MemoryInitParams& params, const DramConfig& config) {
  // With no window given the module uses 1024 MiB and reserves of 0 and 1 MiB, which pass.
  if (params.pciHoleMb == 0) return "the default address map was refused";
  const uint32_t window = params.pciHoleMb;
  const uint32_t upper = params.upperReserveMb;
  const uint32_t lower = params.lowerReserveMb;
  if (upper > kMaxReserveMb || lower > kMaxReserveMb) {
    return fmt::format("the caller's {} reserve of {} MiB is above 8 MiB",
                       upper > kMaxReserveMb ? "upper" : "lower",
                       upper > kMaxReserveMb ? upper : lower);
  }
  if (window >= k4GiBInMb) {
    return fmt::format("the device window of {} MiB (pciHoleMb) leaves no memory below 4 GiB",
                       window);
  }
  const uint32_t total = uint32_t{config.channelMb[0]} + config.channelMb[1];
  uint32_t low = std::min(k4GiBInMb - window, total);
  const bool remap = total - low > kRemapBlockMb;
  if (remap) low &= ~(kRemapBlockMb - 1);
  return fmt::format(
      "the device window of {} MiB leaves {} MiB of low memory{}, not above the two reserves "
      "({} + {} MiB)",
      window, low, remap ? " (cut to 64 MiB blocks for the remap)" : "", upper, lower);
}

std::string SavedImageProblem(const sim::Board& board) {
  bool blank = true;
  for (int i = 0; i < kSavedImageBytes; ++i) {
    blank = blank && board.Peek(sim::Space::kCmos, CmosImageIndexTable[i], 1) == 0;
  }
  if (blank) {
    return "CMOS holds no saved configuration image (its 16 bytes are 0): no cold boot saved "
           "one, or --state was not given";
  }
  const uint32_t memFreq = Read(board, kImageDataRate);
  if (memFreq < kLowestSavedRate || memFreq > kHighestSavedRate) {
    return fmt::format("the saved image in CMOS names data-rate index {}, which no cold boot saves",
                       memFreq);
  }
  if (Read(board, kImageRanks[0]) == 0 && Read(board, kImageRanks[1]) == 0) {
    return "the saved image in CMOS names no rank";
  }
  return "";
}

std::string ResetReason(const sim::Board& board, const sim::RunResult& run) {
  if (run.outcome != sim::Outcome::kReset) return "";
  if (board.resetInjected) {
    return fmt::format("a reset injected by --reset-at before access {}", board.accessCount);
  }
  const uint8_t last = board.postCodes.empty() ? 0 : board.postCodes.back();
  if (last == kPostInProgressTest && board.resetValue == kFullResetValue) {
    return "an earlier boot did not finish: D31F0+0xA2 held the in-progress mark (bit 7) or the "
           "reset status (bit 2) at entry, so the module resets the platform before it starts";
  }
  if (last == kPostWarmStart && board.resetValue == kFullResetValue) {
    return "a warm start whose channel marks (MC+0xF14) miss a channel that holds DIMMs: the "
           "module resets the platform fully";
  }
  if (last == kPostDqsSettings && board.resetValue == kWarmResetValue) {
    return "the warm-start reset: a revision-0 host bridge (HB+0x08 = 0) needs one warm reset "
           "after a warm start, which the module requests in MC+0xC20";
  }
  return fmt::format("0x{:02x} written to port 0xcf9 in step 0x{:02x}", board.resetValue, last);
}

bool AddressMapFinal(const sim::Board& board) {
  return std::find(board.postCodes.begin(), board.postCodes.end(), kPostFinalSettings) !=
         board.postCodes.end();
}

StopCause ExplainStop(const sim::Board& board, const sim::BootRecords& records,
                      const sim::RunResult& run) {
  StopCause cause;
  if (!Stopped(run)) return cause;
  const uint8_t last = LastProgress(board);
  const bool cold = records.params.bootMode != kBootResume;
  // A resume programs what the image says; an image no cold boot saved is the cause of whatever
  // stop follows, and the stop itself is the detail.
  if (!cold) {
    const std::string problem = SavedImageProblem(board);
    if (!problem.empty()) {
      const char* check =
          run.outcome == sim::Outcome::kFatal ? FailedCheck(last, board.fatalCode) : nullptr;
      cause.check = "a resume without a saved configuration: " + problem;
      cause.detail =
          check ? fmt::format("the module then stopped with 0x{:02x}: {}", board.fatalCode, check)
                : fmt::format("the module then stopped in step 0x{:02x}", last);
      return cause;
    }
  }
  if (DiscoveryStop(records, last)) {
    // The bytes the module read are all that its checks look at.
    std::array<std::optional<std::vector<uint8_t>>, kSlots> spd;
    for (int d = 0; d < kSlots; ++d) {
      const SpdImage& image = records.spdBlock.slot[d];
      if (image.present) spd[d] = std::vector<uint8_t>(image.spd, image.spd + kSpdBytesRead);
    }
    const DiscoveryVerdict verdict =
        ExplainDiscoveryStop(board, run, records.spdBlock, records.config, spd);
    cause.slot = verdict.slot;
    cause.check = verdict.check;
    cause.detail = verdict.detail;
    return cause;
  }
  if (run.outcome == sim::Outcome::kFatal) {
    if (board.fatalCode == kFatalReserve && last == kPostAddressMap) {
      cause.check = AddressMapRefusal(records.params, records.config);
      return cause;
    }
    const char* check = FailedCheck(last, board.fatalCode);
    cause.check = check ? check : "a fatal code the module does not raise";
    return cause;
  }
  const char* step = ProgressCodeMeaning(last);
  cause.check = fmt::format("the module halted without a fatal code in step 0x{:02x} ({})", last,
                            step ? step : "a code the module does not write");
  return cause;
}

int StopSlot(const sim::Board& board, const sim::BootRecords& records, const sim::RunResult& run) {
  // Only discovery blames a slot (ExplainStop takes its slot from the same verdict).
  if (!Stopped(run) || !DiscoveryStop(records, LastProgress(board))) return -1;
  return BlameDiscoveryStop(board, run, records.spdBlock, records.config).slot;
}

}  // namespace tools
