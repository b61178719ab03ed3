// The data strobes (DQS) as the controller's receive-enable sampler sees them.
//
// On every data read of a rank (command type 7, see dram_commands.h) the sampler of each lane of
// that rank's channel latches the strobe level at the lane's receive-enable time into bit 6 of
// its status byte (MC+0x5CC - 0x10 x lane, channel 1 at + 0x400); the other bits are storage.
//
// Receive-enable time of lane k, from the read command:
//   t = coarse x P + (quarter x P) / 4 + fine x S + jitter
// with coarse = MC+0x248 bits 20..16, quarter = MC+0x53D bits 3..2, fine = the 4-bit field of
// MC+0x52C (fields 0..3) or MC+0x530 (fields 4..7) that lane register k (MC+0x5C4 - 0x10 x k)
// selects in bits 14..12; P = the clock period of the data rate in MC+0xC00 bits 6:4, S = the
// delay line's step: 183 ps at 533 MT/s, otherwise 180/183/186 ps for the bus index in MC+0xC00
// bits 2:0. The jitter cycles through -J, 0, +J from one read of the channel to the next, so the
// three samples of a position close to an edge disagree, as on a real board.
//
// The strobe of lane k arrives with its first rising edge at
//   a = (CL + pipelineClocks) x P + arrivalPs[channel][k]
// where CL is the CAS latency the rank's last MRS set (casLatency when the rank saw no MRS in
// this run). Around that edge a DDR2 read burst looks like this, x = t - a:
//   x < -P            idle, the strobe floats at the termination: the sampler reads high
//   -P <= x < 0       read preamble, driven low for one clock
//   0 <= x < 4P       four clocks of toggling: high for highPercent of each clock, then low
//   then low for half a clock (postamble) and idle (high) again.
// So the search leaves the idle-high region at the start of the preamble, sweeps the fine delay
// to the first rising edge, backs off three quarters into the preamble and ends half a clock
// before the edge, in the middle of the preamble. When a lane's strobe arrives so early that the
// search starts inside the burst, it meets a later rising edge, and the walk back steps whole
// clocks until it is back in the preamble; with an uneven duty cycle the confirm step then finds
// the high phase again and returns.
//
// Faults for boards whose strobes never behave: kStuckHigh (the strobe never leaves high: 0x6F),
// kStuckLow (never rises: 0x60), kNoPreamble (the strobe floats high right up to the burst, so
// there is no low region before the first edge to walk back into: 0x62).
//
// The defaults (2 clocks of pipeline, 1500 ps plus 60 ps per lane of flight) place every lane a
// little over two clocks after CL + 1, where the search starts, at every data rate.
#ifndef MEMINIT_SIM_MODELS_DATA_STROBES_H_
#define MEMINIT_SIM_MODELS_DATA_STROBES_H_

#include <stdint.h>

#include <array>

#include "sim/board.h"
#include "sim/models/dram_command_checker.h"
#include "sim/register_model.h"

namespace sim {

enum class StrobeFault : uint8_t { kNone, kStuckHigh, kStuckLow, kNoPreamble };

inline constexpr int kStrobeLanes = 9;  // eight data lanes and the check byte

struct StrobeSettings {
  StrobeSettings() {
    for (auto& channel : arrivalPs) {
      for (int k = 0; k < kStrobeLanes; ++k) channel[k] = 1500 + 60 * k;
    }
  }
  std::array<std::array<int32_t, kStrobeLanes>, 2> arrivalPs{};  // per channel and lane
  std::array<std::array<StrobeFault, kStrobeLanes>, 2> fault{};
  uint8_t pipelineClocks = 2;
  uint8_t casLatency = 5;    // for a rank that saw no MRS in this run
  uint8_t highPercent = 50;  // strobe duty cycle
  uint16_t jitterPs = 20;
};

// The memory clock period and the fine step of the delay line, in ps.
struct StrobeClock {
  int32_t period, fineStep;
};

class DataStrobeModel final : public RegisterModel<DataStrobeModel>, public DataReadListener {
 public:
  // The lane status bytes and the lane registers of both channels are its registers: a pending
  // level lands before any access to them (so a lane register written after the read does not
  // change what the read latched).
  DataStrobeModel(const StrobeSettings& settings, const DramCommandModel* dram);
  // Installs the registers, and finds the controller window's bytes, where the model reads the
  // registers the strobe timing follows and lands the levels.
  void Install(Board& board);
  // A data read of `rank` on `channel`, told by the DRAM model (InstallDevices makes this model
  // its listener): latches the strobe levels of every lane of the channel. A lane's level is
  // worked out from what the read latched only when its status byte is next accessed (a boot
  // reads one lane's status per data read, of nine latched), so the board pays for the lanes
  // that are looked at; the value is the one an immediate update would have left.
  void OnDataRead(Board& board, int channel, int rank) override;
  void OnReset(Board& board, bool warm) override;

  // ---- Test side ----
  // Lane k's strobe of `channel` arrives `ps` after CL + pipelineClocks from the next data read
  // on (a level the last read latched lands first).
  void SetArrival(Board&, int channel, int lane, int32_t ps) {
    Settle(channel, lane);
    channels_[channel].arrivalPs[lane] = ps;
  }
  // Lane k's strobe of `channel` misbehaves as `fault` from the next data read on.
  void SetFault(Board&, int channel, int lane, StrobeFault fault) {
    Settle(channel, lane);
    channels_[channel].fault[lane] = fault;
  }

  // The strobe level lane k of `channel` shows at time t after a read of `rank`.
  bool Level(const Board& board, int channel, int lane, int rank, int64_t t) const;
  // The receive-enable time the controller's registers give lane k now (without jitter).
  int64_t EnableTime(const Board& board, int channel, int lane) const;

 private:
  // What a data read latched for one channel and not yet written into its lanes' status bytes.
  struct Latch {
    uint32_t pendingLanes = 0;  // bit k: lane k's level not yet in its status byte
    // The eight fine fields at the read, field f in bits 4f + 3 .. 4f: MC+0x52C's four in the
    // low half, MC+0x530's in the high half.
    uint32_t fineFields = 0;
    StrobeClock clock{};  // MC+0xC00's at the read
    // Lane k samples its strobe x = edgeOffsetPs + fine(k) x fineStep - arrivalPs[channel][k]
    // after the strobe's first rising edge: edgeOffsetPs is the read's coarse and quarter
    // delay and jitter, less (CL + pipelineClocks) x P (a few million ps at most).
    int32_t edgeOffsetPs = 0;
  };
  friend struct StrobeRegisters;
  // Lands a pending level of lane k of `channel` in its status byte.
  void Settle(int channel, int lane) {
    if (channels_[channel].latch.pendingLanes & (1u << lane)) SettleNow(channel, lane);
  }
  // Returns the status byte it leaves.
  uint32_t SettleNow(int channel, int lane);
  struct Channel;
  // SettleNow's work, inline where a read needs it: `laneBytes` as LaneBytes gives them.
  uint32_t Land(Channel& c, uint8_t* laneBytes, int lane);
  // A read of channel kChannel's status byte (kStatusByte) or lane register.
  template <int kChannel, bool kStatusByte>
  uint32_t SettleAndRead(Board& board, const Register& reg, uint32_t stored);
  uint32_t SettleBeforeWrite(Board& board, const Register& reg, uint32_t old, uint32_t next,
                             uint32_t written);

  StrobeSettings settings_;
  const DramCommandModel* dram_;
  uint8_t* mc_ = nullptr;  // the controller window's bytes on the board (Install)
  // One channel's strobes, in one place for the lookups of a status read: its lanes' flight
  // times and faults (the settings', as the test side changed them) and its reads' state; 128
  // bytes, so that a channel's place is a shift away.
  struct alignas(128) Channel {
    std::array<int32_t, kStrobeLanes> arrivalPs;
    std::array<StrobeFault, kStrobeLanes> fault;
    int32_t jitterPs = 0;  // the next read's jitter: -J, then 0, then +J, then -J again
    Latch latch;
  };
  std::array<Channel, 2> channels_{};
};

}  // namespace sim

#endif  // MEMINIT_SIM_MODELS_DATA_STROBES_H_
