/*
 * Turns the state a boot left behind into an ordered JSON object or a plain text summary, and maps
 * the outcome of the run to an exit status. Both reports read the board, the boot records and the
 * run result without changing them. Details of how the run ended are added only where they apply,
 * while the configuration, address map and DRAM commands are reported for every outcome. The JSON
 * keeps the order of insertion, so the order of the assignments is the order a reader sees.
 */
#include "tools/boot_report.h"

#include <fmt/format.h>

#include "core/config_image.h"
#include "tools/address_map_view.h"
#include "tools/cli_common.h"
#include "tools/code_meanings.h"
#include "tools/dram_report.h"

namespace tools {

namespace {

// Taking the array by reference lets its length be deduced, so a field that changes size needs no
// edit in ConfigJson.
template <typename T, size_t N>
nlohmann::ordered_json Array(const T (&values)[N]) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const T& v : values) array.push_back(v);
  return array;
}

}  // namespace

// Two lowercase digits per byte in memory order, so on a little-endian host a 16-bit 0x0123 reads
// "2301". Padding inside a record is included.
std::string HexBytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string out;
  for (size_t i = 0; i < size; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

// The fields are given as stored, without the offsets BootSummary adds: a casLatency of 2 here is
// CL5 there.
nlohmann::ordered_json ConfigJson(const DramConfig& c) {
  nlohmann::ordered_json j;
  j["memFreq"] = c.memFreq;
  j["fsbFreq"] = c.fsbFreq;
  j["fastRefresh"] = c.fastRefresh;
  j["eccMode"] = c.eccMode;
  j["casLatency"] = c.casLatency;
  j["trcd"] = c.trcd;
  j["trp"] = c.trp;
  j["tras"] = c.tras;
  j["twr"] = c.twr;
  j["trfc"] = c.trfc;
  j["trrd"] = c.trrd;
  j["trtp"] = c.trtp;
  j["twtr"] = c.twtr;
  j["noInterleave"] = c.noInterleave;
  j["population"] = Array(c.population);
  j["singleDimmMode"] = c.singleDimmMode;
  j["rankMask"] = Array(c.rankMask);
  j["rankAttr"] = Array(c.rankAttr);
  j["channelMb"] = Array(c.channelMb);
  j["dimmDualRank"] = Array(c.dimmDualRank);
  j["dimmX16"] = Array(c.dimmX16);
  j["dimm8Bank"] = Array(c.dimm8Bank);
  j["dimmMb"] = Array(c.dimmMb);
  j["rankPresent"] = Array(c.rankPresent);
  j["rankRows"] = Array(c.rankRows);
  j["rankCols"] = Array(c.rankCols);
  j["warmStart"] = c.warmStart;
  j["slowClockOk"] = c.slowClockOk;
  return j;
}

// The bytes follow the order of CmosImageIndexTable, so a position in the string is a position in
// that table and not a CMOS index.
std::string CmosImageHex(const sim::Board& board) {
  std::string out;
  for (uint8_t index : CmosImageIndexTable) {
    out += fmt::format("{:02x}", board.Peek(sim::Space::kCmos, index, 1));
  }
  return out;
}

// The keys for a fatal code, reset value, hang, fault and firmware counts exist only when they
// apply; a reader must test for them rather than expect null.
nlohmann::ordered_json BootJson(const sim::Board& board, const sim::BootRecords& records,
                                const sim::RunResult& run) {
  nlohmann::ordered_json j;
  j["outcome"] = sim::OutcomeName(run.outcome);
  if (run.outcome == sim::Outcome::kFatal) j["fatal_code"] = board.fatalCode;
  if (run.outcome == sim::Outcome::kReset) j["reset_value"] = board.resetValue;
  if (run.outcome == sim::Outcome::kHang) j["hang_at"] = board.hangAt;
  if (run.fault) {
    j["fault"] = {{"what", run.fault->what},
                  {"address", fmt::format("0x{:08x}", run.fault->address)},
                  {"eip", fmt::format("0x{:08x}", run.fault->eip)}};
  }
  j["post_codes"] = board.postCodes;
  j["config"] = ConfigJson(records.config);
  j["result"] = HexBytes(&records.result, sizeof(records.result));
  j["params"] = HexBytes(&records.params, sizeof(records.params));
  j["cmos_image"] = CmosImageHex(board);
  j["accesses"] = board.accessCount;
  j["warnings"] = board.warnings;
  j["address_map"] = AddressMapJson(DecodeAddressMap(board));
  j["dram_commands"] = DramCommandsJson(board);
  if (run.firmware) {
    j["instructions"] = run.firmware->instructions;
    j["stack_bytes"] = run.firmware->stackBytes;
  }
  return j;
}

std::string BootSummary(const sim::Board& board, const sim::BootRecords& records,
                        const sim::RunResult& run) {
  const DramConfig& c = records.config;
  std::string out = fmt::format("outcome: {}", sim::OutcomeName(run.outcome));
  if (run.outcome == sim::Outcome::kFatal) {
    // A boot can fail before it shows any progress code, and back() on an empty list is undefined,
    // so 0 stands in.
    const uint8_t last = board.postCodes.empty() ? 0 : board.postCodes.back();
    // The check is looked up by the progress code and the fatal code together; a null result gets
    // the fallback text.
    const char* check = FailedCheck(last, board.fatalCode);
    out += fmt::format(" (code 0x{:02x} after progress 0x{:02x}: {})", board.fatalCode, last,
                       check ? check : "a code the module does not raise");
  }
  if (run.outcome == sim::Outcome::kStopped && !board.postCodes.empty()) {
    const char* step = ProgressCodeMeaning(board.postCodes.back());
    out +=
        fmt::format(" (port 0x80 shows 0x{:02x}: {})", board.postCodes.back(), step ? step : "?");
  }
  if (run.outcome == sim::Outcome::kReset)
    out += fmt::format(" (0x{:02x} to port 0xcf9)", board.resetValue);
  if (run.outcome == sim::Outcome::kHang)
    out += fmt::format(" (poll of {} never ends)", board.hangAt);
  if (run.outcome == sim::Outcome::kFault) out += " (" + run.detail + ")";
  out += "\nprogress:";
  for (uint8_t code : board.postCodes) out += fmt::format(" {:02x}", code);
  out += "\n";
  // Indexed by the stored codes, so memFreq 2 is 667 MT/s and fsbFreq 2 is an 800 MT/s bus. The
  // limits 5 and 4 below must follow the lengths of these tables; codes beyond them print "?".
  static constexpr const char* kRates[] = {"400", "533", "667", "800", "1066"};
  static constexpr const char* kBus[] = {"1066", "533", "800", "1333"};
  out += fmt::format("data rate: {} MT/s on a {} MT/s bus, CL{}\n",
                     c.memFreq < 5 ? kRates[c.memFreq] : "?", c.fsbFreq < 4 ? kBus[c.fsbFreq] : "?",
                     c.casLatency + 3);
  // Some timings are stored less a fixed offset and others as plain clocks: trcd 2 prints as 5,
  // tras 6 as 15 and trfc 20 as 35, while twr prints unchanged.
  out += fmt::format(
      "timings (clocks): tRCD {} tRP {} tRAS {} tWR {} tRFC {} tRRD {} tRTP {} tWTR {}\n",
      c.trcd + 3, c.trp + 3, c.tras + 9, c.twr, c.trfc + 15, c.trrd, c.trtp, c.twtr);
  for (int ch = 0; ch < kChannels; ++ch) {
    out += fmt::format("channel {}: ranks 0x{:x}, population {}, {} MiB\n", ch, c.rankMask[ch],
                       c.population[ch], c.channelMb[ch]);
  }
  out +=
      fmt::format("warm start: {}; accesses: {}\n", c.warmStart ? "yes" : "no", board.accessCount);
  out += AddressMapSummary(DecodeAddressMap(board));
  out += DramCommandsSummary(board);
  for (const std::string& warning : board.warnings) out += "warning: " + warning + "\n";
  return out;
}

// The switch has no default, so a compiler can warn when a new outcome is not handled; the return
// after it covers a value outside the enumeration.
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
  return kExitStopped;
}

}  // namespace tools
