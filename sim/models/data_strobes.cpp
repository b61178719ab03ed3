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

// The memory clock period and the fine step, both in ps, for each rate and bus of MC+0xC00
// (bits 6:4 and 2:0): a table, as a boot looks them up on every one of its many data reads.
constexpr uint32_t ClockIndex(uint32_t c00) {
  return kDataRateSelect.Get(c00) << 3 | kBusRateSelect.Get(c00);
}
constexpr auto kStrobeClocks = [] {
  static_assert(kDataRateSelect.hi - kDataRateSelect.lo == 2 &&
                kBusRateSelect.hi - kBusRateSelect.lo == 2);
  std::array<StrobeClock, 64> table{};
  constexpr int32_t kStep[3] = {180, 183, 186};
  for (uint32_t rate = 0; rate < 8; ++rate) {
    for (uint32_t bus = 0; bus < 8; ++bus) {
      // 533 MT/s has the 183 ps step on every bus.
      table[rate << 3 | bus] = {ClockPeriodTable[rate < 5 ? rate : 2] * 10,
                                rate == 1 ? 183 : kStep[bus < 3 ? bus : 1]};
    }
  }
  return table;
}();

// A register of the controller window, from the window's bytes: the catalogued one or its copy
// `offset` from it (a channel's copy, a lane's: offsets below it wrap as unsigned numbers do).
[[gnu::always_inline]] inline uint32_t McRegister(const uint8_t* mc, const CatalogueRegister& reg,
                                                  uint32_t offset = 0) {
  return detail::LoadBytes(mc + (reg.offset + offset), reg.width);
}

// A field of a register of the controller window (or of its copy `offset` from it), loaded from
// the bytes that hold the field alone.
[[gnu::always_inline]] inline uint32_t FieldIn(const uint8_t* mc, const CatalogueRegister& reg,
                                               BitField field, uint32_t offset = 0) {
  const uint32_t first = field.lo / 8u, bytes = field.hi / 8u - first + 1;
  const uint32_t held = detail::LoadBytes(mc + (reg.offset + offset + first),
                                          static_cast<int>(bytes == 3 ? 4 : bytes));
  return (held << (8 * first) & field.Mask()) >> field.lo;
}

// The registers behind a channel's receive-enable time that are the same for all its lanes,
// read once per data read rather than once per lane (a boot captures the strobes of nine lanes
// on every one of its many data reads).
struct ChannelTiming {
  StrobeClock clock;
  int64_t commonPs;       // the channel's coarse and quarter-clock delay
  uint32_t fineWords[2];  // MC+0x52C, MC+0x530 (channel 1: + 0x400)
};

[[gnu::always_inline]] inline ChannelTiming TimingOf(const uint8_t* mc, int ch) {
  const uint32_t base = kChannelStride * static_cast<uint32_t>(ch);
  ChannelTiming t;
  const uint32_t coarse = FieldIn(mc, kRcvEnReg, kRcvEnDelay, base);
  const uint32_t quarter = FieldIn(mc, kQuarterReg, kRcvEnQuarter, base);
  t.fineWords[0] = FieldIn(mc, kFineLowReg, kFineLowFields, base);
  t.fineWords[1] = FieldIn(mc, kFineHighReg, kFineHighFields, base);
  t.clock = kStrobeClocks[ClockIndex(McRegister(mc, kClockSelectReg))];
  // Everything here is small and not negative: 32-bit unsigned arithmetic is exact.
  const uint32_t p = static_cast<uint32_t>(t.clock.period);
  t.commonPs = coarse * p + (quarter * p) / 4;
  return t;
}

// Fine field f is bits 4 (f % 4) + 3 .. 4 (f % 4) of fine word f / 4, so that a lane's field is
// a shift away once its word is chosen.
static_assert([] {
  for (uint32_t f = 0; f < 8; ++f) {
    if (LaneFineField(f).lo != 4 * (f % 4) || LaneFineField(f).hi != 4 * (f % 4) + 3) return false;
  }
  return kFineLowFields.lo == 0 && kFineHighFields.lo == 0 &&
         kLaneFineSelect.hi - kLaneFineSelect.lo == 2;
}());

// The fine delay a lane uses: the field its lane register selects of the fine words.
[[gnu::always_inline]] inline int64_t SelectedFine(const uint32_t (&fineWords)[2],
                                                   uint32_t laneRegister) {
  const uint32_t select = kLaneFineSelect.Get(laneRegister);
  return (fineWords[select / 4] >> (4 * (select % 4))) & 0xF;
}

// Lane k's bytes of the controller window from its channel's and lane's place: its lane
// register and status byte sit there at the offsets of lane 0's of channel 0.
template <typename Byte>
[[gnu::always_inline]] inline Byte* LaneBytes(Byte* mc, int ch, int lane) {
  return mc +
         (static_cast<ptrdiff_t>(kChannelStride) * ch - static_cast<ptrdiff_t>(kLaneStride) * lane);
}

// Where the strobe's first rising edge falls after the read, but for the lane's own flight time:
// (CL + pipelineClocks) x P, with the CAS latency of the rank's last MRS.
[[gnu::always_inline]] inline int64_t EdgeBase(const StrobeSettings& settings,
                                               const DramCommandModel* dram, int64_t p, int rank) {
  int64_t cl = settings.casLatency;
  if (dram != nullptr && dram->rank(rank).casLatency != 0) cl = dram->rank(rank).casLatency;
  return (cl + settings.pipelineClocks) * p;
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
  const ChannelTiming t = TimingOf(mc_, ch);
  const uint32_t laneRegister = McRegister(LaneBytes(mc_, ch, lane), kLaneReg);
  return t.commonPs + SelectedFine(t.fineWords, laneRegister) * int64_t{t.clock.fineStep};
}

bool DataStrobeModel::Level(const Board&, int ch, int lane, int rank, int64_t t) const {
  const int64_t period = kStrobeClocks[ClockIndex(McRegister(mc_, kClockSelectReg))].period;
  const Channel& c = channels_[ch];
  const int64_t edge = EdgeBase(settings_, dram_, period, rank) + c.arrivalPs[lane];
  return LevelAt(settings_, c.fault[lane], period, t - edge);
}

void DataStrobeModel::OnDataRead(Board&, int ch, int rank) {
  // The jitter of this read: -J, 0, +J for phases 0, 1, 2.
  uint8_t& phase = channels_[ch].jitterPhase;
  const int64_t jitter = (static_cast<int64_t>(phase) - 1) * settings_.jitterPs;
  phase = phase == 2 ? 0 : static_cast<uint8_t>(phase + 1);
  // A pending level of the previous read is superseded: this read latches every lane anew.
  const ChannelTiming timing = TimingOf(mc_, ch);
  Latch& latch = channels_[ch].latch;
  latch.clock = timing.clock;
  latch.edgeOffsetPs =
      timing.commonPs + jitter - EdgeBase(settings_, dram_, timing.clock.period, rank);
  latch.fineWords[0] = timing.fineWords[0];
  latch.fineWords[1] = timing.fineWords[1];
  latch.pendingLanes = (1u << kStrobeLanes) - 1;
}

// Lane k samples at the channel's common delay plus its fine delay (the field its lane register
// selects: the one the read saw, as a write to it settles the lane first), plus the read's jitter.
[[gnu::always_inline]] inline uint32_t DataStrobeModel::Land(int ch, int lane) {
  Channel& c = channels_[ch];
  Latch& latch = c.latch;
  latch.pendingLanes &= ~(1u << lane);
  const int32_t arrivalPs = c.arrivalPs[lane];
  const StrobeFault fault = c.fault[lane];
  uint8_t* const laneBytes = LaneBytes(mc_, ch, lane);
  const int64_t fine = SelectedFine(latch.fineWords, McRegister(laneBytes, kLaneReg));
  const int64_t x = latch.edgeOffsetPs + fine * latch.clock.fineStep - arrivalPs;
  const bool level = LevelAt(settings_, fault, latch.clock.period, x);
  uint8_t& status = laneBytes[kStatusReg.offset];
  status = static_cast<uint8_t>((status & ~kStrobeLevel) | (level ? kStrobeLevel : 0));
  return status;
}

uint32_t DataStrobeModel::SettleNow(int ch, int lane) {
  return Land(ch, lane);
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
          table[n++] = M::Register::Catalogued(RegSpace::kMc, reg - kLaneStride * lane, ch)
                           .Before(&M::SettleBeforeWrite)
                           .OnRead(&M::SettleAndRead);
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
  static int Channel(const M::Register& reg) { return Channel(reg.offset); }
  static int Lane(const M::Register& reg) { return Lane(reg.offset); }
};
static_assert([] {
  for (size_t i = 0; i < StrobeRegisters::kTable.size(); ++i) {
    const uint32_t offset = StrobeRegisters::kTable[i].offset;
    const size_t ch = i / (2 * kStrobeLanes), lane = i % (2 * kStrobeLanes) / 2;
    if (StrobeRegisters::Channel(offset) != static_cast<int>(ch) ||
        StrobeRegisters::Lane(offset) != static_cast<int>(lane))
      return false;
  }
  return true;
}());

DataStrobeModel::DataStrobeModel(const StrobeSettings& settings, const DramCommandModel* dram)
    : RegisterModel(StrobeRegisters::kTable), settings_(settings), dram_(dram) {
  for (int ch = 0; ch < 2; ++ch) {
    channels_[ch].arrivalPs = settings.arrivalPs[ch];
    channels_[ch].fault = settings.fault[ch];
  }
}

uint32_t DataStrobeModel::SettleAndRead(Board&, const Register& reg, uint32_t stored) {
  const int ch = StrobeRegisters::Channel(reg), lane = StrobeRegisters::Lane(reg);
  if ((channels_[ch].latch.pendingLanes & (1u << lane)) == 0) return stored;
  const uint32_t status = Land(ch, lane);
  // Settling writes only the lane's status byte: the lane register reads as it was stored.
  return reg.width == 1 ? status : stored;
}

uint32_t DataStrobeModel::SettleBeforeWrite(Board&, const Register& reg, uint32_t, uint32_t next,
                                            uint32_t) {
  Settle(StrobeRegisters::Channel(reg), StrobeRegisters::Lane(reg));
  return next;
}

void DataStrobeModel::OnReset(Board& board, bool warm) {
  RegisterModel::OnReset(board, warm);
  for (Channel& c : channels_) {
    c.jitterPhase = 0;
    c.latch = {};
  }
}

}  // namespace sim
