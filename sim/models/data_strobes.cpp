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

// The memory clock period and the fine step, both in ps, from the rate and bus of MC+0xC00.
int64_t PeriodPs(uint32_t c00) {
  const uint32_t rate = kDataRateSelect.Get(c00);
  return ClockPeriodTable[rate < 5 ? rate : 2] * 10;
}

int64_t FineStepPs(uint32_t c00) {
  static constexpr int64_t kStep[3] = {180, 183, 186};
  const uint32_t rate = kDataRateSelect.Get(c00);
  const uint32_t bus = kBusRateSelect.Get(c00);
  return rate == 1 ? 183 : kStep[bus < 3 ? bus : 1];
}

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
  int64_t period, fineStep;
  int64_t commonPs;       // the channel's coarse and quarter-clock delay
  uint32_t fineWords[2];  // MC+0x52C, MC+0x530 (channel 1: + 0x400)
};

ChannelTiming TimingOf(const uint8_t* mc, int ch) {
  const uint32_t base = kChannelStride * static_cast<uint32_t>(ch);
  ChannelTiming t;
  const int64_t coarse = FieldIn(mc, kRcvEnReg, kRcvEnDelay, base);
  const int64_t quarter = FieldIn(mc, kQuarterReg, kRcvEnQuarter, base);
  t.fineWords[0] = FieldIn(mc, kFineLowReg, kFineLowFields, base);
  t.fineWords[1] = FieldIn(mc, kFineHighReg, kFineHighFields, base);
  const uint32_t c00 = McRegister(mc, kClockSelectReg);
  t.period = PeriodPs(c00);
  t.fineStep = FineStepPs(c00);
  t.commonPs = coarse * t.period + (quarter * t.period) / 4;
  return t;
}

// The fine delay lane k uses: the field its lane register selects of the fine words.
uint8_t LaneFine(const uint32_t (&fineWords)[2], const uint8_t* mc, int ch, int lane) {
  const uint32_t base = kChannelStride * static_cast<uint32_t>(ch);
  const uint32_t select = kLaneFineSelect.Get(McRegister(mc, kLaneReg, base - kLaneStride * lane));
  const uint32_t word = fineWords[select < 4 ? 0 : 1];
  return static_cast<uint8_t>(LaneFineField(select).Get(word));
}

// What a lane's level depends on besides its own arrival delay and fault, fixed for a data read.
struct ReadTiming {
  int64_t period, arrivalBase;
};

ReadTiming ReadTimingOf(const StrobeSettings& settings, const DramCommandModel* dram, int64_t p,
                        int rank) {
  int64_t cl = settings.casLatency;
  if (dram != nullptr && dram->rank(rank).casLatency != 0) cl = dram->rank(rank).casLatency;
  return ReadTiming{p, (cl + settings.pipelineClocks) * p};
}

bool LevelAt(const StrobeSettings& settings, const ReadTiming& r, int ch, int lane, int64_t t) {
  const StrobeFault fault = settings.fault[ch][lane];
  if (fault == StrobeFault::kStuckHigh) return true;
  if (fault == StrobeFault::kStuckLow) return false;
  const int64_t p = r.period;
  const int64_t x = t - (r.arrivalBase + settings.arrivalPs[ch][lane]);
  if (x < 0) return fault == StrobeFault::kNoPreamble || x < -p;  // idle high, then preamble
  const int64_t high = p * settings.highPercent / 100;            // of each clock of the burst
  if (x < 4 * p) {                                                // the burst
    int64_t phase = x;  // x % p, by at most three subtractions
    while (phase >= p) phase -= p;
    return phase < high;
  }
  return x >= 3 * p + high + p / 2;  // postamble low, then idle high again
}

}  // namespace

void DataStrobeModel::Install(Board& board) {
  RegisterModel::Install(board);
  mc_ = board.Storage(Space::kMem, kMcBase, kMcSize);
}

int64_t DataStrobeModel::EnableTime(const Board&, int ch, int lane) const {
  const ChannelTiming t = TimingOf(mc_, ch);
  return t.commonPs + LaneFine(t.fineWords, mc_, ch, lane) * t.fineStep;
}

bool DataStrobeModel::Level(const Board&, int ch, int lane, int rank, int64_t t) const {
  const int64_t period = PeriodPs(McRegister(mc_, kClockSelectReg));
  return LevelAt(settings_, ReadTimingOf(settings_, dram_, period, rank), ch, lane, t);
}

void DataStrobeModel::Capture(Board&, int ch, int rank) {
  static constexpr int kJitterSign[3] = {-1, 0, 1};
  const int64_t jitter = kJitterSign[reads_[ch]++ % 3] * static_cast<int64_t>(settings_.jitterPs);
  // A pending level of the previous read is superseded: this read latches every lane anew.
  const ChannelTiming timing = TimingOf(mc_, ch);
  const ReadTiming read = ReadTimingOf(settings_, dram_, timing.period, rank);
  Latch& latch = latch_[ch];
  latch.commonPs = timing.commonPs;
  latch.fineStep = timing.fineStep;
  latch.jitter = jitter;
  latch.period = read.period;
  latch.arrivalBase = read.arrivalBase;
  latch.fineWords[0] = timing.fineWords[0];
  latch.fineWords[1] = timing.fineWords[1];
  latch.pendingLanes = (1u << kStrobeLanes) - 1;
}

uint32_t DataStrobeModel::SettleNow(int ch, int lane) {
  Latch& latch = latch_[ch];
  latch.pendingLanes &= ~(1u << lane);
  // The lane register is the one the read saw: a write to it settles the lane first.
  const int64_t fine = LaneFine(latch.fineWords, mc_, ch, lane);
  const int64_t enable = latch.commonPs + fine * latch.fineStep + latch.jitter;
  const bool level =
      LevelAt(settings_, ReadTiming{latch.period, latch.arrivalBase}, ch, lane, enable);
  uint8_t& status = mc_[kChannelStride * static_cast<uint32_t>(ch) + kStatusReg.offset -
                        kLaneStride * static_cast<uint32_t>(lane)];
  status = static_cast<uint8_t>((status & ~kStrobeLevel) | (level ? kStrobeLevel : 0));
  return status;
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
  // The channel and lane of a status byte or lane register.
  static int Channel(const M::Register& reg) { return reg.offset > kStatus ? 1 : 0; }
  static int Lane(const M::Register& reg) {
    const uint32_t local = reg.offset - kChannelStride * static_cast<uint32_t>(Channel(reg));
    return static_cast<int>((kStatus - local) / kLaneStride);
  }
};

DataStrobeModel::DataStrobeModel(const StrobeSettings& settings, const DramCommandModel* dram)
    : RegisterModel(StrobeRegisters::kTable), settings_(settings), dram_(dram) {}

uint32_t DataStrobeModel::SettleAndRead(Board&, const Register& reg, uint32_t stored) {
  const int ch = StrobeRegisters::Channel(reg), lane = StrobeRegisters::Lane(reg);
  if ((latch_[ch].pendingLanes & (1u << lane)) == 0) return stored;
  const uint32_t status = SettleNow(ch, lane);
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
  reads_ = {};
  latch_ = {};
}

}  // namespace sim
