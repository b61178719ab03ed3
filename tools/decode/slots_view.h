// What each DIMM slot held in a boot and what the module made of it: the file the module came
// from, the module as its SPD bytes describe it, and whether it passed the module's checks, was
// the one refused (with the reason), or was not examined because the boot stopped before it.
#ifndef MEMINIT_TOOLS_DECODE_SLOTS_VIEW_H_
#define MEMINIT_TOOLS_DECODE_SLOTS_VIEW_H_

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "core/meminit.h"
#include "sim/board.h"
#include "sim/harness.h"

namespace tools {

struct SlotView {
  int slot = 0;
  std::string file;  // what the module came from ("" for an empty slot)
  // "empty", "not read" (no answer, or masked by HB+0xE9), "not read on resume", "accepted",
  // "refused" or "not examined" (the boot stopped at an earlier slot or step).
  std::string status;
  std::string reason;  // for "refused" and the two "not read": why
  // From the SPD bytes the module read (a slot that was read):
  std::string memoryType;  // "DDR2 SDRAM", "DDR3 SDRAM", ...
  std::string moduleType;  // "SO-DIMM", "UDIMM", ... (DDR2 only)
  uint64_t sizeMb = 0;
  int ranks = 0;
  int width = 0;
  std::string speedGrade;  // "DDR2-667"
};

// `files` names each slot's dump (empty for none; on the built-in board, which gives none, a
// slot that answered holds the built-in module).
std::array<SlotView, kSlots> DecodeSlots(const sim::Board& board, const sim::BootRecords& records,
                                         const sim::RunResult& run,
                                         const std::array<std::string, kSlots>& files);

// The module in a few words: "DDR2 SO-DIMM, 2048 MiB, 2 ranks, x8, DDR2-667".
std::string ModuleWords(const SlotView& slot);
// One line per slot: "slot 0: FILE: MODULE: accepted" (or refused: reason, ...).
std::string SlotsSummary(const std::array<SlotView, kSlots>& slots);
// run --json `slots`: [{slot, file, status, reason, memoryType, moduleType, sizeMb, ranks,
// width, speedGrade}], nulls where a field does not apply.
nlohmann::ordered_json SlotsJson(const std::array<SlotView, kSlots>& slots);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_SLOTS_VIEW_H_
