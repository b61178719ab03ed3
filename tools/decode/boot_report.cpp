/*
 * Turns the end state of one boot (the board, the records, the run result) into a JSON document, a
 * text summary and an exit status. BootJson and BootSummary draw on the same decoders for slots,
 * stages, stop cause, address map and warnings, so a change in one of those helpers shows in both.
 * BootStages decides from the progress codes and the boot mode what the boot chose, and
 * BootWarnings uses it to tell whether the timings can be compared with the modules. The functions
 * take their inputs by const reference and keep no state between calls.
 */
#include "tools/decode/boot_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "boot/config_image.h"
#include "tools/base/cli_common.h"
#include "tools/base/code_meanings.h"
#include "tools/base/hex_text.h"
#include "tools/decode/address_map_view.h"
#include "tools/decode/calibration_view.h"
#include "tools/decode/chosen_view.h"
#include "tools/decode/dram_report.h"
#include "tools/decode/slots_view.h"
#include "tools/decode/stop_cause.h"

namespace tools {

namespace {

// Taking the field as a reference to a built-in array lets N be deduced, so a DramConfig array
// that changes length needs no edit here. Byte elements come out as JSON numbers.
template <typename T, size_t N>
nlohmann::ordered_json Array(const T (&values)[N]) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const T& v : values) array.push_back(v);
  return array;
}

}  // namespace

// A resume is recognised by the boot mode in the parameters, since the progress codes are passed
// on separately. The JSON, the summary and the warnings all ask here, which keeps them agreed on
// what was chosen.
ChosenStages BootStages(const sim::Board& board, const sim::BootRecords& records) {
  return StagesChosen(board.postCodes, records.params.bootMode == kBootResume);
}

// ordered_json keeps insertion order, so the order of these lines is the key order of the
// document. A field added to DramConfig needs its own line: nothing fails to compile when it is
// missed.
nlohmann::ordered_json ConfigJson(const DramConfig& c) {
  nlohmann::ordered_json j;
  j["mem_freq"] = c.memFreq;
  j["fsb_freq"] = c.fsbFreq;
  j["fast_refresh"] = c.fastRefresh;
  j["ecc_mode"] = c.eccMode;
  j["cas_latency"] = c.casLatency;
  j["trcd"] = c.trcd;
  j["trp"] = c.trp;
  j["tras"] = c.tras;
  j["twr"] = c.twr;
  j["trfc"] = c.trfc;
  j["trrd"] = c.trrd;
  j["trtp"] = c.trtp;
  j["twtr"] = c.twtr;
  j["no_interleave"] = c.noInterleave;
  j["population"] = Array(c.population);
  j["single_dimm_mode"] = c.singleDimmMode;
  j["rank_mask"] = Array(c.rankMask);
  j["rank_attr"] = Array(c.rankAttr);
  j["channel_mb"] = Array(c.channelMb);
  j["dimm_dual_rank"] = Array(c.dimmDualRank);
  j["dimm_x16"] = Array(c.dimmX16);
  j["dimm_8_bank"] = Array(c.dimm8Bank);
  j["dimm_mb"] = Array(c.dimmMb);
  j["rank_present"] = Array(c.rankPresent);
  j["rank_rows"] = Array(c.rankRows);
  j["rank_cols"] = Array(c.rankCols);
  j["warm_start"] = c.warmStart;
  j["slow_clock_ok"] = c.slowClockOk;
  return j;
}

// The table sets both which CMOS cells are read and their order in the text.
std::string CmosImageHex(const sim::Board& board) {
  std::string out;
  for (uint8_t index : CmosImageIndexTable) {
    // Two digits with a leading zero keep the bytes aligned: 0x0a gives "0a", so byte i starts at
    // character 2 x i.
    out += fmt::format("{:02x}", board.Peek(sim::Space::kCmos, index, 1));
  }
  return out;
}

// Only slots marked present in the boot's SPD block get a vector, and it holds a copy of the first
// kSpdBytesRead bytes, so the result does not depend on the records staying alive.
std::array<std::optional<std::vector<uint8_t>>, kSlots> SpdRead(const sim::BootRecords& records) {
  std::array<std::optional<std::vector<uint8_t>>, kSlots> spd;
  for (int s = 0; s < kSlots; ++s) {
    const SpdImage& image = records.spdBlock.slot[s];
    if (image.present) spd[s] = std::vector<uint8_t>(image.spd, image.spd + kSpdBytesRead);
  }
  return spd;
}

// Works on a copy of the board's warnings, so calling it for both the JSON and the summary does
// not add the shortfalls twice.
std::vector<std::string> BootWarnings(const sim::Board& board, const sim::BootRecords& records) {
  std::vector<std::string> warnings = board.warnings;
  // A resume reads no SPD: its timings come from the saved image, held against nothing here.
  if (BootStages(board, records).timings) {
    for (const SlotShortfall& s : TimingShortfalls(records.config, SpdRead(records))) {
      warnings.push_back(s.text);
    }
  }
  return warnings;
}

nlohmann::ordered_json BootJson(const sim::Board& board, const sim::BootRecords& records,
                                const sim::RunResult& run,
                                const std::array<std::string, kSlots>& files) {
  nlohmann::ordered_json j;
  j["outcome"] = sim::OutcomeName(run.outcome);
  // Present whatever the outcome, null where it does not apply, so scripts need no key checks.
  using Json = nlohmann::ordered_json;
  // Both arms are spelled as Json because the conditional operator needs a common type for a
  // number and null.
  j["fatal_code"] = run.outcome == sim::Outcome::kFatal ? Json(board.fatalCode) : Json(nullptr);
  const bool reset = run.outcome == sim::Outcome::kReset;
  // An injected reset has no value written by the boot, so this stays null and reset_injected_at
  // below is filled instead. At most one of the two keys is non-null.
  j["reset_value"] = reset && !board.resetInjected ? Json(board.resetValue) : Json(nullptr);
  j["hang_at"] = run.outcome == sim::Outcome::kHang ? Json(board.hangAt) : Json(nullptr);
  // A list of pairs that each start with a string becomes a JSON object. The addresses are strings
  // because JSON numbers have no hexadecimal form.
  j["fault"] = run.fault ? Json{{"what", run.fault->what},
                                {"address", fmt::format("0x{:08x}", run.fault->address)},
                                {"eip", fmt::format("0x{:08x}", run.fault->eip)}}
                         : Json(nullptr);
  j["post_codes"] = board.postCodes;
  j["config"] = ConfigJson(records.config);
  j["chosen"] = ChosenJson(records.config, BootStages(board, records));
  // Raw bytes of the struct in memory order, so a change to its layout changes this text.
  j["result"] = HexBytes(&records.result, sizeof(records.result));
  j["params"] = HexBytes(&records.params, sizeof(records.params));
  j["cmos_image"] = CmosImageHex(board);
  j["accesses"] = board.accessCount;
  j["warnings"] = BootWarnings(board, records);
  j["reset_injected_at"] = reset && board.resetInjected ? Json(board.accessCount) : Json(nullptr);
  const std::string resetReason = ResetReason(board, run);
  j["reset_reason"] = resetReason.empty() ? Json(nullptr) : Json(resetReason);
  const StopCause cause = ExplainStop(board, records, run);
  // A negative slot means the failure belongs to no slot; slot 0 is a real one, hence the test
  // with >=.
  j["failed_slot"] = cause.slot >= 0 ? Json(cause.slot) : Json(nullptr);
  j["failed_check"] = cause.check.empty() ? Json(nullptr) : Json(cause.check);
  j["failed_detail"] = cause.detail.empty() ? Json(nullptr) : Json(cause.detail);
  j["slots"] = SlotsJson(DecodeSlots(board, records, run, files));
  j["address_map"] = AddressMapJson(DecodeAddressMap(board), AddressMapFinal(board));
  // The channels whose timing registers the boot programmed (step 0x29) carry calibration
  // settings; the values are what the registers hold, calibrated or not.
  const bool timed =
      std::find(board.postCodes.begin(), board.postCodes.end(), 0x29) != board.postCodes.end();
  // For example, with 0x29 among the codes and rank masks {3, 0} the flags are {true, false}, and
  // only channel 0 is listed.
  j["calibration"] = CalibrationJson(
      RegisterImageOf(board), records.config,
      {timed && records.config.rankMask[0] != 0, timed && records.config.rankMask[1] != 0});
  j["dram_commands"] = DramCommandsJson(board);
  // The firmware engine's figures; null for a boot of the host build.
  j["instructions"] = run.firmware ? Json(run.firmware->instructions) : Json(nullptr);
  j["stack_bytes"] = run.firmware ? Json(run.firmware->stackBytes) : Json(nullptr);
  return j;
}

// The outcome line is left open while details are added to it. The reset, failed and progress
// parts each begin with the newline that closes the line before, so a new part placed among them
// has to do the same.
std::string BootSummary(const sim::Board& board, const sim::BootRecords& records,
                        const sim::RunResult& run, const std::array<std::string, kSlots>& files) {
  const DramConfig& c = records.config;
  std::string out = SlotsSummary(DecodeSlots(board, records, run, files));
  out += fmt::format("outcome: {}", sim::OutcomeName(run.outcome));
  // back() on an empty vector is undefined, so a boot that wrote no progress code shows as 0x00 in
  // the fatal text.
  const uint8_t last = board.postCodes.empty() ? 0 : board.postCodes.back();
  if (run.outcome == sim::Outcome::kFatal) {
    out += fmt::format(" (code 0x{:02x} after progress 0x{:02x})", board.fatalCode, last);
  }
  // Without a progress code there is nothing to show for the port, and the line ends at the
  // outcome name.
  if (run.outcome == sim::Outcome::kStopped && !board.postCodes.empty()) {
    out += fmt::format(" (port 0x80 shows 0x{:02x})", last);
  }
  if (run.outcome == sim::Outcome::kReset) {
    out += board.resetInjected
               ? fmt::format(" (reset injected before access {})", board.accessCount)
               : fmt::format(" (0x{:02x} written to port 0xcf9)", board.resetValue);
  }
  // This opens a new line before the hang and fault details are added. They still land on the
  // outcome line, because a run has one outcome and those branches are not taken for a reset.
  if (run.outcome == sim::Outcome::kReset) out += "\nreset: " + ResetReason(board, run);
  if (run.outcome == sim::Outcome::kHang)
    out += fmt::format(" (poll of {} never ends)", board.hangAt);
  if (run.outcome == sim::Outcome::kFault) out += " (" + run.detail + ")";
  const StopCause cause = ExplainStop(board, records, run);
  if (!cause.check.empty()) {
    out += "\nfailed: ";
    // The test also guards the array index below, as a cause without a slot carries a negative
    // number.
    if (cause.slot >= 0) {
      out += fmt::format("slot {} ({}): ", cause.slot,
                         files[cause.slot].empty() ? "no file given" : files[cause.slot]);
    }
    out += cause.check;
    if (!cause.detail.empty()) out += " (" + cause.detail + ")";
  }
  // Codes print in the order written: 0x21 then 0x29 gives "progress: 21 29".
  out += "\nprogress:";
  for (uint8_t code : board.postCodes) out += fmt::format(" {:02x}", code);
  out += "\n";
  out += ChosenSummary(c, BootStages(board, records));
  out +=
      fmt::format("warm start: {}; accesses: {}\n", c.warmStart ? "yes" : "no", board.accessCount);
  out += AddressMapSummary(DecodeAddressMap(board), AddressMapFinal(board));
  out += DramCommandsSummary(board);
  for (const std::string& warning : BootWarnings(board, records)) {
    out += "warning: " + warning + "\n";
  }
  return out;
}

// The switch has no default, so a compiler that checks enum switches can point out a new outcome
// that lacks an exit status.
int ExitCodeFor(sim::Outcome outcome) {
  switch (outcome) {
    case sim::Outcome::kReturned:
      return kExitReturned;
    case sim::Outcome::kFatal:
      return kExitFatal;
    case sim::Outcome::kNoMemory:
      return kExitNoMemory;
    case sim::Outcome::kReset:
      return kExitReset;
    case sim::Outcome::kStopped:
      return kExitStopped;
    case sim::Outcome::kHang:
      return kExitHang;
    case sim::Outcome::kFault:
      return kExitFault;
  }
  // Reached only by a value that matches no case above; it is reported as a stopped run.
  return kExitStopped;
}

}  // namespace tools
