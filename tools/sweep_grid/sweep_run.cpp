#include "tools/sweep_grid/sweep_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/harness.h"
#include "sim/setup.h"
#include "tools/decode/stop_cause.h"

namespace tools {

SweepBoard::SweepBoard(bool recordTrace) : recordTrace_(recordTrace) {
  sim::BoardSetup setup = SweepSpace::DeviceSetup();
  setup.recordTrace = recordTrace;
  ignoreResets_ = setup.ignoreResets;
  devices_ = sim::InstallDevices(*board_, setup);
}

sim::Board& SweepBoard::For(const SweepSpace& space, const DimmSet& set) {
  board_->Renew();
  board_->SetRecordTrace(recordTrace_);
  board_->ignoreResets = ignoreResets_;
  for (int slot = 0; slot < 4; ++slot) {
    const int module = set.module[slot];
    const std::vector<uint8_t>* spd = module >= 0 ? &space.modules[module].spd : nullptr;
    devices_.smbus->SetSpd(slot, spd);
    devices_.dram->SetSpd(slot, spd);
  }
  space.PresetsOf(set, presets_);
  board_->ApplyPresets(presets_);
  return *board_;
}

namespace {

SweepRow BootSet(sim::Board& board, const DimmSet& set, sim::Engine engine) {
  sim::BootRecords records;
  const sim::RunResult run = sim::RunBoot(board, records, engine);
  SweepRow row;
  row.set = set;
  row.outcome = run.outcome;
  row.fatalCode = board.fatalCode;
  row.anyPost = !board.postCodes.empty();
  row.lastPost = row.anyPost ? board.postCodes.back() : 0;
  row.hangAt = board.hangAt;
  if (run.fault) row.faultWhat = run.fault->what;
  if (run.outcome == sim::Outcome::kFatal || run.outcome == sim::Outcome::kStopped) {
    row.failedSlot = static_cast<int8_t>(StopSlot(board, records, run));
  }
  if (run.outcome == sim::Outcome::kReturned) {
    const DramConfig& c = records.config;
    row.rate = c.memFreq < 5 ? DataRateTable[c.memFreq] : 0;
    row.cl = static_cast<uint8_t>(c.casLatency + 3);
    row.channels = static_cast<uint8_t>((c.rankMask[0] != 0) + (c.rankMask[1] != 0));
    row.mib = uint32_t{c.channelMb[0]} + c.channelMb[1];
  }
  return row;
}

}  // namespace

SweepRow RunSweepSet(const SweepSpace& space, const DimmSet& set, sim::Engine engine) {
  const sim::BoardSetup setup = space.Setup(set);
  auto board = std::make_unique<sim::Board>();
  sim::InstallDevices(*board, setup);
  board->ApplyPresets(setup.presets);
  return BootSet(*board, set, engine);
}

SweepRow RunSweepSet(const SweepSpace& space, const DimmSet& set, SweepBoard& board,
                     sim::Engine engine) {
  return BootSet(board.For(space, set), set, engine);
}

namespace {

// Workers take rows in runs of this many, and hand each run on at once: one lock per run rather
// than per row, so that the workers, which boot far more rows a second than they could pass a
// lock back and forth, do not wait on each other.
constexpr uint64_t kRunOfRows = 16;

// Rows finished out of order wait here until every earlier row has been handed on. Workers stop
// taking new rows while the window is full, so memory does not grow with the sweep.
class ReorderWindow {
 public:
  explicit ReorderWindow(size_t size) : slots_(size) {}

  // Blocks until rows up to n fit the window; false when the sweep is being abandoned.
  bool WaitRoom(uint64_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return abandoned_ || n < next_ + slots_.size(); });
    return !abandoned_;
  }
  // Rows first, first + 1, ... of `rows`.
  void Put(uint64_t first, std::vector<SweepRow>& rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < rows.size(); ++i)
      slots_[(first + i) % slots_.size()] = std::move(rows[i]);
    if (first <= next_ && next_ < first + rows.size()) ready_.notify_one();
  }
  // The next rows in order, as many as are there (at least one); blocks until the next is.
  void Take(std::vector<SweepRow>& rows) {
    rows.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return slots_[next_ % slots_.size()].has_value() || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    for (std::optional<SweepRow>* slot = &slots_[next_ % slots_.size()]; slot->has_value();
         slot = &slots_[next_ % slots_.size()]) {
      rows.push_back(std::move(**slot));
      slot->reset();
      ++next_;
    }
    room_.notify_all();
  }
  void Fail(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = failure;
    abandoned_ = true;
    ready_.notify_all();
    room_.notify_all();
  }
  void Abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::vector<std::optional<SweepRow>> slots_;
  uint64_t next_ = 0;
  bool abandoned_ = false;
  std::exception_ptr failure_;
};

}  // namespace

void RunSweep(const SweepSpace& space, const SweepPlan& plan, int jobs,
              const std::function<void(const SweepRow&)>& sink, sim::Engine engine) {
  const uint64_t rows = plan.Rows();
  auto runRow = [&](uint64_t n, SweepBoard& board) {
    const uint64_t number = plan.RowNumber(n);
    SweepRow row = RunSweepSet(space, space.At(plan.SetIndex(number)), board, engine);
    row.row = number;
    return row;
  };
  jobs = static_cast<int>(std::clamp<uint64_t>(static_cast<uint64_t>(std::max(jobs, 1)), 1,
                                               std::max<uint64_t>(rows, 1)));
  if (jobs == 1) {
    SweepBoard board;
    for (uint64_t n = 0; n < rows; ++n) sink(runRow(n, board));
    return;
  }
  // Room for every worker's run and as much again ahead of the row handed on next.
  ReorderWindow window(static_cast<size_t>(jobs) * 4 * kRunOfRows);
  std::atomic<uint64_t> nextRow{0};
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      try {
        SweepBoard board;
        std::vector<SweepRow> run;
        for (;;) {
          const uint64_t first = nextRow.fetch_add(kRunOfRows);
          if (first >= rows) return;
          const uint64_t count = std::min(kRunOfRows, rows - first);
          if (!window.WaitRoom(first + count - 1)) return;
          run.clear();
          for (uint64_t n = first; n < first + count; ++n) run.push_back(runRow(n, board));
          window.Put(first, run);
        }
      } catch (...) {
        window.Fail(std::current_exception());
      }
    });
  }
  try {
    std::vector<SweepRow> ready;
    for (uint64_t n = 0; n < rows;) {
      window.Take(ready);
      for (const SweepRow& row : ready) sink(row);
      n += ready.size();
    }
  } catch (...) {
    window.Abandon();
    for (std::thread& worker : workers) worker.join();
    throw;
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace tools
