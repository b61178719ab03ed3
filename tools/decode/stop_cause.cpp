#include "tools/decode/stop_cause.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/progress_codes.h"
#include "tools/base/code_meanings.h"
#include "tools/decode/discovery_verdict.h"

namespace tools {

namespace {

constexpr uint8_t kPostAddressMap = 0x41;
constexpr uint32_t k4GiBInMb = 4096;
constexpr uint32_t kRemapBlockMb = 64;
constexpr uint32_t kMaxReserveMb = 8;

// The steps that belong to discovery on a cold boot: DIMM validation, rate selection, timing
// derivation and the rank geometry, and the no-memory halt.
bool InDiscovery(uint8_t progress) {
  return (progress >= kPostCheckType && progress <= kPostRankGeometry) || progress == kPostNoMemory;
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

StopCause ExplainStop(const sim::Board& board, const sim::BootRecords& records,
                      const sim::RunResult& run) {
  StopCause cause;
  const bool stop = run.outcome == sim::Outcome::kFatal || run.outcome == sim::Outcome::kStopped ||
                    run.outcome == sim::Outcome::kNoMemory;
  if (!stop) return cause;
  const uint8_t last = board.postCodes.empty() ? 0 : board.postCodes.back();
  const bool cold = records.params.bootMode != 1;
  if (cold && InDiscovery(last)) {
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

}  // namespace tools
