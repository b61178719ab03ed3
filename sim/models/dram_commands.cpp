/*
 * Turns reads of rank addresses into DDR2 commands and judges each rank's power-up with a small
 * state machine. Read picks the rank from the address and looks at the channel's command register
 * at that moment, so the register has to be set before the read that issues the command. Data
 * reads are only counted and checked for coming too early; other reads go through Decode, into the
 * rank's log and on to Check. Check tests the field values first, then the order, which is held in
 * the log's stage. Findings pile up as text until OnReset, and Violations adds a line for an
 * unfinished sequence.
 */
#include "sim/models/dram_commands.h"

#include <fmt/format.h>

#include "core/meminit.h"
#include "platform/registers.h"

namespace sim {

namespace {

constexpr uint32_t kRankSize = 0x08000000;
constexpr uint32_t kCommandRegister[2] = {0x271, 0x671};

// The steps of the power-up sequence, in order.
enum Stage : uint8_t {
  kExpectNop,
  kExpectPrecharge1,
  kExpectEmrs2,
  kExpectEmrs3,
  kExpectEmrs1Dll,
  kExpectMrsDllReset,
  kExpectPrecharge2,
  kExpectRefreshOrMrs,
  kExpectOcdDefault,
  kExpectOcdExit,
  kDone,
};
// Indexed by Stage, so both lists must keep the same order and length; the messages read it with
// the stage as it stands.
constexpr const char* kStageNames[] = {
    "NOP",
    "precharge all",
    "EMRS(2)",
    "EMRS(3)",
    "EMRS(1) with the DLL enabled",
    "MRS with DLL reset",
    "precharge all",
    "auto refresh or MRS",
    "EMRS(1) OCD default",
    "EMRS(1) OCD exit",
    "nothing more",
};

// The termination code is split over two bits: A6 is the high bit and A2 the low one. 0x0004 gives
// index 1, 75 ohm; 0x0040 gives index 2, 150 ohm; 0x0044 gives index 3, 50 ohm.
int RttOhm(uint16_t emr1) {
  static constexpr int kOhm[4] = {0, 75, 150, 50};
  return kOhm[(Field(emr1, 6, 6) << 1) | Field(emr1, 2, 2)];
}

bool IsMode(const DramCommand& c, int mr) {
  return c.kind == DramCommandKind::kModeRegister && c.modeRegister == mr;
}

DramCommand Decode(uint8_t commandRegister, uint32_t address) {
  // Starts as unknown, so a register value that matches none of the tests below keeps that kind,
  // with its bits saved for the message.
  DramCommand c{DramCommandKind::kUnknown, 0, 0, static_cast<uint8_t>(commandRegister & 0x3E),
                address};
  const uint8_t type = Field(commandRegister, 3, 1);
  const uint8_t mr = Field(commandRegister, 5, 4);
  // The remainder drops the rank's base, and the cast drops what lies above A15. A read at
  // 0x08004A98 leaves 0x4A98 in rank 1, and shifted by 3 that is 0x953: BL8, CL5, WR5, DLL reset.
  const uint16_t value = static_cast<uint16_t>((address % kRankSize) >> 3);
  if (type == 1 && mr == 0) c.kind = DramCommandKind::kNop;
  if (type == 2 && mr == 0) c.kind = DramCommandKind::kPrechargeAll;
  if (type == 6 && mr == 0) c.kind = DramCommandKind::kRefresh;
  // MRS and EMRS use different command types: type 3 goes only with register 0, type 4 only with
  // registers 1 to 3. A mixed pair such as type 3 with register 1 stays unknown.
  if ((type == 3 && mr == 0) || (type == 4 && mr != 0)) {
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
      // Burst codes other than 2 and 3 give 0. Write recovery is coded as clocks minus one, so
      // field 4 means 5 clocks, while the reserved field 0 is given as 0.
      return {{"bl", Field(v, 2, 0) == 3 ? 8 : (Field(v, 2, 0) == 2 ? 4 : 0)},
              {"interleaved", static_cast<int>(Field(v, 3, 3))},
              {"cl", static_cast<int>(Field(v, 6, 4))},
              {"test_mode", static_cast<int>(Field(v, 7, 7))},
              {"dll_reset", static_cast<int>(Field(v, 8, 8))},
              {"wr", Field(v, 11, 9) == 0 ? 0 : static_cast<int>(Field(v, 11, 9) + 1)},
              {"slow_exit", static_cast<int>(Field(v, 12, 12))}};
    case 1:
      return {{"dll_disable", static_cast<int>(Field(v, 0, 0))},
              {"reduced_drive", static_cast<int>(Field(v, 1, 1))},
              {"rtt_ohm", RttOhm(c.value)},
              {"al", static_cast<int>(Field(v, 5, 3))},
              {"ocd", static_cast<int>(Field(v, 9, 7))},
              {"dqs_n_disable", static_cast<int>(Field(v, 10, 10))},
              {"rdqs", static_cast<int>(Field(v, 11, 11))},
              {"qoff", static_cast<int>(Field(v, 12, 12))}};
    case 2:
      return {{"pasr", static_cast<int>(Field(v, 2, 0))},
              {"dcc", static_cast<int>(Field(v, 3, 3))},
              {"srf", static_cast<int>(Field(v, 7, 7))}};
    default:
      return {{"value", static_cast<int>(v)}};
  }
}

std::string DescribeDramCommand(const DramCommand& c) {
  std::string name = DramCommandName(c);
  if (c.kind != DramCommandKind::kModeRegister) return name;
  const uint32_t v = c.value;
  std::string fields;
  auto add = [&fields](const std::string& f) { fields += (fields.empty() ? "" : " ") + f; };
  if (c.modeRegister == 0) {
    add(Field(v, 2, 0) == 3 ? "BL8" : fmt::format("BL?{}", Field(v, 2, 0)));
    add(fmt::format("CL{}", Field(v, 6, 4)));
    add(fmt::format("WR{}", Field(v, 11, 9) + 1));
    if (Field(v, 8, 8)) add("DLLrst");
    if (Field(v, 7, 7)) add("TM");
  } else if (c.modeRegister == 1) {
    const int rtt = RttOhm(c.value);
    add(rtt == 0 ? "RttOff" : fmt::format("Rtt{}", rtt));
    if (Field(v, 0, 0)) add("DLLoff");
    if (Field(v, 5, 3)) add(fmt::format("AL{}", Field(v, 5, 3)));
    if (Field(v, 9, 7) == 7)
      add("OCDdef");
    else if (Field(v, 9, 7) != 0)
      add(fmt::format("OCD{}", Field(v, 9, 7)));
    if (Field(v, 12, 12)) add("Qoff");
  } else if (v != 0) {
    // EMRS(2) and EMRS(3) show their raw value, and only when it is not zero; a zero value leaves
    // the bare name without brackets.
    add(fmt::format("0x{:04x}", v));
  }
  return fields.empty() ? name : name + "[" + fields + "]";
}

uint32_t DramCommandModel::Read(Board& board, Space space, uint32_t address, int width) {
  (void)space;
  (void)width;
  // For example, 0x28000000 is rank 5, which belongs to channel 1 and so takes its command from
  // register 0x671.
  const uint32_t r = address / kRankSize;
  if (r >= 8) {
    ++strayReads_;
    return 0;
  }
  const int ch = static_cast<int>(r / 4);
  const uint8_t reg = static_cast<uint8_t>(board.PeekMc(kCommandRegister[ch], 1));
  RankCommandLog& log = ranks_[r];
  // Type 7 is normal operation. It returns before Decode and leaves `started` alone, which is why
  // a rank that sees only data reads is never called incomplete.
  if (Field(reg, 3, 1) == 7) {
    ++log.dataReads;
    // The flag limits this to one message per rank until the next reset, as a loop of early reads
    // would otherwise flood the list.
    if (log.started && !log.complete && !log.reportedRead) {
      log.reportedRead = true;
      Violation(static_cast<int>(r), "data read before the power-up sequence completed");
    }
    if (onDataRead) onDataRead(board, ch, static_cast<int>(r));
    return 0;
  }
  const DramCommand command = Decode(reg, address);
  log.commands.push_back(command);
  // Set for unknown commands too, so even one of those makes the rank owe a full sequence.
  log.started = true;
  Check(board, static_cast<int>(r), command);
  return 0;
}

void DramCommandModel::Write(Board& board, Space space, uint32_t address, int width,
                             uint32_t value) {
  (void)board;
  (void)space;
  (void)width;
  (void)value;
  const uint32_t r = address / kRankSize;
  // Each write to a rank is a violation of its own. Writes beyond the eight ranks are ignored and
  // do not count as stray reads.
  if (r < 8) Violation(static_cast<int>(r), fmt::format("write at 0x{:08x}", address));
}

void DramCommandModel::OnReset(Board& board, bool warm) {
  (void)board;
  (void)warm;
  // Warm and cold resets both clear the logs; the SPD contents stay, since the DIMMs remain in
  // their slots.
  ranks_ = {};
  strayReads_ = 0;
}

std::vector<std::string> DramCommandModel::Violations(int r) const {
  // Works on a copy, so the line about the unfinished sequence is not stored and repeated calls do
  // not add it again.
  std::vector<std::string> all = ranks_[r].violations;
  const RankCommandLog& log = ranks_[r];
  if (log.started && !log.complete) {
    all.push_back(
        fmt::format("power-up sequence incomplete: {} expected next", kStageNames[log.stage]));
  }
  return all;
}

void DramCommandModel::Check(Board& board, int r, const DramCommand& c) {
  RankCommandLog& log = ranks_[r];
  const int slot = r / 2;
  const std::vector<uint8_t>* spd = spd_[slot] ? &*spd_[slot] : nullptr;
  // A wrong rank is reported once, but the checks below still run for its commands.
  if (!log.reportedRank) {
    if (spd == nullptr) {
      log.reportedRank = true;
      Violation(r, fmt::format("command to rank {}, but slot {} holds no DIMM", r, slot));
    } else if ((r & 1) && spd->size() > 5 && ((*spd)[5] & 7) == 0) {
      // The low three bits of SPD byte 5 hold the rank count minus one, so 0 means a single rank.
      // An SPD too short to hold the byte is not judged.
      log.reportedRank = true;
      Violation(r, fmt::format("command to rank {}, the missing second rank of a single-rank "
                               "DIMM",
                               r));
    }
  }
  // Gives no value for an empty slot or a short SPD, and the checks that depend on that byte are
  // then skipped.
  auto spdByte = [spd](size_t i) -> std::optional<uint8_t> {
    if (spd == nullptr || spd->size() <= i) return std::nullopt;
    return (*spd)[i];
  };
  const std::string name = DescribeDramCommand(c);

  // Returns before the order check, so an unknown command is reported once and leaves the stage
  // where it was.
  if (c.kind == DramCommandKind::kUnknown) {
    Violation(r, fmt::format("command bits 0x{:02x} carry no DDR2 command", c.commandBits));
    return;
  }
  // Field checks of every mode-register command, wherever it comes.
  const uint32_t v = c.value;
  if (IsMode(c, 0)) {
    if (Field(v, 2, 0) != 3) Violation(r, fmt::format("{}: burst length is not 8", name));
    if (auto b16 = spdByte(16); b16 && !(*b16 & 0x08)) {
      Violation(r, fmt::format("{}: the DIMM does not list burst length 8", name));
    }
    const uint32_t cl = Field(v, 6, 4);
    if (cl < 2 || cl > 7) Violation(r, fmt::format("{}: CAS latency {} is reserved", name, cl));
    // Bit n of SPD byte 18 stands for CAS latency n, so CL5 needs 0x20. A reserved latency can be
    // reported both here and above.
    if (auto b18 = spdByte(18); b18 && !(*b18 & (1u << cl))) {
      Violation(r, fmt::format("{}: the DIMM does not list CAS latency {}", name, cl));
    }
    if (Field(v, 7, 7)) Violation(r, fmt::format("{}: test mode set", name));
    const uint32_t wrField = Field(v, 11, 9);
    if (wrField == 0) {
      Violation(r, fmt::format("{}: write recovery field 0 is reserved", name));
    } else if (auto b36 = spdByte(36)) {
      const uint32_t rate = kDataRateSelect.Get(board.PeekMc(0xC00, 4));
      // Keeps the index within the rate tables; with a higher rate code the tWR check is skipped.
      if (rate < 5) {
        const uint32_t periodPs = ClockPeriodTable[rate] * 10u;
        const uint32_t twrPs = *b36 * 250u;
        // Byte 36 counts quarter nanoseconds: 60 is 15000 ps. With a 3000 ps clock, 5 clocks just
        // reach that and pass, while 4 clocks give 12000 ps and are reported.
        if ((wrField + 1) * periodPs < twrPs) {
          Violation(r, fmt::format("{}: write recovery {} clocks at {} MT/s is shorter than the "
                                   "DIMM's tWR of {} ps",
                                   name, wrField + 1, DataRateTable[rate], twrPs));
        }
      }
    }
    log.casLatency = static_cast<uint8_t>(cl);
  } else if (IsMode(c, 1)) {
    if (Field(v, 0, 0)) Violation(r, fmt::format("{}: DLL disabled", name));
    if (Field(v, 5, 3) > 5)
      Violation(r, fmt::format("{}: additive latency {} is reserved", name, Field(v, 5, 3)));
    if (Field(v, 12, 12)) Violation(r, fmt::format("{}: outputs disabled", name));
    const uint32_t ocd = Field(v, 9, 7);
    // Of the eight codes, 3, 5 and 6 are the reserved ones.
    if (ocd != 0 && ocd != 1 && ocd != 2 && ocd != 4 && ocd != 7) {
      Violation(r, fmt::format("{}: OCD mode {} is reserved", name, ocd));
    }
    const int rtt = RttOhm(c.value);
    if (rtt == 50) {
      if (auto b22 = spdByte(22); b22 && !(*b22 & 0x02)) {
        Violation(r, fmt::format("{}: 50 ohm termination on a DIMM that does not list it", name));
      }
    }
    // The first EMRS(1) sets the reference, with -1 meaning none yet. A later mismatch is reported
    // but does not replace it.
    if (log.rttOhm >= 0 && rtt != log.rttOhm) {
      Violation(r, fmt::format("{}: termination {} ohm differs from the {} ohm set first", name,
                               rtt, log.rttOhm));
    }
    if (log.rttOhm < 0) log.rttOhm = rtt;
  } else if (IsMode(c, 2)) {
    // The mask leaves A3..A0 and A7, the bits that DramCommandFields names for this register.
    if (v & ~0x008Fu) Violation(r, fmt::format("{}: reserved bits set", name));
  } else if (IsMode(c, 3)) {
    if (v != 0) Violation(r, fmt::format("{}: EMRS(3) is reserved and must be 0", name));
  }

  // Order.
  auto unexpected = [&] {
    // The stage does not move on an unexpected command. If EMRS(3) is left out, the commands after
    // it are reported too until an EMRS(3) arrives.
    Violation(r, fmt::format("{} where {} was expected", name, kStageNames[log.stage]));
  };
  switch (log.stage) {
    case kExpectNop:
      if (c.kind == DramCommandKind::kNop)
        log.stage = kExpectPrecharge1;
      else
        unexpected();
      break;
    // Repeated NOPs are accepted here, so a start with several of them is not a violation.
    case kExpectPrecharge1:
      if (c.kind == DramCommandKind::kPrechargeAll)
        log.stage = kExpectEmrs2;
      else if (c.kind != DramCommandKind::kNop)
        unexpected();
      break;
    case kExpectEmrs2:
      if (IsMode(c, 2))
        log.stage = kExpectEmrs3;
      else
        unexpected();
      break;
    case kExpectEmrs3:
      if (IsMode(c, 3))
        log.stage = kExpectEmrs1Dll;
      else
        unexpected();
      break;
    // Only the OCD field decides the step. A disabled DLL has already been reported by the field
    // check and does not hold the sequence up.
    case kExpectEmrs1Dll:
      if (IsMode(c, 1) && Field(v, 9, 7) == 0)
        log.stage = kExpectMrsDllReset;
      else
        unexpected();
      break;
    case kExpectMrsDllReset:
      if (IsMode(c, 0) && Field(v, 8, 8)) {
        // Kept with its DLL reset bit set, for comparison with the second MRS.
        log.modeValue = c.value;
        log.stage = kExpectPrecharge2;
      } else {
        unexpected();
      }
      break;
    case kExpectPrecharge2:
      if (c.kind == DramCommandKind::kPrechargeAll)
        log.stage = kExpectRefreshOrMrs;
      else
        unexpected();
      break;
    case kExpectRefreshOrMrs:
      if (c.kind == DramCommandKind::kRefresh) {
        ++log.refreshes;
      } else if (IsMode(c, 0) && !Field(v, 8, 8)) {
        // Too few refreshes are reported, yet the stage still advances, so one shortfall does not
        // make the later steps look out of order.
        if (log.refreshes < 2) {
          Violation(r, fmt::format("{} after {} auto refreshes; at least 2 are needed", name,
                                   log.refreshes));
        }
        // Setting bit 8 evens out the one bit that must differ: 0x853 becomes 0x953 and matches a
        // first MRS of 0x953.
        if ((c.value | 0x100) != log.modeValue) {
          Violation(r, fmt::format("{}: operating fields differ from the first MRS", name));
        }
        log.stage = kExpectOcdDefault;
      } else {
        unexpected();
      }
      break;
    case kExpectOcdDefault:
      if (IsMode(c, 1) && Field(v, 9, 7) == 7)
        log.stage = kExpectOcdExit;
      else
        unexpected();
      break;
    case kExpectOcdExit:
      if (IsMode(c, 1) && Field(v, 9, 7) == 0) {
        log.stage = kDone;
        // Ends both the early data read check and the incomplete line in Violations.
        log.complete = true;
      } else {
        unexpected();
      }
      break;
    default:
      // Once done, further decoded commands are reported, even a NOP or a refresh; only data reads
      // are expected from here on.
      Violation(r, fmt::format("{} after the power-up sequence completed", name));
      break;
  }
}

}  // namespace sim
