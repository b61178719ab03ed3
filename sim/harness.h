// Runs module code on a simulated board: installs the board behind the platform primitives for
// the duration of a call and turns the ways a run can end into an outcome.
#ifndef MEMINIT_SIM_HARNESS_H_
#define MEMINIT_SIM_HARNESS_H_

#include <functional>
#include <optional>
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

// What stopped the firmware engine's processor (outcome kFault).
struct FirmwareFault {
  uint32_t address = 0;  // the address accessed or fetched (the instruction's for an FPU fault)
  uint32_t eip = 0;      // the instruction that faulted
  std::string what;      // "write into the image", "fetch outside the image", ...
};

// Figures of a boot on the firmware engine.
struct FirmwareFigures {
  uint64_t instructions = 0;
  // Deepest stack: the stack pointer before the call minus the lowest one seen, so including
  // the return address the call pushed.
  uint32_t stackBytes = 0;
};

struct RunResult {
  Outcome outcome = Outcome::kReturned;
  std::string detail;
  std::optional<FirmwareFigures> firmware;  // set by the firmware engine
  std::optional<FirmwareFault> fault;       // set with outcome kFault
};

// Which build of the module boots: the host build, or the shipped image on the emulated
// processor (sim/firmware_engine.h).
enum class Engine { kHost, kFirmware };
const char* EngineName(Engine engine);

// Runs `body` with `board` behind the platform primitives.
RunResult RunOnBoard(Board& board, const std::function<void()>& body);

// A whole boot: the module's entry point on `records`.
RunResult RunBoot(Board& board, BootRecords& records);
// The same on either engine; the firmware engine is the built image (BuiltFirmwareImage) on one
// emulated processor per thread, reused from boot to boot.
RunResult RunBoot(Board& board, BootRecords& records, Engine engine);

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
