#include "sim/harness.h"

#include "boot/memory_init_entry.h"

namespace sim {

constinit thread_local Board* detail::currentBoard = nullptr;

namespace {
using detail::currentBoard;

class ScopedBoard {
 public:
  explicit ScopedBoard(Board& board) : previous_(currentBoard) { currentBoard = &board; }
  ~ScopedBoard() { currentBoard = previous_; }
  ScopedBoard(const ScopedBoard&) = delete;
  ScopedBoard& operator=(const ScopedBoard&) = delete;

 private:
  Board* previous_;
};
}  // namespace

RunResult RunOnBoard(Board& board, const std::function<void()>& body) {
  ScopedBoard scope(board);
  try {
    body();
  } catch (const RunEnd& end) {
    RunResult run;
    run.outcome = end.outcome;
    run.detail = end.detail;
    return run;
  }
  board.Returned();
  return RunResult{};
}

RunResult RunBoot(Board& board, BootRecords& records) {
  return RunOnBoard(board, [&records] {
    MemoryInitMain(&records.params, &records.result, &records.spdBlock, &records.config);
  });
}

}  // namespace sim
