/*
 * Takes each access to a DRAM rank as the controller would send it and holds the rank's commands
 * against DDR2's rules, the DIMM's SPD and the power-up table. Read finds the rank in the address
 * and the command type in its channel's command register; a data read goes to the listener,
 * anything else is decoded, logged and checked. Check keeps one position per rank in the power-up
 * table, log.stage, and moves it as the expected commands come. Violations adds the step still
 * awaited when the sequence was begun but not finished. A reset clears the logs, so each run is
 * judged alone.
 */
#include "sim/models/dram_command_checker.h"

#include <fmt/format.h>

#include "controller/timing_layout.h"
#include "core/meminit.h"
#include "dram/dram_commands.h"
#include "platform/registers.h"
#include "sim/timing_verdict.h"

namespace sim {

namespace {

// Dividing an address by this gives the rank; the remainder is the offset that carries a mode
// register's value.
constexpr uint32_t kRankSize = kRankStride;
// The registers the checks read: the data rate, and the channel's tRAS and tRFC.
constexpr const CatalogueRegister& kClockSelectReg = RegisterOf(RegSpace::kMc, 0xC00);
constexpr const CatalogueRegister& kPrechargeTimingsReg = RegisterOf(RegSpace::kMc, 0x250);
constexpr const CatalogueRegister& kRefreshTimingsReg = RegisterOf(RegSpace::kMc, 0x252);
constexpr uint32_t kPowerUpSteps = sizeof(DramPowerUpTable) / sizeof(DramPowerUpTable[0]);

// The command a step of the power-up sequence selects (a repeated read keeps the one before).
constexpr uint8_t StepCommand(uint32_t step) {
  while (DramPowerUpTable[step].command == kSameCommand) --step;
  // The walk back stops only at an entry with a command of its own, so the table's first entry
  // must have one: below step 0 the unsigned index would wrap.
  return DramPowerUpTable[step].command;
}

// The auto refreshes the sequence holds: the least number between the second precharge all and
// the MRS without DLL reset.
constexpr uint32_t RefreshSteps() {
  // Counting through StepCommand makes a repeated entry count too: a refresh entry followed by one
  // kSameCommand entry gives 2.
  uint32_t n = 0;
  for (uint32_t step = 0; step < kPowerUpSteps; ++step) n += StepCommand(step) == kCmdAutoRefresh;
  return n;
}

// The step after the MRS without DLL reset, where the refreshes end.
constexpr uint32_t StepAfterMode() {
  // The loop has no bound of its own; the table must hold an entry that carries kCarryMode.
  uint32_t step = 0;
  while (DramPowerUpTable[step].carries != kCarryMode) ++step;
  return step + 1;
}

// What a violation calls the step expected next.
const char* StepName(uint32_t step) {
  // A rank's stage equals kPowerUpSteps once its sequence is complete, one past the table's last
  // entry, so this test must come before the lookup.
  if (step >= kPowerUpSteps) return "nothing more";
  const PowerUpStep& s = DramPowerUpTable[step];
  switch (StepCommand(step)) {
    case kCmdNop:
      return "NOP";
    case kCmdPrechargeAll:
      return "precharge all";
    case kCmdEmrs2:
      return "EMRS(2)";
    case kCmdEmrs3:
      return "EMRS(3)";
    case kCmdAutoRefresh:
      // Check accepts either command at a refresh step and at the plain MRS step, so both steps
      // get the same name.
      return "auto refresh or MRS";
    case kCmdMrs:
      return s.carries == kCarryModeDllReset ? "MRS with DLL reset" : "auto refresh or MRS";
    case kCmdEmrs1:
      if (s.carries == kCarryOcdDefault) return "EMRS(1) OCD default";
      // OCD default is ruled out above; of the remaining EMRS(1) steps, one that repeats the
      // command before it is the OCD exit, and one that selects the command anew is the first.
      return s.command == kSameCommand ? "EMRS(1) OCD exit" : "EMRS(1) with the DLL enabled";
  }
  return "?";
}

// The two termination bits are apart in EMRS(1) and are joined into an index: high 1 and low 0
// give 2, so 150 ohm; both set give 3, so 50 ohm; both clear mean termination off.
int RttOhm(uint16_t emr1) {
  static constexpr int kOhm[4] = {0, 75, 150, 50};
  return kOhm[(kEmr1RttHigh.Get(emr1) << 1) | kEmr1RttLow.Get(emr1)];
}

// The kind must be tested as well: other commands leave modeRegister at 0 and would otherwise pass
// for an MRS.
bool IsMode(const DramCommand& c, int mr) {
  return c.kind == DramCommandKind::kModeRegister && c.modeRegister == mr;
}

// A command starts as kUnknown and gets a kind only when type and mode register number agree: NOP,
// precharge all, refresh and MRS need number 0, EMRS a number other than 0. An EMRS type with
// number 0 therefore stays unknown, with only its bits and address to show.
DramCommand Decode(uint8_t commandRegister, uint32_t address) {
  DramCommand c{DramCommandKind::kUnknown, 0, 0,
                static_cast<uint8_t>(commandRegister & kCommandSelect.Mask()), address};
  const uint8_t type = static_cast<uint8_t>(kCommandType.Get(commandRegister));
  const uint8_t mr = static_cast<uint8_t>(kCommandModeRegister.Get(commandRegister));
  // The mode value travels on the address lines of the read, so the rank's base is taken off
  // first; the same offset in any rank decodes to the same value.
  const uint16_t value = static_cast<uint16_t>((address % kRankSize) >> kModeValueShift);
  if (type == kTypeNop && mr == 0) c.kind = DramCommandKind::kNop;
  if (type == kTypePrechargeAll && mr == 0) c.kind = DramCommandKind::kPrechargeAll;
  if (type == kTypeRefresh && mr == 0) c.kind = DramCommandKind::kRefresh;
  if ((type == kTypeMrs && mr == 0) || (type == kTypeEmrs && mr != 0)) {
    c.kind = DramCommandKind::kModeRegister;
    c.modeRegister = mr;
    c.value = value;
  }
  return c;
}

}  // namespace

std::string DramCommandName(const DramCommand& c) {
  switch (c.kind) {
    case DramCommandKind::kNop:
      return "NOP";
    case DramCommandKind::kPrechargeAll:
      return "PREA";
    case DramCommandKind::kRefresh:
      return "REF";
    case DramCommandKind::kModeRegister:
      return c.modeRegister == 0 ? "MRS" : fmt::format("EMRS{}", c.modeRegister);
    case DramCommandKind::kUnknown:
      break;
  }
  return fmt::format("?0x{:02x}", c.commandBits);
}

std::vector<std::pair<std::string, int>> DramCommandFields(const DramCommand& c) {
  if (c.kind != DramCommandKind::kModeRegister) return {};
  const uint32_t v = c.value;
  switch (c.modeRegister) {
    case 0:
      // Burst length field 2 means 4, and a length that is neither 4 nor 8 is given as 0. Write
      // recovery is stored as clocks less one, so field 4 gives 5, while the reserved field 0
      // stays 0.
      return {
          {"bl", kMrBurstLength.Get(v) == kBurstLength8 ? 8 : (kMrBurstLength.Get(v) == 2 ? 4 : 0)},
          {"interleaved", static_cast<int>(kMrInterleaved.Get(v))},
          {"cl", static_cast<int>(kMrCasLatency.Get(v))},
          {"test_mode", static_cast<int>(kMrTestMode.Get(v))},
          {"dll_reset", static_cast<int>(kMrDllReset.Get(v))},
          {"wr", kMrWriteRecovery.Get(v) == 0 ? 0 : static_cast<int>(kMrWriteRecovery.Get(v) + 1)},
          {"slow_exit", static_cast<int>(kMrSlowExit.Get(v))}};
    case 1:
      return {{"dll_disable", static_cast<int>(kEmr1DllDisable.Get(v))},
              {"reduced_drive", static_cast<int>(kEmr1ReducedDrive.Get(v))},
              {"rtt_ohm", RttOhm(c.value)},
              {"al", static_cast<int>(kEmr1AdditiveLatency.Get(v))},
              {"ocd", static_cast<int>(kEmr1Ocd.Get(v))},
              {"dqs_n_disable", static_cast<int>(kEmr1DqsNDisable.Get(v))},
              {"rdqs", static_cast<int>(kEmr1Rdqs.Get(v))},
              {"qoff", static_cast<int>(kEmr1Qoff.Get(v))}};
    case 2:
      return {{"pasr", static_cast<int>(kEmr2Pasr.Get(v))},
              {"dcc", static_cast<int>(kEmr2Dcc.Get(v))},
              {"srf", static_cast<int>(kEmr2Srf.Get(v))}};
    default:
      return {{"value", static_cast<int>(v)}};
  }
}

// An MRS with burst length 8, CAS latency 5 and write recovery field 4 reads "MRS[BL8 CL5 WR5]".
// EMRS2 and EMRS3 show their raw value, and just the bare name when it is 0.
std::string DescribeDramCommand(const DramCommand& c) {
  std::string name = DramCommandName(c);
  if (c.kind != DramCommandKind::kModeRegister) return name;
  const uint32_t v = c.value;
  std::string fields;
  auto add = [&fields](const std::string& f) { fields += (fields.empty() ? "" : " ") + f; };
  if (c.modeRegister == 0) {
    add(kMrBurstLength.Get(v) == kBurstLength8 ? "BL8"
                                               : fmt::format("BL?{}", kMrBurstLength.Get(v)));
    add(fmt::format("CL{}", kMrCasLatency.Get(v)));
    add(fmt::format("WR{}", kMrWriteRecovery.Get(v) + 1));
    if (kMrDllReset.Get(v)) add("DLLrst");
    if (kMrTestMode.Get(v)) add("TM");
  } else if (c.modeRegister == 1) {
    const int rtt = RttOhm(c.value);
    add(rtt == 0 ? "RttOff" : fmt::format("Rtt{}", rtt));
    if (kEmr1DllDisable.Get(v)) add("DLLoff");
    if (kEmr1AdditiveLatency.Get(v)) add(fmt::format("AL{}", kEmr1AdditiveLatency.Get(v)));
    if (kEmr1Ocd.Get(v) == kOcdDefault)
      add("OCDdef");
    else if (kEmr1Ocd.Get(v) != 0)
      add(fmt::format("OCD{}", kEmr1Ocd.Get(v)));
    if (kEmr1Qoff.Get(v)) add("Qoff");
  } else if (v != 0) {
    add(fmt::format("0x{:04x}", v));
  }
  return fields.empty() ? name : name + "[" + fields + "]";
}

uint32_t DramCommandModel::Read(Board& board, Space space, uint32_t address, int width) {
  (void)space;
  (void)width;
  // Eight ranks, four to a channel. An address past them is only counted as a stray read and
  // touches no rank's log.
  const uint32_t r = address / kRankSize;
  if (r >= 8) [[unlikely]] {
    ++strayReads_;
    return 0;
  }
  const int ch = static_cast<int>(r / 4);
  // The command type is looked up at the moment of the read, so the register has to be programmed
  // before the rank is accessed. Rank 5 is on channel 1 and uses the register kChannelStride above
  // channel 0's.
  const uint8_t reg = static_cast<uint8_t>(
      board.PeekMc(reg::kDramCommand.Offset() + kChannelStride * static_cast<uint32_t>(ch), 1));
  // Data reads are most of a boot's reads of the ranks (every strobe sample is one): they take
  // the short way, the commands of the power-up sequences the checks out of line.
  if (kCommandType.Get(reg) != kTypeNormal) [[unlikely]] {
    Command(board, static_cast<int>(r), reg, address);
    return 0;
  }
  RankCommandLog& log = ranks_[r];
  ++log.dataReads;
  // A data read is early only between a rank's first command and its completed sequence; a rank
  // that saw no command in this run may be read freely. The listener below is told of early reads
  // as well.
  if (log.started && !log.complete && !log.reportedRead) [[unlikely]]
    EarlyDataRead(static_cast<int>(r));
  if (dataReadListener != nullptr) dataReadListener->OnDataRead(board, ch, static_cast<int>(r));
  return 0;
}

// Wraps Read in the board's bookkeeping: the access is counted before the read, and the watchers
// get the result after it, cut to the access width.
uint32_t DramCommandModel::ReadAccess(Board& board, AccessOp op, uint32_t address) {
  board.CountAccess();
  const uint32_t result =
      Read(board, op.space(), address, op.width()) & detail::WidthMask(op.width());
  board.WatchAccess(AccessOp{op.space(), false, op.width()}, address, result);
  return result;
}

[[gnu::noinline]] void DramCommandModel::EarlyDataRead(int r) {
  // Set once per run, so that a loop of early reads leaves one violation instead of one per read.
  ranks_[r].reportedRead = true;
  Violation(r, "data read before the power-up sequence completed");
}

[[gnu::noinline]] void DramCommandModel::Command(Board& board, int r, uint8_t commandRegister,
                                                 uint32_t address) {
  const DramCommand command = Decode(commandRegister, address);
  RankCommandLog& log = ranks_[r];
  log.commands.push_back(command);
  // Any command starts the sequence, even one that decodes as unknown; from here on early data
  // reads are reported and Violations reports an unfinished sequence.
  log.started = true;
  Check(board, r, command);
}

void DramCommandModel::Write(Board& board, Space space, uint32_t address, int width,
                             uint32_t value) {
  (void)board;
  (void)space;
  (void)width;
  (void)value;
  const uint32_t r = address / kRankSize;
  // Writes are never part of the sequence, so one to a rank is a violation and stores nothing; one
  // past the eight ranks is ignored.
  if (r < 8) Violation(static_cast<int>(r), fmt::format("write at 0x{:08x}", address));
}

void DramCommandModel::OnReset(Board& board, bool warm) {
  (void)board;
  (void)warm;
  for (RankCommandLog& log : ranks_) log.Clear();
  strayReads_ = 0;
}

std::vector<std::string> DramCommandModel::Violations(int r) const {
  // Works on a copy: the line about the unfinished sequence depends on the stage at the time of
  // the call and must not stay in the log.
  std::vector<std::string> all = ranks_[r].violations;
  const RankCommandLog& log = ranks_[r];
  if (log.started && !log.complete) {
    all.push_back(
        fmt::format("power-up sequence incomplete: {} expected next", StepName(log.stage)));
  }
  return all;
}

// Runs four groups of checks in turn: whether the rank exists, the programmed timings, the
// command's fields, and its place in the sequence. A violation in one group does not stop the
// next, except that an unknown command ends the check before the order and leaves the stage alone.
void DramCommandModel::Check(Board& board, int r, const DramCommand& c) {
  RankCommandLog& log = ranks_[r];
  // Two ranks share a slot: ranks 4 and 5 are slot 2, and the odd one is the DIMM's second rank.
  const int slot = r / 2;
  const std::vector<uint8_t>* spd = spd_[slot] ? &*spd_[slot] : nullptr;
  if (!log.reportedRank) {
    if (spd == nullptr) {
      log.reportedRank = true;
      Violation(r, fmt::format("command to rank {}, but slot {} holds no DIMM", r, slot));
    } else if ((r & 1) && spd->size() > 5 && ((*spd)[5] & 7) == 0) {
      // SPD byte 5 holds the number of ranks less one in bits 2..0, so 0 means that the odd rank
      // does not exist. The flag limits this to one report per run.
      log.reportedRank = true;
      Violation(r, fmt::format("command to rank {}, the missing second rank of a single-rank "
                               "DIMM",
                               r));
    }
  }
  // An empty slot or an SPD too short for the byte gives no value, and the checks that need it are
  // skipped rather than failed.
  auto spdByte = [spd](size_t i) -> std::optional<uint8_t> {
    if (spd == nullptr || spd->size() <= i) return std::nullopt;
    return (*spd)[i];
  };
  // The command as a violation names it, formatted only when one does.
  std::string described;
  auto name = [&]() -> const std::string& {
    if (described.empty()) described = DescribeDramCommand(c);
    return described;
  };

  // At the rank's first auto refresh the controller holds the timings it will run the DRAM with
  // (the module programs them before the power-up sequence): tRAS and tRFC, the two it derives
  // in whole ns, are held against the DIMM's SPD as every tool holds them (CheckTiming). A
  // shortfall is the module's documented rounding, so it is a warning, not a violation.
  if (c.kind == DramCommandKind::kRefresh && !log.timingsChecked && spd != nullptr) {
    // Set before the tests below, so a rank gets this check once, at its first refresh, even if
    // the data rate or a field turns out unusable then.
    log.timingsChecked = true;
    const uint32_t rate = kDataRateSelect.Get(PeekCatalogued(board, kClockSelectReg));
    // Keeps the register's value inside the period table. Its entries are in units of 10 ps: 300
    // is 3.00 ns here and 3000 ps in the write recovery check.
    if (rate < 5) {
      const double clockNs = ClockPeriodTable[rate] / 100.0;
      const uint32_t channel = static_cast<uint32_t>(r) / 4;
      const std::pair<DramTiming, uint32_t> programmed[] = {
          {DramTiming::kTras,
           kActiveToPrecharge.Get(PeekCatalogued(board, kPrechargeTimingsReg, channel))},
          {DramTiming::kTrfc,
           kRefreshCycle.Get(PeekCatalogued(board, kRefreshTimingsReg, channel))},
      };
      // A field of 0 clocks was never programmed (the power-up sequence run on its own).
      for (const auto& [timing, clocks] : programmed) {
        if (clocks == 0) continue;
        if (auto shortfall = CheckTiming(timing, static_cast<int>(clocks), clockNs, *spd)) {
          log.timingWarnings.push_back(shortfall->text);
        }
      }
    }
  }

  if (c.kind == DramCommandKind::kUnknown) {
    Violation(r, fmt::format("command bits 0x{:02x} carry no DDR2 command", c.commandBits));
    return;
  }
  // Field checks of every mode-register command, wherever it comes.
  const uint32_t v = c.value;
  if (IsMode(c, 0)) {
    if (kMrBurstLength.Get(v) != 3) Violation(r, fmt::format("{}: burst length is not 8", name()));
    // Bit 3 of SPD byte 16 stands for burst length 8.
    if (auto b16 = spdByte(16); b16 && !(*b16 & 0x08)) {
      Violation(r, fmt::format("{}: the DIMM does not list burst length 8", name()));
    }
    const uint32_t cl = kMrCasLatency.Get(v);
    if (cl < 2 || cl > 7) Violation(r, fmt::format("{}: CAS latency {} is reserved", name(), cl));
    // SPD byte 18 has one bit per CAS latency, at the bit of that number: CL 5 needs bit 5, 0x20.
    if (auto b18 = spdByte(18); b18 && !(*b18 & (1u << cl))) {
      Violation(r, fmt::format("{}: the DIMM does not list CAS latency {}", name(), cl));
    }
    if (kMrTestMode.Get(v)) Violation(r, fmt::format("{}: test mode set", name()));
    const uint32_t wrField = kMrWriteRecovery.Get(v);
    if (wrField == 0) {
      Violation(r, fmt::format("{}: write recovery field 0 is reserved", name()));
    } else if (auto b36 = spdByte(36)) {
      const uint32_t rate = kDataRateSelect.Get(PeekCatalogued(board, kClockSelectReg));
      if (rate < 5) {
        const uint32_t periodPs = ClockPeriodTable[rate] * 10u;
        // SPD byte 36 counts quarter nanoseconds: 60 is 15000 ps. With a 3000 ps clock, field 4
        // gives 5 clocks, 15000 ps, and passes; field 3 gives 12000 ps and is reported.
        const uint32_t twrPs = *b36 * 250u;
        if ((wrField + 1) * periodPs < twrPs) {
          Violation(r, fmt::format("{}: write recovery {} clocks at {} MT/s is shorter than the "
                                   "DIMM's tWR of {} ps",
                                   name(), wrField + 1, DataRateTable[rate], twrPs));
        }
      }
    }
    // Kept even when the latency was reported above, since the strobe timing follows the last MRS,
    // right or wrong.
    log.casLatency = static_cast<uint8_t>(cl);
  } else if (IsMode(c, 1)) {
    if (kEmr1DllDisable.Get(v)) Violation(r, fmt::format("{}: DLL disabled", name()));
    if (kEmr1AdditiveLatency.Get(v) > 5)
      Violation(r, fmt::format("{}: additive latency {} is reserved", name(),
                               kEmr1AdditiveLatency.Get(v)));
    if (kEmr1Qoff.Get(v)) Violation(r, fmt::format("{}: outputs disabled", name()));
    const uint32_t ocd = kEmr1Ocd.Get(v);
    // The defined modes are 0 (exit), 1 and 2 (the two drive modes), 4 (adjust) and 7 (default).
    if (ocd != 0 && ocd != 1 && ocd != 2 && ocd != 4 && ocd != 7) {
      Violation(r, fmt::format("{}: OCD mode {} is reserved", name(), ocd));
    }
    const int rtt = RttOhm(c.value);
    if (rtt == 50) {
      if (auto b22 = spdByte(22); b22 && !(*b22 & 0x02)) {
        Violation(r, fmt::format("{}: 50 ohm termination on a DIMM that does not list it", name()));
      }
    }
    // A negative rttOhm means that none was set yet, as 0 is a real setting. The first value stays
    // the reference: 75, 150, 75 gives one violation, for the 150.
    if (log.rttOhm >= 0 && rtt != log.rttOhm) {
      Violation(r, fmt::format("{}: termination {} ohm differs from the {} ohm set first", name(),
                               rtt, log.rttOhm));
    }
    if (log.rttOhm < 0) log.rttOhm = rtt;
  } else if (IsMode(c, 2)) {
    // Bits 0..3 and 7 may be set; the rest count as reserved.
    if (v & ~0x008Fu) Violation(r, fmt::format("{}: reserved bits set", name()));
  } else if (IsMode(c, 3)) {
    if (v != 0) Violation(r, fmt::format("{}: EMRS(3) is reserved and must be 0", name()));
  }

  // Order: the steps of DramPowerUpTable one command each, with two allowances: more NOPs after
  // the first, and more auto refreshes than the table holds before the MRS without DLL reset
  // (fewer is a violation, and the sequence goes on from that MRS).
  auto unexpected = [&] {
    // The stage is left as it is, so after a stray command the same step is still expected.
    Violation(r, fmt::format("{} where {} was expected", name(), StepName(log.stage)));
  };
  if (log.stage >= kPowerUpSteps) {
    Violation(r, fmt::format("{} after the power-up sequence completed", name()));
    return;
  }
  const uint32_t step = log.stage;
  const uint8_t command = StepCommand(step);
  const uint8_t carries = DramPowerUpTable[step].carries;
  if (command == kCmdAutoRefresh || carries == kCarryMode) {
    if (c.kind == DramCommandKind::kRefresh) {
      ++log.refreshes;
      // The stage moves only while it is on a refresh step. With two in the table, the second
      // refresh leads to the plain MRS step, and a third is counted but moves nothing.
      if (command == kCmdAutoRefresh) ++log.stage;
    } else if (IsMode(c, 0) && !kMrDllReset.Get(v)) {
      if (log.refreshes < RefreshSteps()) {
        Violation(r, fmt::format("{} after {} auto refreshes; at least {} are needed", name(),
                                 log.refreshes, RefreshSteps()));
      }
      // Apart from the DLL reset bit both MRS values must be equal, so the bit is put back before
      // comparing. After 0x953, a value of 0x853 becomes 0x953 and passes; 0x843, with CL 4,
      // becomes 0x943 and is reported.
      if ((c.value | kMrDllReset.Mask()) != log.modeValue) {
        Violation(r, fmt::format("{}: operating fields differ from the first MRS", name()));
      }
      // Jumps rather than steps, because the MRS may come while refresh steps are still open. This
      // path does not set complete, so the table must have steps after this one.
      log.stage = StepAfterMode();
    } else {
      unexpected();
    }
    return;
  }
  // Extra NOPs pass only right after a NOP step; anywhere later a NOP is unexpected. The test for
  // step 0 keeps step - 1 from wrapping.
  if (step > 0 && StepCommand(step - 1) == kCmdNop && c.kind == DramCommandKind::kNop) return;
  bool matches = false;
  switch (command) {
    case kCmdNop:
      matches = c.kind == DramCommandKind::kNop;
      break;
    case kCmdPrechargeAll:
      matches = c.kind == DramCommandKind::kPrechargeAll;
      break;
    case kCmdEmrs2:
      matches = IsMode(c, 2);
      break;
    case kCmdEmrs3:
      matches = IsMode(c, 3);
      break;
    case kCmdEmrs1:
      // Every EMRS(1) step not marked as OCD default must carry OCD exit, the first one that
      // enables the DLL included.
      matches =
          IsMode(c, 1) && kEmr1Ocd.Get(v) == (carries == kCarryOcdDefault ? kOcdDefault : kOcdExit);
      break;
    case kCmdMrs:  // with DLL reset: the one without is taken with the refreshes above
      matches = IsMode(c, 0) && kMrDllReset.Get(v) != 0;
      // Saved only from the MRS that fills this step, as the reference for the plain MRS after the
      // refreshes.
      if (matches) log.modeValue = c.value;
      break;
  }
  if (!matches) {
    unexpected();
    return;
  }
  ++log.stage;
  // Completion ends the early read reports and the unfinished-sequence line; any command after it
  // is a violation.
  if (log.stage == kPowerUpSteps) log.complete = true;
}

}  // namespace sim
