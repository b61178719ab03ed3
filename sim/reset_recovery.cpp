#include "sim/reset_recovery.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "sim/harness.h"

namespace sim {

namespace {

// What a finished boot leaves that must not depend on how it was reached.
struct FinalState {
  DramConfig config{};
  std::vector<uint32_t> mc, hb;
  KeptState kept;
};

FinalState Capture(const Board& board, const DramConfig& config) {
  FinalState state;
  state.config = config;
  state.config.warmStart = 0;  // how the boot got there, not where it ended
  for (uint32_t off = 0; off < Board::kMcSize; off += 4) state.mc.push_back(board.PeekMc(off, 4));
  // Bit 8 of MC+0xF14 says whether the controller kept its state across the last reset: how the
  // boot got there, not where it ended.
  state.mc[0xF14 / 4] &= ~kWarmIndication;
  for (uint32_t off = 0; off < 0x100; off += 4) {
    state.hb.push_back(board.Peek(Space::kMem, HB(off), 4));
  }
  state.kept = board.SaveKeptAfter(0x0E);
  return state;
}

std::string Difference(const FinalState& want, const FinalState& got) {
  if (std::memcmp(&want.config, &got.config, sizeof(DramConfig)) != 0) return "configuration";
  for (size_t i = 0; i < want.mc.size(); ++i) {
    if (want.mc[i] != got.mc[i]) {
      return fmt::format("{} is 0x{:08x}, not 0x{:08x}",
                         RegisterName(Space::kMem, MC(static_cast<uint32_t>(4 * i))), got.mc[i],
                         want.mc[i]);
    }
  }
  for (size_t i = 0; i < want.hb.size(); ++i) {
    if (want.hb[i] != got.hb[i]) {
      return fmt::format("{} is 0x{:08x}, not 0x{:08x}",
                         RegisterName(Space::kMem, HB(static_cast<uint32_t>(4 * i))), got.hb[i],
                         want.hb[i]);
    }
  }
  if (want.kept.cmos != got.kept.cmos) return "CMOS";
  // D31F0+0xA2 holds the in-progress mark, which every finished boot must have released. (The
  // reset paths also set bit 3 of D31F0+0xA4 on the way, which a chain legitimately leaves set.)
  if (want.kept.Value(RegSpace::kD31F0, 0xA2) != got.kept.Value(RegSpace::kD31F0, 0xA2))
    return RegisterName(Space::kMem, D31F0(0xA2));
  return {};
}

// One boot on a fresh board that starts from `kept`.
struct Boot {
  std::unique_ptr<Board> board;
  BootRecords records;
  RunResult run;
};

Boot BootFrom(const BoardSetup& setup, const KeptState& kept, uint8_t bootMode, int64_t resetAt,
              Engine engine) {
  Boot boot;
  boot.board = std::make_unique<Board>();
  InstallDevices(*boot.board, setup);
  boot.board->SetRecordTrace(false);
  boot.board->LoadKept(kept);
  boot.board->ApplyPresets(setup.presets);
  boot.board->SetResetAt(resetAt);
  boot.records.params.bootMode = bootMode;
  boot.run = RunBoot(*boot.board, boot.records, engine);
  return boot;
}

// Boots again on what survived while the module's own reset paths ask for it, within a bound.
int FollowResets(const BoardSetup& setup, uint8_t bootMode, int maxBoots, Engine engine,
                 Boot& boot) {
  int boots = 0;
  while (boot.run.outcome == Outcome::kReset && boots < maxBoots) {
    const KeptState kept = boot.board->SaveKept();
    boot = BootFrom(setup, kept, bootMode, -1, engine);
    ++boots;
  }
  return boots;
}

}  // namespace

KeptState WarmStartState(const BoardSetup& setup, Engine engine) {
  Boot cold = BootFrom(setup, KeptState{}, 0, -1, engine);
  return cold.board->SaveKeptAfter(0x06);
}

RecoveryReport CheckResetRecovery(const BoardSetup& setup, const RecoveryOptions& options) {
  RecoveryReport report;
  Boot reference = BootFrom(setup, options.start, options.bootMode, -1, options.engine);
  report.bootAccesses = reference.board->accessCount;  // of the first boot: the one interrupted
  FollowResets(setup, options.bootMode, options.maxBoots, options.engine, reference);
  if (reference.run.outcome != Outcome::kReturned) {
    report.failures.push_back(
        {0, fmt::format("the uninterrupted boot ended '{}'", OutcomeName(reference.run.outcome))});
    return report;
  }
  const FinalState want = Capture(*reference.board, reference.records.config);

  for (uint64_t point = options.first; point < report.bootAccesses; point += options.stride) {
    ++report.pointsTried;
    Boot boot = BootFrom(setup, options.start, options.bootMode, static_cast<int64_t>(point),
                         options.engine);
    const int boots = FollowResets(setup, options.bootMode, options.maxBoots, options.engine, boot);
    std::string reason;
    if (boot.run.outcome != Outcome::kReturned) {
      reason = fmt::format("after {} boot(s) the chain ended '{}'", boots,
                           OutcomeName(boot.run.outcome));
    } else {
      reason = Difference(want, Capture(*boot.board, boot.records.config));
    }
    if (!reason.empty()) report.failures.push_back({point, reason});
  }
  return report;
}

}  // namespace sim
