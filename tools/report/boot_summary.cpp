// The boot report's summary: the outcome and what the boot chose, a stopped boot in a frame.
#include "tools/report/boot_sections.h"

#include <fmt/format.h>

#include "tools/decode/address_map_view.h"
#include "tools/decode/boot_report.h"
#include "tools/decode/stop_cause.h"
#include "tools/report/html_util.h"

namespace tools {

namespace boot_page {

// Built as one string in page order: the section tag with its data attributes, a framed stop when
// the boot did not return, a table drawn for every outcome, then the warnings.
std::string Summary(const sim::Board& board, const sim::BootRecords& records,
                    const sim::RunResult& run) {
  const DramConfig& c = records.config;
  const AddressMapView map = DecodeAddressMap(board);
  // Guards the table lookups by memFreq and fsbFreq and the use of casLatency: a boot that ended
  // earlier gets 0 in the attributes and words in the rows.
  const bool rateKnown = RateChosen(board, records);
  // The tag stays open here so that a fatal boot can add its code as one more attribute. The CAS
  // latency is held as an offset from 3, so a stored 2 gives CL5.
  std::string out = fmt::format(
      "<section id=\"summary\" data-outcome=\"{}\" data-rate=\"{}\" data-cl=\"{}\" "
      "data-total-mb=\"{}\"",
      sim::OutcomeName(run.outcome), rateKnown ? DataRateTable[c.memFreq] : 0,
      rateKnown ? c.casLatency + 3 : 0, map.totalMb);
  if (run.outcome == sim::Outcome::kFatal) {
    out += fmt::format(" data-fatal-code=\"0x{:02x}\"", board.fatalCode);
  }
  out += ">\n<h2>Summary</h2>\n";
  if (run.outcome != sim::Outcome::kReturned) {
    const uint8_t last = LastCode(board);
    out += "<div class=\"stop\" id=\"stop\">";
    out += fmt::format("<strong>BOOT {}</strong>", Html(sim::OutcomeName(run.outcome)));
    out += fmt::format(" in step <code id=\"stop-step\">0x{:02x}</code> ({})", last,
                       Html(CodeText(last)));
    // A fatal stop prints the check even when it is empty, beside the code; other stops print it
    // when there is one.
    const StopCause cause = ExplainStop(board, records, run);
    if (run.outcome == sim::Outcome::kFatal) {
      out += fmt::format(
          "<br>fatal code <code id=\"fatal-code\">0x{:02x}</code> (port 0x80/0x81 show "
          "<code>0xee{:02x}</code>): <span id=\"fatal-meaning\">{}</span>",
          board.fatalCode, board.fatalCode, Html(cause.check));
    } else if (!cause.check.empty()) {
      out += "<br><span id=\"stop-meaning\">" + Html(cause.check) + "</span>";
    }
    // Slot 0 is a real slot, so a negative number stands for no module.
    if (cause.slot >= 0) {
      out += fmt::format("<br>the module in slot <span id=\"failed-slot\">{}</span>", cause.slot);
    }
    // Continues the sentence begun by the check or the slot, so it has to follow both.
    if (!cause.detail.empty()) out += ": " + Html(cause.detail);
    if (run.outcome == sim::Outcome::kReset) {
      out += board.resetInjected
                 ? fmt::format("<br>reset injected before access {}", board.accessCount)
                 : fmt::format("<br>reset: 0x{:02x} written to port 0xcf9", board.resetValue);
      out += "<br>reason: <span id=\"reset-reason\">" + Html(ResetReason(board, run)) + "</span>";
    } else if (run.outcome == sim::Outcome::kHang) {
      out += "<br>a poll that never ends: <code>" + Html(board.hangAt) + "</code>";
    }
    // A hang's detail is the register just named; a fault's says what the processor stopped on.
    if (!run.detail.empty() && run.outcome != sim::Outcome::kHang) {
      out += "<br>" + Html(run.detail);
    }
    out += "</div>\n";
  }
  out += "<table>\n";
  // Puts name and value in as markup, so text that needs escaping must be escaped by the caller.
  auto row = [&](const std::string& name, const std::string& value) {
    out += "<tr><th class=\"l\">" + name + "</th><td class=\"l\">" + value + "</td></tr>\n";
  };
  row("outcome", Html(sim::OutcomeName(run.outcome)));
  // The clock periods are in hundredths of a nanosecond: an entry of 375 would print as 3.75 ns.
  row("data rate",
      rateKnown ? fmt::format("{} MT/s on a {} MT/s bus (tCK {:.2f} ns)", DataRateTable[c.memFreq],
                              BusRateTable[c.fsbFreq], ClockPeriodTable[c.memFreq] / 100.0)
                : "not chosen: the boot ended before");
  row("CAS latency", rateKnown ? fmt::format("CL{}", c.casLatency + 3) : "not chosen");
  for (int ch = 0; ch < kChannels; ++ch) {
    std::string ranks;
    // Bit q of the mask stands for rank q: a mask of 0x5 lists "0, 2".
    for (int q = 0; q < 4; ++q) {
      if (c.rankMask[ch] & (1u << q)) ranks += fmt::format("{}{}", ranks.empty() ? "" : ", ", q);
    }
    // The stage is tested before the mask, so a zero mask reads as "empty" once ranks were chosen
    // and as "not chosen" before. The size is added when the channels stage was reached too.
    row(fmt::format("channel {}", ch),
        !BootStages(board, records).ranks ? "not chosen"
        : c.rankMask[ch] ? fmt::format("{}ranks {} of the channel; population code {}",
                                       BootStages(board, records).channels
                                           ? fmt::format("{} MiB; ", c.channelMb[ch])
                                           : "",
                                       ranks, c.population[ch])
                         : "empty");
  }
  row("memory",
      map.totalMb == 0 && map.topOfLowMb == 0
          ? "none programmed (the host bridge holds no memory)"
          : fmt::format("{} MiB of DRAM, {} MiB below 4 GiB", map.totalMb, map.topOfLowMb));
  row("warm start", c.warmStart ? "yes (clock, pad and calibration settings kept)" : "no");
  row("boot mode", records.params.bootMode == kBootResume ? "resume" : "cold");
  row("accesses", fmt::format("{}", board.accessCount));
  out += "</table>\n";
  // Outside the stop frame, so a boot that returned shows its warnings as well.
  for (const std::string& w : BootWarnings(board, records))
    out += "<p class=\"bad\">warning: " + Html(w) + "</p>\n";
  out += "</section>\n";
  return out;
}

}  // namespace boot_page

}  // namespace tools
