#include "tools/decode/discovery_verdict.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>

#include "core/progress_codes.h"
#include "sim/setup.h"
#include "sim/timing_verdict.h"
#include "spd/spd.h"
#include "tools/base/code_meanings.h"
#include "tools/decode/catalogue_lookup.h"
#include "tools/decode/chosen_view.h"
#include "tools/decode/spd_decode.h"

namespace tools {

namespace {

constexpr NamedField kBusRate = Named(RegSpace::kMc, "bus rate");
constexpr NamedField kRateCap = Named(RegSpace::kHb, "data-rate cap");

// A DRAM timing as the module derives it: the clocks its field stands for and where its SPD
// minimum lives, for the words of a refusal.
struct TimingStep {
  uint8_t progress;  // code written before the step
  sim::DramTiming timing;
  uint8_t spdByte;
  bool zeroRefused;  // an SPD byte of 0 is refused too
  int maxClocks;     // the largest count the field holds
};

// clang-format off
constexpr TimingStep TimingStepTable[] = {
    // progress timing                   byte  zeroRefused maxClocks
    {0x11,     sim::DramTiming::kTras,   30,   false,      24},
    {0x12,     sim::DramTiming::kTrp,    27,   true,       10},
    {0x13,     sim::DramTiming::kTrcd,   29,   false,      10},
    {0x16,     sim::DramTiming::kTwr,    36,   false,      15},
    {0x17,     sim::DramTiming::kTrfc,   42,   false,      78},
    {0x18,     sim::DramTiming::kTwtr,   37,   true,       15},
    {0x19,     sim::DramTiming::kTrrd,   28,   true,       15},
    {0x20,     sim::DramTiming::kTrtp,   38,   true,       15},
};
// clang-format on

// The SPD byte each validation check reads, by the progress code written before it.
int ValidationByte(uint8_t progress, const std::vector<uint8_t>& spd) {
  switch (progress) {
    case kPostCheckType:
      return 2;
    case kPostCheckModule:
      return 20;
    case kPostCheckEcc:
      return 11;
    case kPostCheckRanks:
      return 5;
    case kPostCheckWidth:
      return spd.size() > 13 && spd[13] != 8 && spd[13] != 16 ? 13 : 17;
    default:
      return -1;
  }
}

// Slots in slot order.
struct SlotList {
  std::array<int, kSlots> slots{};
  size_t size = 0;
  const int* begin() const { return slots.data(); }
  const int* end() const { return slots.data() + size; }
};

// The slots whose SPD the module read.
SlotList ReadSlots(const SpdImageBlock& block) {
  SlotList read;
  for (int d = 0; d < kSlots; ++d) {
    if (block.slot[d].present) read.slots[read.size++] = d;
  }
  return read;
}

// The slots whose module passed the validation checks.
SlotList ValidatedSlots(const DramConfig& config) {
  SlotList validated;
  for (int d = 0; d < kSlots; ++d) {
    if (config.rankPresent[2 * d]) validated.slots[validated.size++] = d;
  }
  return validated;
}

// The slot whose DIMM a progress code belongs to: the module writes `first` once per present
// DIMM, in slot order, so the number of times it was written counts the DIMMs examined. `extra`
// is how often the code is written outside the per-DIMM steps.
int SlotOfStep(const std::vector<uint8_t>& postCodes, uint8_t first, int extra,
               const SlotList& present) {
  const auto count = std::count(postCodes.begin(), postCodes.end(), first) - extra;
  if (count < 1 || count > static_cast<long>(present.size)) return -1;
  return present.slots[static_cast<size_t>(count - 1)];
}

std::string ValidationDetail(uint8_t progress, const std::vector<uint8_t>& spd,
                             const SpdDecode& d) {
  auto byte = [&spd](size_t i) { return i < spd.size() ? spd[i] : uint8_t{0}; };
  switch (progress) {
    case kPostCheckType:
      return fmt::format("its memory type is {} (byte 2 = 0x{:02x})", d.memoryType, byte(2));
    case kPostCheckModule:
      return fmt::format("its module type is {} (byte 20 = 0x{:02x})", d.moduleType, byte(20));
    case kPostCheckEcc:
      return fmt::format("byte 11 = 0x{:02x}", byte(11));
    case kPostCheckRanks:
      return fmt::format("{} ranks (byte 5 = 0x{:02x})", d.ranks, byte(5));
    case kPostCheckWidth:
      if (byte(13) != 8 && byte(13) != 16) {
        return fmt::format("its devices are x{} (byte 13), not x8 or x16", byte(13));
      }
      return fmt::format("its devices have {} banks (byte 17), not 4 or 8", byte(17));
    default:
      return "";
  }
}

std::string TimingDetail(const TimingStep& step, const std::vector<uint8_t>& spd, uint8_t memFreq) {
  const char* name = sim::DramTimingName(step.timing);
  const uint8_t raw = step.spdByte < spd.size() ? spd[step.spdByte] : 0;
  if (step.zeroRefused && raw == 0) {
    return fmt::format("SPD byte {} ({}) is 0, which the module does not accept", step.spdByte,
                       name);
  }
  // The minimum as `spd decode` shows it (tRFC with byte 40's 256 ns and fraction).
  return fmt::format("{} of {:.2f} ns (SPD byte {}) at {} MT/s; {} clocks are {:.2f} ns", name,
                     sim::SpdMinimumNs(step.timing, spd), step.spdByte, DataRateMts(memFreq),
                     step.maxClocks, step.maxClocks * ClockNs(memFreq));
}

}  // namespace

DiscoveryBlame BlameDiscoveryStop(const sim::Board& board, const sim::RunResult& run,
                                  const SpdImageBlock& block, const DramConfig& config) {
  DiscoveryBlame blame;
  const uint8_t progress = board.postCodes.empty() ? 0 : board.postCodes.back();
  if (run.outcome == sim::Outcome::kStopped && progress == kPostRankGeometry) {
    // The first rank present that the masks leave out has the organisation without a code.
    for (int rank = 0; rank < kRanks; ++rank) {
      if (config.rankPresent[rank] && !(config.rankMask[rank / 4] & (1u << (rank % 4)))) {
        blame.rank = rank;
        blame.slot = rank / 2;
        break;
      }
    }
    return blame;
  }
  if (run.outcome != sim::Outcome::kFatal) return blame;
  if (progress >= kPostCheckType && progress <= kPostCheckWidth) {
    blame.slot = SlotOfStep(board.postCodes, kPostCheckType, 0, ReadSlots(block));
  } else if (progress >= kPostDeriveTimings && progress <= 0x20) {
    // DiscoverDimms writes 0x11 once before the per-DIMM steps begin.
    blame.slot = SlotOfStep(board.postCodes, kPostDeriveTimings, 1, ValidatedSlots(config));
  } else if (progress == kPostRankGeometry) {
    // A channel whose population code has no setting: its second slot holds the module.
    for (int ch = 0; ch < kChannels; ++ch) {
      if (config.population[ch] > 15) {
        blame.slot = 2 * ch + 1;
        break;
      }
    }
  }
  return blame;
}

CheckResult Interpret(const sim::Board& board, const sim::RunResult& run,
                      const SpdImageBlock& block, const DramConfig& config,
                      const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd) {
  CheckResult r;
  r.run = run;
  if (!board.postCodes.empty()) r.lastProgress = board.postCodes.back();
  if (run.outcome == sim::Outcome::kReturned) {
    r.accepted = true;
    return r;
  }
  const DiscoveryBlame blame = BlameDiscoveryStop(board, run, block, config);
  r.slot = blame.slot;
  r.rank = blame.rank;
  const uint8_t progress = static_cast<uint8_t>(r.lastProgress < 0 ? 0 : r.lastProgress);
  if (run.outcome == sim::Outcome::kNoMemory) {
    r.check = "no module answered on the SMBus: the module beeps and halts (progress 0xE8)";
    return r;
  }
  if (run.outcome == sim::Outcome::kStopped && progress == kPostRankGeometry) {
    r.check = "the rank organisation has no geometry code: the module halts showing 0x21";
    r.spdByte = 3;  // rows; columns (byte 4), width (13) and banks (17) complete the code
    if (r.rank >= 0) {
      r.detail =
          fmt::format("rank {}: {} row bits, {} column bits, {}, {} banks", r.rank,
                      config.rankRows[r.rank], config.rankCols[r.rank],
                      config.dimmX16[r.slot] ? "x16" : "x8", config.dimm8Bank[r.slot] ? 8 : 4);
    }
    return r;
  }
  if (run.outcome != sim::Outcome::kFatal) {
    r.check =
        fmt::format("the discovery ended as '{}' {}", sim::OutcomeName(run.outcome), run.detail);
    return r;
  }
  r.fatalCode = board.fatalCode;
  r.check = FailedCheck(progress, board.fatalCode) ? FailedCheck(progress, board.fatalCode)
                                                   : "unknown fatal code";
  if (progress >= kPostCheckType && progress <= kPostCheckWidth) {
    if (r.slot >= 0 && spd[r.slot]) {
      r.detail = ValidationDetail(progress, *spd[r.slot], DecodeSpd(*spd[r.slot]));
      r.spdByte = ValidationByte(progress, *spd[r.slot]);
    }
  } else if (progress >= kPostDeriveTimings && progress <= 0x20) {
    for (const TimingStep& step : TimingStepTable) {
      if (step.progress == progress && r.slot >= 0 && spd[r.slot]) {
        r.detail = TimingDetail(step, *spd[r.slot], config.memFreq);
        r.spdByte = step.spdByte;
      }
    }
    if (progress == 0x15 && r.slot >= 0 && spd[r.slot]) {
      r.spdByte = 16;
      const SpdDecode d = DecodeSpd(*spd[r.slot]);
      r.detail =
          fmt::format("burst lengths {} (byte 16 = 0x{:02x})",
                      d.burstLengths.empty() ? std::string("none")
                                             : fmt::format("{}", fmt::join(d.burstLengths, ", ")),
                      (*spd[r.slot])[16]);
    }
  } else if (progress == kPostSearchRate) {
    std::vector<std::string> parts;
    for (int d : ValidatedSlots(config)) {
      const SpdDecode decode = DecodeSpd(*spd[d]);
      std::vector<std::string> cls;
      for (const CasTiming& t : decode.casTimings) {
        cls.push_back(fmt::format("CL{} up to DDR2-{}", t.latency, t.maxRateMts));
      }
      parts.push_back(fmt::format(
          "slot {}: {}", d,
          cls.empty() ? "no CAS latency with timings" : fmt::format("{}", fmt::join(cls, ", "))));
    }
    r.detail = fmt::format("{}", fmt::join(parts, "; "));
    r.spdByte = 18;
  } else if (progress == kPostSelectRate) {
    // The byte of the clock select that holds the bus-rate strap.
    r.detail = fmt::format("{} reads 0x{:02x}", Notation(kBusRate),
                           board.Peek(sim::Space::kMem, AddressOfCopy(*kBusRate.reg), 1));
  } else if (progress == kPostRankGeometry && r.slot >= 0) {
    const int ch = r.slot / 2;
    r.detail = fmt::format("channel {} population code {}", ch, config.population[ch]);
  }
  return r;
}

Discovery Discover(const SlotSpd& spd, const std::vector<sim::PresetRegister>& presets) {
  sim::BoardSetup setup;
  setup.recordTrace = false;
  setup.spd = spd;
  // The entry point opens the controller window before discovery reads MC+0xC00.
  setup.presets.push_back(sim::ControllerWindowPreset());
  setup.presets.insert(setup.presets.end(), presets.begin(), presets.end());
  auto board = std::make_unique<sim::Board>();
  sim::InstallDevices(*board, setup);
  board->ApplyPresets(setup.presets);
  Discovery d;
  MemoryInitParams params{};
  d.run = sim::RunOnBoard(*board, [&] {
    ReadSpdImages(&d.block);
    DiscoverDimms(&params, &d.block, &d.config);
  });
  d.result = Interpret(*board, d.run, d.block, d.config, spd);
  d.hostBridgeCap = static_cast<uint8_t>(RegisterValue(*board, *kRateCap.reg));
  d.busIndex = static_cast<uint8_t>(Read(*board, kBusRate));
  return d;
}

std::string DiscoveryRefusal(const SlotSpd& spd, const std::vector<sim::PresetRegister>& presets) {
  const CheckResult r = Discover(spd, presets).result;
  if (r.accepted) return "";
  std::string words;
  if (r.slot >= 0) words += fmt::format("slot {}", r.slot);
  if (r.rank >= 0) words += fmt::format(", rank {}", r.rank);
  return words + (words.empty() ? "" : ": ") + r.check;
}

DiscoveryVerdict ExplainDiscoveryStop(
    const sim::Board& board, const sim::RunResult& run, const SpdImageBlock& block,
    const DramConfig& config, const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd) {
  const CheckResult r = Interpret(board, run, block, config, spd);
  return DiscoveryVerdict{r.slot, r.rank, r.check, r.detail};
}

}  // namespace tools
