// How a run ends: the board's halt classification (fatal code, no memory or a plain stop),
// the resets the module writes or a test injects, the watch for a poll that can never end, and
// the trace's events and warnings.
#include <fmt/format.h>

#include "sim/board.h"

namespace sim {

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kReturned:
      return "returned";
    case Outcome::kFatal:
      return "fatal";
    case Outcome::kNoMemory:
      return "no-memory";
    case Outcome::kStopped:
      return "stopped";
    case Outcome::kReset:
      return "reset";
    case Outcome::kHang:
      return "hang";
    case Outcome::kFault:
      return "fault";
  }
  return "?";
}

void Board::InjectReset() {
  SetResetAt(-1);
  Event(fmt::format("reset injected before access {}", accessCount));
  resetValue = 0x0E;
  resetInjected = true;
  EndRun(Outcome::kReset, "injected full reset");
}

void Board::PollNeverEnds(Space space, uint32_t address) {
  hangAt = RegisterName(space, address);
  if (hangAt.empty()) {
    hangAt = space == Space::kIo ? fmt::format("io 0x{:04x}", address)
                                 : fmt::format("mem 0x{:08x}", address);
  }
  Event("hang: a poll of " + hangAt + " can never end");
  EndRun(Outcome::kHang, hangAt);
}

void Board::ResetHappened(uint8_t value) {
  // The write that resets the board is an access of the boot: its line comes before the event.
  if (recordTrace_) {
    Record(Space::kIo, true, kPortResetControl, 1, value);
    recordedAhead_ = true;
    Event(fmt::format("reset: 0x{:02x} written to port 0xcf9{}", value,
                      ignoreResets ? " (ignored)" : ""));
  }
  if (ignoreResets) return;
  recordedAhead_ = false;
  resetValue = value;
  char detail[4];  // "0x0e": no string to destroy when the run ends by a jump
  const char* end = fmt::format_to(detail, "0x{:02x}", value);
  EndRun(Outcome::kReset, std::string_view(detail, static_cast<size_t>(end - detail)));
}

void Board::Halt() {
  if (replay_ != nullptr) EndRun(replayOutcome_, "");
  const uint8_t port80 = io_[kPortPost];
  Outcome outcome = Outcome::kStopped;
  if (lastPort80Was16_ && io_[0x81] == 0xEE) {
    outcome = Outcome::kFatal;
    fatalCode = port80;
  } else if (!postCodes.empty() && postCodes.back() == 0xE8 && (io_[0x61] & 0x03) == 0x03) {
    outcome = Outcome::kNoMemory;
  }
  if (recordTrace_)  // the event line only; a sweep's boots skip formatting it
    Event(fmt::format("halt: {} (port 0x80 shows 0x{:02x})", OutcomeName(outcome), port80));
  EndRun(outcome, "");
}

void Board::EndRun(Outcome outcome, std::string_view detail) {
  if (runExit_ == nullptr) throw RunEnd{outcome, std::string(detail)};
  runEnd_.outcome = outcome;
  runEnd_.detail.assign(detail);
  std::longjmp(*runExit_, 1);
}

void Board::Returned() {
  if (recordTrace_)  // a sweep's boots skip building the event's string
    Event("returned to the caller");
}

void Board::Event(const std::string& text) {
  if (!recordTrace_) return;
  trace.events.push_back(text);
  trace.entries.push_back(
      TraceEntry{Space::kIo, false, 0, 0, 0, static_cast<uint32_t>(trace.events.size())});
}

void Board::Warn(const std::string& text) {
  if (warnings.size() < 100) warnings.push_back(text);
  Event("warning: " + text);
}

}  // namespace sim
