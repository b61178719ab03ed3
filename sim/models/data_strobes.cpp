#include "sim/models/data_strobes.h"

#include <array>

#include "core/meminit.h"
#include "platform/registers.h"
#include "sim/models/dram_command_checker.h"

namespace sim {

namespace {

// The registers a lane's receive-enable time comes from, and the bit of its status byte the
// sampler latches (lane 0's: the field is the same in every lane's byte).
constexpr const CatalogueRegister& kRcvEnReg = RegisterOf(RegSpace::kMc, 0x248);
constexpr const CatalogueRegister& kQuarterReg = RegisterOf(RegSpace::kMc, 0x53D);
constexpr const CatalogueRegister& kFineLowReg = RegisterOf(RegSpace::kMc, 0x52C);
constexpr const CatalogueRegister& kFineHighReg = RegisterOf(RegSpace::kMc, 0x530);
// The bits of each that hold its four fine fields.
constexpr BitField kFineLowFields{kLaneFineFields[3].hi, kLaneFineFields[0].lo};
constexpr BitField kFineHighFields{kLaneFineFields[7].hi, kLaneFineFields[4].lo};
constexpr const CatalogueRegister& kClockSelectReg = RegisterOf(RegSpace::kMc, 0xC00);
// Lane k's status byte and lane register sit kLaneStride x k below lane 0's.
constexpr const CatalogueRegister& kLaneReg = RegisterOf(RegSpace::kMc, 0x5C4);
constexpr const CatalogueRegister& kStatusReg = RegisterOf(RegSpace::kMc, 0x5CC);
constexpr uint32_t kLaneStride = 0x10;
constexpr uint32_t kStrobeLevel = McField(0x5CC, "strobe level").Mask();

// A field of a register of the controller window, loaded from the bytes that hold the field
// alone; `mc` is the window's start, or where a channel's or lane's copy of the register puts it
// (see LaneBytes).
[[gnu::always_inline]] inline uint32_t FieldIn(const uint8_t* mc, const CatalogueRegister& reg,
                                               BitField field) {
  const uint32_t first = field.lo / 8u, bytes = field.hi / 8u - first + 1;
  const uint32_t held =
      detail::LoadBytes(mc + (reg.offset + first), static_cast<int>(bytes == 3 ? 4 : bytes));
  return (held << (8 * first) & field.Mask()) >> field.lo;
}

// The memory clock period and the fine step, both in ps, for each rate and bus of MC+0xC00
// (bits 6:4 and 2:0): a table indexed by the register's low byte, which holds both fields, as a
// boot looks them up on every one of its many data reads.
constexpr uint32_t kClockFields = kDataRateSelect.Mask() | kBusRateSelect.Mask();
constexpr auto kStrobeClocks = [] {
  static_assert(kClockFields <= 0xFF);
  std::array<StrobeClock, kClockFields + 1> table{};
  constexpr int32_t kStep[3] = {180, 183, 186};
  for (uint32_t fields = 0; fields <= kClockFields; ++fields) {
    const uint32_t rate = kDataRateSelect.Get(fields), bus = kBusRateSelect.Get(fields);
    // 533 MT/s has the 183 ps step on every bus.
    table[fields] = {ClockPeriodTable[rate < 5 ? rate : 2] * 10,
                     rate == 1 ? 183 : kStep[bus < 3 ? bus : 1]};
  }
  return table;
}();
[[gnu::always_inline]] inline StrobeClock ClockOf(const uint8_t* mc) {
  return kStrobeClocks[mc[kClockSelectReg.offset] & kClockFields];
}

// Lane k's bytes of the controller window from its channel's and lane's place: its lane
// register and status byte sit there at the offsets of lane 0's of channel 0.
template <typename Byte>
[[gnu::always_inline]] inline Byte* LaneBytes(Byte* mc, int ch, int lane) {
  return mc +
         (static_cast<ptrdiff_t>(kChannelStride) * ch - static_cast<ptrdiff_t>(kLaneStride) * lane);
}

// A channel's receive-enable delay common to all its lanes, coarse x P + (quarter x P) / 4, less
// `lessClocks` whole clocks, from the channel's bytes (its place in the window: see LaneBytes).
// Everything here is small: it is exact in 32 bits.
[[gnu::always_inline]] inline int32_t CommonPs(const uint8_t* channelBytes, int32_t p,
                                               int32_t lessClocks) {
  const int32_t coarse = static_cast<int32_t>(FieldIn(channelBytes, kRcvEnReg, kRcvEnDelay));
  const uint32_t quarter = FieldIn(channelBytes, kQuarterReg, kRcvEnQuarter);
  return (coarse - lessClocks) * p + static_cast<int32_t>(quarter * static_cast<uint32_t>(p) / 4);
}

// The eight fine fields of a channel, field f in bits 4f + 3 .. 4f: MC+0x52C's four in the low
// half, MC+0x530's in the high half (channel 1: + 0x400).
[[gnu::always_inline]] inline uint32_t FineFieldsOf(const uint8_t* channelBytes) {
  return FieldIn(channelBytes, kFineLowReg, kFineLowFields) |
         FieldIn(channelBytes, kFineHighReg, kFineHighFields) << 16;
}
static_assert([] {
  for (uint32_t f = 0; f < 8; ++f) {
    if (LaneFineField(f).lo != 4 * (f % 4) || LaneFineField(f).hi != 4 * (f % 4) + 3) return false;
  }
  return kFineLowFields.lo == 0 && kFineLowFields.hi == 15 && kFineHighFields.lo == 0 &&
         kFineHighFields.hi == 15 && kLaneFineSelect.hi - kLaneFineSelect.lo == 2;
}());

// The fine delay a lane uses: the field its lane register (in `laneBytes`, see LaneBytes) selects
// of its channel's fine fields.
[[gnu::always_inline]] inline int32_t SelectedFine(uint32_t fineFields, const uint8_t* laneBytes) {
  return static_cast<int32_t>(fineFields >> (4 * FieldIn(laneBytes, kLaneReg, kLaneFineSelect)) &
                              0xF);
}

// Where the strobe's first rising edge falls after the read, in clocks and but for the lane's own
// flight time: CL + pipelineClocks, with the CAS latency of the rank's last MRS.
[[gnu::always_inline]] inline int32_t EdgeClocks(const StrobeSettings& settings,
                                                 const DramCommandModel* dram, int rank) {
  int32_t cl = settings.casLatency;
  if (dram != nullptr && dram->rank(rank).casLatency != 0) cl = dram->rank(rank).casLatency;
  return cl + settings.pipelineClocks;
}

// The level the sampler reads x ps after the first rising edge of a lane's strobe (x < 0:
// before it), for a clock period of p ps.
[[gnu::noinline]] bool FullLevelAt(const StrobeSettings& settings, StrobeFault fault, int64_t p,
                                   int64_t x) {
  if (fault == StrobeFault::kStuckHigh) return true;
  if (fault == StrobeFault::kStuckLow) return false;
  if (x < 0) return fault == StrobeFault::kNoPreamble || x < -p;  // idle high, then preamble
  const int64_t high = p * settings.highPercent / 100;            // of each clock of the burst
  if (x < 4 * p) {                                                // the burst
    int64_t phase = x;  // x % p, by at most three subtractions
    while (phase >= p) phase -= p;
    return phase < high;
  }
  return x >= 3 * p + high + p / 2;  // postamble low, then idle high again
}

// The same, with the case of nearly every sample of a search inline: a strobe without a fault,
// not yet risen.
[[gnu::always_inline]] inline bool LevelAt(const StrobeSettings& settings, StrobeFault fault,
                                           int64_t p, int64_t x) {
  if (fault == StrobeFault::kNone && x < 0) [[likely]]
    return x < -p;
  return FullLevelAt(settings, fault, p, x);
}

}  // namespace

void DataStrobeModel::Install(Board& board) {
  RegisterModel::Install(board);
  mc_ = board.Storage(Space::kMem, kMcBase, kMcSize);
}

int64_t DataStrobeModel::EnableTime(const Board&, int ch, int lane) const {
  const StrobeClock clock = ClockOf(mc_);
  const uint8_t* const channelBytes = LaneBytes(mc_, ch, 0);
  return CommonPs(channelBytes, clock.period, 0) +
         SelectedFine(FineFieldsOf(channelBytes), LaneBytes(mc_, ch, lane)) *
             int64_t{clock.fineStep};
}

bool DataStrobeModel::Level(const Board&, int ch, int lane, int rank, int64_t t) const {
  const int64_t period = ClockOf(mc_).period;
  const Channel& c = channels_[ch];
  const int64_t edge = EdgeClocks(settings_, dram_, rank) * period + c.arrivalPs[lane];
  return LevelAt(settings_, c.fault[lane], period, t - edge);
}

void DataStrobeModel::OnDataRead(Board&, int ch, int rank) {
  Channel& c = channels_[ch];
  // The jitter of this read, and the next one's: -J, 0, +J in turn (J = 0: always 0).
  const int32_t jitter = c.jitterPs, step = settings_.jitterPs;
  c.jitterPs = jitter == step ? -step : jitter + step;
  // A pending level of the previous read is superseded: this read latches every lane anew.
  Latch& latch = c.latch;
  latch.clock = ClockOf(mc_);
  const uint8_t* const channelBytes = LaneBytes(mc_, ch, 0);
  latch.edgeOffsetPs =
      CommonPs(channelBytes, latch.clock.period, EdgeClocks(settings_, dram_, rank)) + jitter;
  latch.fineFields = FineFieldsOf(channelBytes);
  latch.pendingLanes = (1u << kStrobeLanes) - 1;
}

// Lane k samples at the channel's common delay plus its fine delay (the field its lane register
// selects: the one the read saw, as a write to it settles the lane first), plus the read's jitter.
[[gnu::always_inline]] inline uint32_t DataStrobeModel::Land(Channel& c, uint8_t* laneBytes,
                                                             int lane) {
  Latch& latch = c.latch;
  latch.pendingLanes &= ~(1u << lane);
  // Within 32 bits up to the lane's flight time, which the test side may set to anything.
  const int64_t x = int64_t{latch.edgeOffsetPs +
                            SelectedFine(latch.fineFields, laneBytes) * latch.clock.fineStep} -
                    c.arrivalPs[lane];
  const bool level = LevelAt(settings_, c.fault[lane], latch.clock.period, x);
  uint8_t& status = laneBytes[kStatusReg.offset];
  status = static_cast<uint8_t>((status & ~kStrobeLevel) | (level ? kStrobeLevel : 0));
  return status;
}

uint32_t DataStrobeModel::SettleNow(int ch, int lane) {
  return Land(channels_[ch], LaneBytes(mc_, ch, lane), lane);
}

// Channel 0's status bytes are MC+0x54C..0x5CC (lane k at 0x5CC - 0x10 k) and its lane
// registers MC+0x544..0x5C7 (lane k at 0x5C4 - 0x10 k); channel 1's sit 0x400 higher. A pending
// level lands before any access to either.
struct StrobeRegisters {
  using M = DataStrobeModel;
  static constexpr uint32_t kStatus = kStatusReg.offset;
  static constexpr auto kTable = [] {
    std::array<M::Register, 2 * 2 * kStrobeLanes> table{};
    size_t n = 0;
    for (uint32_t ch = 0; ch < 2; ++ch) {
      for (uint32_t lane = 0; lane < kStrobeLanes; ++lane) {
        for (const uint32_t reg : {kStatusReg.offset, kLaneReg.offset}) {
          // Each channel's status bytes and lane registers have a read hook of their own, so
          // that a read finds its lane with a subtraction.
          const bool status = reg == kStatusReg.offset;
          const auto read =
              ch == 0 ? (status ? &M::SettleAndRead<0, true> : &M::SettleAndRead<0, false>)
                      : (status ? &M::SettleAndRead<1, true> : &M::SettleAndRead<1, false>);
          table[n++] = M::Register::Catalogued(RegSpace::kMc, reg - kLaneStride * lane, ch)
                           .Before(&M::SettleBeforeWrite)
                           .OnRead(read);
        }
      }
    }
    return table;
  }();
  // The channel and lane of a status byte or lane register. A channel's registers span less
  // than 0x100 bytes and the channels lie a multiple of 0x100 apart, so the low byte of the
  // distance from lane 0's status byte gives the lane in either channel.
  static constexpr int Channel(uint32_t offset) { return offset > kStatus ? 1 : 0; }
  static constexpr int Lane(uint32_t offset) {
    return static_cast<int>(((kStatus - offset) & 0xFF) / kLaneStride);
  }
  // The same for a register known to be of channel kChannel.
  template <int kChannel>
  static constexpr int LaneOf(uint32_t offset) {
    return static_cast<int>((kStatus + kChannelStride * kChannel - offset) / kLaneStride);
  }
  static int Channel(const M::Register& reg) { return Channel(reg.offset); }
  static int Lane(const M::Register& reg) { return Lane(reg.offset); }
};
static_assert([] {
  for (size_t i = 0; i < StrobeRegisters::kTable.size(); ++i) {
    const uint32_t offset = StrobeRegisters::kTable[i].offset;
    const size_t ch = i / (2 * kStrobeLanes), lane = i % (2 * kStrobeLanes) / 2;
    if (StrobeRegisters::Channel(offset) != static_cast<int>(ch) ||
        StrobeRegisters::Lane(offset) != static_cast<int>(lane) ||
        (ch == 0 ? StrobeRegisters::LaneOf<0>(offset) : StrobeRegisters::LaneOf<1>(offset)) !=
            static_cast<int>(lane))
      return false;
  }
  return true;
}());

DataStrobeModel::DataStrobeModel(const StrobeSettings& settings, const DramCommandModel* dram)
    : RegisterModel(StrobeRegisters::kTable), settings_(settings), dram_(dram) {
  for (int ch = 0; ch < 2; ++ch) {
    channels_[ch].arrivalPs = settings.arrivalPs[ch];
    channels_[ch].fault = settings.fault[ch];
    channels_[ch].jitterPs = -int32_t{settings.jitterPs};
  }
}

template <int kChannel, bool kStatusByte>
uint32_t DataStrobeModel::SettleAndRead(Board&, const Register& reg, uint32_t stored) {
  const int lane = StrobeRegisters::LaneOf<kChannel>(reg.offset);
  Channel& c = channels_[kChannel];
  if ((c.latch.pendingLanes & (1u << lane)) == 0) return stored;
  const uint32_t status = Land(c, LaneBytes(mc_, kChannel, lane), lane);
  // Settling writes only the lane's status byte: the lane register reads as it was stored.
  return kStatusByte ? status : stored;
}

uint32_t DataStrobeModel::SettleBeforeWrite(Board&, const Register& reg, uint32_t, uint32_t next,
                                            uint32_t) {
  Settle(StrobeRegisters::Channel(reg), StrobeRegisters::Lane(reg));
  return next;
}

void DataStrobeModel::OnReset(Board& board, bool warm) {
  RegisterModel::OnReset(board, warm);
  for (Channel& c : channels_) {
    c.jitterPs = -int32_t{settings_.jitterPs};
    c.latch = {};
  }
}

}  // namespace sim
