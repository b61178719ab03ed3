#include "sim/models/data_strobes.h"

#include <array>

#include "core/meminit.h"
#include "platform/registers.h"
#include "sim/models/dram_command_checker.h"

namespace sim {

namespace {

constexpr uint32_t kStrobeLevel = 0x40;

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

// A register of the controller window, from the window's bytes.
uint32_t McRegister(const uint8_t* mc, uint32_t offset, int width) {
  return detail::LoadBytes(mc + offset, width);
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
  const int64_t coarse = kRcvEnDelay.Get(McRegister(mc, base + 0x248, 4));
  const int64_t quarter = kRcvEnQuarter.Get(McRegister(mc, base + 0x53D, 1));
  t.fineWords[0] = McRegister(mc, base + 0x52C, 2);
  t.fineWords[1] = McRegister(mc, base + 0x530, 2);
  const uint32_t c00 = McRegister(mc, 0xC00, 4);
  t.period = PeriodPs(c00);
  t.fineStep = FineStepPs(c00);
  t.commonPs = coarse * t.period + (quarter * t.period) / 4;
  return t;
}

// The fine delay lane k uses: the field its lane register selects of the fine words.
uint8_t LaneFine(const uint32_t (&fineWords)[2], const uint8_t* mc, int ch, int lane) {
  const uint32_t base = kChannelStride * static_cast<uint32_t>(ch);
  const uint32_t select = kLaneFineSelect.Get(McRegister(mc, base + 0x5C4 - 0x10 * lane, 4));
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
  const int64_t period = PeriodPs(McRegister(mc_, 0xC00, 4));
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
  uint8_t& status = mc_[kChannelStride * static_cast<uint32_t>(ch) + 0x5CC - 0x10 * lane];
  status = static_cast<uint8_t>((status & ~kStrobeLevel) | (level ? kStrobeLevel : 0));
  return status;
}

// Channel 0's status bytes are MC+0x54C..0x5CC (lane k at 0x5CC - 0x10 k) and its lane
// registers MC+0x544..0x5C7 (lane k at 0x5C4 - 0x10 k); channel 1's sit 0x400 higher. A pending
// level lands before any access to either.
struct StrobeRegisters {
  using M = DataStrobeModel;
  static constexpr uint32_t kStatus = 0x5CC;
  static constexpr uint32_t kLane = 0x5C4;
  static constexpr uint32_t kLaneStride = 0x10;
  static constexpr auto kTable = [] {
    std::array<M::Register, 2 * 2 * kStrobeLanes> table{};
    size_t n = 0;
    for (uint32_t ch = 0; ch < 2; ++ch) {
      for (uint32_t lane = 0; lane < kStrobeLanes; ++lane) {
        for (const uint32_t reg : {kStatus, kLane}) {
          table[n++] = M::Register{.region = RegionId::kMc,
                                   .offset = ch * kChannelStride + reg - kLaneStride * lane,
                                   .width = static_cast<uint8_t>(reg == kStatus ? 1 : 4),
                                   .beforeWrite = &M::SettleBeforeWrite,
                                   .onRead = &M::SettleAndRead};
        }
      }
    }
    return table;
  }();
  // The channel and lane of a status byte or lane register.
  static int Channel(const M::Register& reg) { return reg.offset >= 0x900 ? 1 : 0; }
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
