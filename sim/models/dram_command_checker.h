// The board's DRAM as seen through the controller's command register: every read of a rank
// address is decoded into the DDR2 command it carries, and each rank's power-up sequence is
// checked against the order and field values of JESD79-2 and against the DIMM's own SPD.
//
// Decoding, in the encoding of dram/dram_commands.h (the one the initialisation issues with).
// Rank r answers at r x 128 MiB (the provisional layout the initialisation runs under), so a read
// at A reaches rank A / 128 MiB of channel rank / 4. The channel's command register (MC+0x271 /
// MC+0x671) selects the command: NOP, precharge all, MRS, EMRS(1..3), auto refresh, or normal
// operation (a plain data read: it counts, and it is what the strobe sampler of the
// receive-enable calibration sees). Any other value carries no DDR2 command. A mode-register
// value is the rank offset shifted right by 3 (DRAM line An = address bit n + 3).
//
// Checks, per rank, in the order of DramPowerUpTable (JESD79-2): NOP; precharge all; EMRS(2);
// EMRS(3); EMRS(1) with the DLL enabled; MRS with DLL reset; precharge all; at least two auto
// refreshes; MRS without DLL reset and the same operating fields; EMRS(1) with OCD calibration
// default (A9..A7 = 111); EMRS(1) with OCD exit (000). Field checks: burst length 8 (and the DIMM
// lists it), a CAS latency the DIMM lists, write recovery in clocks at least the DIMM's tWR at the
// data rate the controller is set to (MC+0xC00 bits 6:4), test mode off; EMRS(1) additive latency
// 0..5, outputs enabled, termination one of off/75/150/50 ohm with 50 ohm only on a DIMM that lists
// it, and the same termination through the OCD steps; EMRS(2) reserved bits and all of EMRS(3)
// zero. At a rank's first auto refresh the controller's tRAS and tRFC are held against the
// DIMM's SPD minimum (sim/timing_verdict.h); a shortfall is a timing warning. A command to a slot
// without a DIMM or to the missing second rank of a single-rank DIMM is a
// violation, as is a data read of a rank whose sequence was started but not completed. A rank that
// sees only data reads (a resume boot keeps its DRAM initialised) is not checked.
#ifndef MEMINIT_SIM_MODELS_DRAM_COMMAND_CHECKER_H_
#define MEMINIT_SIM_MODELS_DRAM_COMMAND_CHECKER_H_

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/board.h"

namespace sim {

enum class DramCommandKind : uint8_t { kNop, kPrechargeAll, kModeRegister, kRefresh, kUnknown };

struct DramCommand {
  DramCommandKind kind;
  uint8_t modeRegister;  // for kModeRegister: 0 = MR, 1..3 = EMR(1..3)
  uint16_t value;        // mode-register value on A15..A0
  uint8_t commandBits;   // bits 5..1 of the command register, as written (value & 0x3E)
  uint32_t address;
};

// "NOP", "PREA", "REF", "MRS", "EMRS1", "EMRS2", "EMRS3" or "?0x0a".
std::string DramCommandName(const DramCommand& command);
// The decoded fields of a mode-register command, as (name, value) pairs: bl, cl, wr, dll_reset,
// test_mode, ... for MRS; dll_disable, rtt_ohm, al, ocd, qoff, ... for EMRS(1).
std::vector<std::pair<std::string, int>> DramCommandFields(const DramCommand& command);
// A compact form: "MRS[BL8 CL5 WR5 DLLrst]", "EMRS1[Rtt75 OCDdef]", "NOP".
std::string DescribeDramCommand(const DramCommand& command);

struct RankCommandLog {
  std::vector<DramCommand> commands;
  std::vector<std::string> violations;
  uint64_t dataReads = 0;
  bool started = false;   // some command (not a data read) reached the rank
  bool complete = false;  // the whole power-up sequence was seen in order
  uint8_t stage = 0;      // next expected step: a row of DramPowerUpTable
  uint8_t refreshes = 0;
  uint8_t casLatency = 0;  // from the last MRS; 0 = none seen
  uint16_t modeValue = 0;  // the first MRS's value
  int rttOhm = -1;         // the first EMRS(1)'s termination
  bool reportedRank = false;
  bool reportedRead = false;
  bool timingsChecked = false;
  // Programmed timings under the DIMM's SPD minimum (CheckTiming's words), checked at the first
  // auto refresh.
  std::vector<std::string> timingWarnings;

  // Back to a rank that saw nothing; the command list keeps its storage for the next boot.
  void Clear() {
    RankCommandLog fresh;
    fresh.commands.swap(commands);
    fresh.commands.clear();
    *this = std::move(fresh);
  }
};

// What hears of every data read of a rank (the strobe sampler of the receive-enable
// calibration).
class DataReadListener {
 public:
  virtual void OnDataRead(Board& board, int channel, int rank) = 0;

 protected:
  ~DataReadListener() = default;
};

class DramCommandModel final : public Model {
 public:
  explicit DramCommandModel(const std::array<std::optional<std::vector<uint8_t>>, 4>& spd)
      : spd_(spd) {}
  void Install(Board& board) { board.SetDramModel(this); }

  uint32_t Read(Board& board, Space space, uint32_t address, int width) override;
  void Write(Board& board, Space space, uint32_t address, int width, uint32_t value) override;
  // A read without a trace: every strobe sample is one, so it takes Read with the board's
  // bookkeeping around it in one call.
  uint32_t ReadAccess(Board& board, AccessOp op, uint32_t address) override;
  void OnReset(Board& board, bool warm) override;

  const RankCommandLog& rank(int r) const { return ranks_[r]; }
  // The EEPROM contents the DIMMs in the slots hold (no value: an empty slot).
  const std::array<std::optional<std::vector<uint8_t>>, 4>& spd() const { return spd_; }
  // Every violation of rank r, including an unfinished sequence.
  std::vector<std::string> Violations(int r) const;
  // Reads outside the eight ranks of the provisional layout.
  uint64_t strayReads() const { return strayReads_; }
  // Another DIMM in `slot` (its SPD; null: none), as a model built with it would have.
  void SetSpd(int slot, const std::vector<uint8_t>* bytes) {
    if (bytes == nullptr)
      spd_[slot].reset();
    else
      spd_[slot] = *bytes;
  }

  // Told of every data read (command type 7) of a rank, after the read's checks: the strobe
  // sampler listens here (null: nothing does).
  DataReadListener* dataReadListener = nullptr;

 private:
  // A read that carries a command (not a data read): decoded, logged and checked.
  void Command(Board& board, int r, uint8_t commandRegister, uint32_t address);
  // A data read of rank r whose power-up sequence was started but not completed (reported once).
  void EarlyDataRead(int r);
  void Check(Board& board, int r, const DramCommand& command);
  void Violation(int r, std::string text) { ranks_[r].violations.push_back(std::move(text)); }

  std::array<std::optional<std::vector<uint8_t>>, 4> spd_;
  std::array<RankCommandLog, 8> ranks_{};
  uint64_t strayReads_ = 0;
};

}  // namespace sim

#endif  // MEMINIT_SIM_MODELS_DRAM_COMMAND_CHECKER_H_
