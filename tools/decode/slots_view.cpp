/*
 * Turns the records of one boot into a status per DIMM slot, then renders those as text or JSON.
 * DecodeSlots weighs the recorded SPD block, the stop cause, the rank map and the progress codes,
 * and leaves the fields of a slot that was not read at their defaults. SlotsSummary and SlotsJson
 * see only the resulting array, so they depend on a convention: an empty memoryType means the SPD
 * was not read, and an empty moduleType means the module is not DDR2.
 */
#include "tools/decode/slots_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/progress_codes.h"
#include "platform/registers.h"
#include "tools/decode/catalogue_lookup.h"
#include "tools/decode/spd_decode.h"
#include "tools/decode/stop_cause.h"

namespace tools {

namespace {

using Json = nlohmann::ordered_json;

// The host bridge's fitted-slots capability masks each channel's second slot (slots 1 and 3)
// and channel 1 (slots 2 and 3), as the SPD reader tests them.
constexpr NamedField kSecondSlotsAbsent = Named(RegSpace::kHb, "slots 1 and 3 absent");
constexpr NamedField kChannel1Absent = Named(RegSpace::kHb, "slots 2 and 3 absent");
// Slot 3 falls under both fields, so either one masks it; slot 0 falls under neither.
bool Masked(uint32_t slotsFitted, int slot) {
  return (kSecondSlotsAbsent.Bits().Get(slotsFitted) && (slot == 1 || slot == 3)) ||
         (kChannel1Absent.Bits().Get(slotsFitted) && slot >= 2);
}

// The SPD reader is done once the module writes a progress code after its read code; a boot
// reset (or stopped) before then never asked the EEPROMs it did not get to.
bool SpdReadFinished(const std::vector<uint8_t>& postCodes) {
  // Searching backwards finds the last read code, and a hit at rbegin means nothing followed it.
  // Codes ending "read, next" count as finished; codes ending in "read", or lacking it, do not.
  const auto read = std::find(postCodes.rbegin(), postCodes.rend(), kPostReadSpd);
  return read != postCodes.rend() && read != postCodes.rbegin();
}

}  // namespace

std::array<SlotView, kSlots> DecodeSlots(const sim::Board& board, const sim::BootRecords& records,
                                         const sim::RunResult& run,
                                         const std::array<std::string, kSlots>& files) {
  const StopCause cause = ExplainStop(board, records, run);
  const bool resume = records.params.bootMode == kBootResume;
  // Both absent-slot fields are tested against this one register value, which is also the value
  // printed in the masked reason.
  const uint32_t mask = RegisterValue(board, *kSecondSlotsAbsent.reg);
  // One named file is enough to rule out the built-in board, so a slot without a file is then not
  // labelled as holding the built-in module.
  bool anyFile = false;
  for (const std::string& f : files) anyFile |= !f.empty();
  std::array<SlotView, kSlots> slots;
  for (int d = 0; d < kSlots; ++d) {
    SlotView& s = slots[d];
    s.slot = d;
    const SpdImage& image = records.spdBlock.slot[d];
    s.file = files[d];
    if (s.file.empty() && !anyFile && image.present) s.file = "built-in module";
    // Tested after the built-in name is filled in, since an empty file name is what marks the slot
    // empty here.
    if (resume) {
      s.status = s.file.empty() ? "empty" : "not read on resume";
      if (!s.file.empty()) s.reason = "a resume boot restores the configuration from CMOS";
      continue;
    }
    if (!image.present) {
      s.status = s.file.empty() ? "empty" : "not read";
      if (!s.file.empty()) {
        // The mask is tested first: a masked slot gives no answer even when the reader finished,
        // so the SMBus reason is left for unmasked slots.
        s.reason = Masked(mask, d)                    ? fmt::format("{} = 0x{:02X} masks the slot",
                                                                    Notation(kSecondSlotsAbsent), mask)
                   : SpdReadFinished(board.postCodes) ? "its EEPROM did not answer on the SMBus"
                                                      : "the boot ended before its EEPROM was read";
      }
      continue;
    }
    const SpdDecode m = DecodeSpd(std::vector<uint8_t>(image.spd, image.spd + kSpdBytesRead));
    s.memoryType = m.memoryType;
    // DecodeSpd names a module type for DDR3 too; copying it only for DDR2 is what lets
    // ModuleWords and SlotsJson use an empty moduleType as the "not DDR2" sign.
    if (m.ddr2) {
      s.moduleType = m.moduleType;
      s.sizeMb = m.sizeMb;
      s.ranks = m.ranks;
      s.width = m.deviceWidth;
      s.speedGrade = m.speedGrade;
    }
    // The slot blamed for the stop is refused whatever the rank map says, so this test precedes
    // the rankPresent one.
    if (cause.slot == d) {
      s.status = "refused";
      s.reason = cause.check + (cause.detail.empty() ? "" : " (" + cause.detail + ")");
    } else if (records.config.rankPresent[2 * d]) {
      // The rank map has two entries per slot, so slot 3 is judged by entry 6, its first rank.
      s.status = "accepted";
    } else {
      s.status = "not examined";
      s.reason = "the boot stopped before the module's checks reached it";
    }
  }
  return slots;
}

std::string ModuleWords(const SlotView& s) {
  // SlotsSummary leaves the module part out when this is empty.
  if (s.memoryType.empty()) return "";
  if (s.moduleType.empty()) return s.memoryType;
  return fmt::format("DDR2 {}, {} MiB, {} rank{}, x{}{}", s.moduleType, s.sizeMb, s.ranks,
                     s.ranks == 1 ? "" : "s", s.width,
                     s.speedGrade.empty() ? "" : ", " + s.speedGrade);
}

std::string SlotsSummary(const std::array<SlotView, kSlots>& slots) {
  std::string out;
  for (const SlotView& s : slots) {
    if (s.status == "empty") {
      out += fmt::format("slot {}: empty\n", s.slot);
      continue;
    }
    out += fmt::format("slot {}: {}: ", s.slot, s.file);
    const std::string module = ModuleWords(s);
    if (!module.empty()) out += module + ": ";
    out += s.status;
    if (!s.reason.empty()) out += ": " + s.reason;
    out += "\n";
  }
  return out;
}

Json SlotsJson(const std::array<SlotView, kSlots>& slots) {
  Json all = Json::array();
  auto text = [](const std::string& v) { return v.empty() ? Json(nullptr) : Json(v); };
  for (const SlotView& s : slots) {
    // These two flags turn the default zeros of a slot that was not read, or is not DDR2, into
    // null, so that a script does not take them for real sizes.
    const bool read = !s.memoryType.empty();
    const bool ddr2 = !s.moduleType.empty();
    all.push_back({{"slot", s.slot},
                   {"file", text(s.file)},
                   {"status", s.status},
                   {"reason", text(s.reason)},
                   {"memory_type", read ? Json(s.memoryType) : Json(nullptr)},
                   {"module_type", text(s.moduleType)},
                   {"size_mb", ddr2 ? Json(s.sizeMb) : Json(nullptr)},
                   {"ranks", ddr2 ? Json(s.ranks) : Json(nullptr)},
                   {"width", ddr2 ? Json(s.width) : Json(nullptr)},
                   {"speed_grade", text(s.speedGrade)}});
  }
  return all;
}

}  // namespace tools
