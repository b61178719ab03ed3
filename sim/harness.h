// Runs module code on a simulated board: installs the board behind the platform primitives for
// the duration of a call and turns the ways a run can end into an outcome.
#ifndef MEMINIT_SIM_HARNESS_H_
#define MEMINIT_SIM_HARNESS_H_

#include <functional>
#include <string>

#include "core/meminit.h"
#include "sim/board.h"

namespace sim {

// The records of one boot. The harness owns them (instead of MemoryInitEntry's frame) so that
// they can be shown after any outcome.
struct BootRecords {
  MemoryInitParams params{};
  MemoryInitResult result{};
  SpdImageBlock spdBlock{};
  DramConfig config{};
};

struct RunResult {
  Outcome outcome = Outcome::kReturned;
  std::string detail;
};

// Runs `body` with `board` behind the platform primitives.
RunResult RunOnBoard(Board& board, const std::function<void()>& body);

// A whole boot: the module's entry point on `records`.
RunResult RunBoot(Board& board, BootRecords& records);

// The board the platform primitives reach on this thread (null outside a run). Inline, since
// every access of the module goes through it.
namespace detail {
extern constinit thread_local Board* currentBoard;
}  // namespace detail
inline Board* CurrentBoard() {
  return detail::currentBoard;
}

}  // namespace sim

#endif  // MEMINIT_SIM_HARNESS_H_
