#include "sim/harness.h"

#include <csetjmp>

#include "boot/memory_init_entry.h"

namespace sim {

constinit thread_local Board* detail::currentBoard = nullptr;

namespace {
using detail::currentBoard;

// Puts back the earlier pointer, not null, so a nested run returns the outer board, even when the
// body throws.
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

namespace {
// The board's run exit for the length of a boot, and the one before it back afterwards.
class ScopedRunExit {
 public:
  ScopedRunExit(Board& board, std::jmp_buf* exit) : board_(board), previous_(board.RunExit()) {
    board.SetRunExit(exit);
  }
  ~ScopedRunExit() { board_.SetRunExit(previous_); }
  ScopedRunExit(const ScopedRunExit&) = delete;
  ScopedRunExit& operator=(const ScopedRunExit&) = delete;

 private:
  Board& board_;
  std::jmp_buf* previous_;
};

// The module's entry point on `records`: true when it returned, false when the board ended the
// run (Board::TakeRunEnd). The module's frames hold nothing to destroy, so the board jumps
// straight back here rather than unwinding them.
bool EnterModule(Board& board, BootRecords& records) {
  std::jmp_buf exit;
  const ScopedRunExit scope(board, &exit);  // before the jump target: nothing here is passed over
  if (setjmp(exit) != 0) return false;
  MemoryInitMain(&records.params, &records.result, &records.spdBlock, &records.config);
  return true;
}
}  // namespace

RunResult RunBoot(Board& board, BootRecords& records) {
  ScopedBoard scope(board);
  if (EnterModule(board, records)) {
    board.Returned();
    return RunResult{};
  }
  RunEnd end = board.TakeRunEnd();
  RunResult run;
  run.outcome = end.outcome;
  run.detail = std::move(end.detail);
  return run;
}

}  // namespace sim
