// The boot report's DRAM sections: the timings in clocks and ns beside each module's SPD
// minimum (drawn for `meminit inspect` too), and each rank's decoded power-up commands.
#include "tools/report/boot_sections.h"

#include <fmt/format.h>

#include <vector>

#include "sim/models/dram_command_checker.h"
#include "sim/timing_verdict.h"
#include "tools/decode/boot_report.h"
#include "tools/decode/chosen_view.h"
#include "tools/decode/dram_report.h"
#include "tools/report/boot_html_report.h"
#include "tools/report/html_util.h"

namespace tools {

namespace {

// For display only: 12.5 becomes "12.50". Comparisons are made on unrounded values, so a figure
// marked SHORT can look equal to the one beside it.
std::string Ns(double ns) {
  return fmt::format("{:.2f}", ns);
}

}  // namespace

namespace boot_page {

std::string Timings(const sim::Board& board, const sim::BootRecords& records) {
  const DramConfig& c = records.config;
  std::string out = "<section id=\"timings\">\n<h2>DRAM timings</h2>\n";
  // RateChosen bounds memFreq only from above, so a zero rate is tested here as well: TimingTable
  // derives the clock period from it and multiplies each timing by that.
  if (!RateChosen(board, records) || !BootStages(board, records).timings || c.memFreq == 0) {
    return out + "<p class=\"note\">No timings were chosen in this boot.</p>\n</section>\n";
  }
  return out +
         TimingTable(c, SpdRead(records),
                     "No SPD was read in this boot (a resume boot restores the saved "
                     "configuration), so no module minimum is shown.") +
         "</section>\n";
}

std::string Commands(const sim::Board& board, const sim::RunResult& run, const DramConfig& config) {
  std::string out = "<section id=\"dram-commands\">\n<h2>DRAM power-up sequence</h2>\n";
  const sim::DramCommandModel* dram = DramCommandsOf(board);
  if (dram == nullptr)
    return out + "<p class=\"note\">No DRAM model on this board.</p>\n</section>\n";
  out += StepNote(board, run, 0x36, config, false);
  bool anyCommands = false;
  for (int r = 0; r < kRanks; ++r) anyCommands = anyCommands || !dram->rank(r).commands.empty();
  // An empty log alone does not mean a resume boot, since a boot that stopped before or in step
  // 0x36 leaves one too. The next code, 0x37, shows that the boot got past the step without
  // sending anything.
  if (!anyCommands && Reached(board, 0x37)) {
    out +=
        "<p class=\"note\">No rank was sent the power-up sequence: a resume boot finds the "
        "DRAM already initialised.</p>\n";
  }
  out +=
      "<p>The commands each rank decoded, in order, with the mode-register fields. Expected: "
      "NOP, PREA, EMRS2, EMRS3, EMRS1, MRS with DLL reset, PREA, REF, REF, MRS, EMRS1 with OCD "
      "default, EMRS1.</p>\n";
  bool any = false;
  for (int r = 0; r < kRanks; ++r) {
    const sim::RankCommandLog& log = dram->rank(r);
    // This test is wider than anyCommands: an active rank may have an empty command list, which
    // its heading then puts down to data reads only.
    if (!RankActive(log)) continue;
    any = true;
    const std::vector<std::string> violations = dram->Violations(r);
    // Ranks are numbered two to a slot and four to a channel, so rank 5 is channel 1, slot 2.
    // Completeness and violations are judged separately, so a complete sequence can still carry a
    // violation count.
    out += fmt::format(
        "<h3 data-rank=\"{}\" data-violations=\"{}\">rank {} (channel {}, slot {})"
        ": {}{}</h3>\n",
        r, violations.size(), r, r / 4, r / 2,
        log.complete           ? "complete sequence"
        : log.commands.empty() ? "no power-up commands (data reads only)"
                               : "<span class=\"bad\">incomplete sequence</span>",
        violations.empty() ? ""
                           : fmt::format(", <span class=\"bad\">{} violation(s)"
                                         "</span>",
                                         violations.size()));
    out += "<div class=\"cmds\">";
    for (const sim::DramCommand& c : log.commands) {
      std::string fields;
      if (c.kind == sim::DramCommandKind::kModeRegister) {
        for (const auto& [name, value] : sim::DramCommandFields(c)) {
          // Only fields that are not zero are listed, to keep the boxes short. A mode-register
          // command with none says "all 0", which sets it apart from a command that has no fields
          // to show.
          if (value != 0) fields += fmt::format("{}{}={}", fields.empty() ? "" : " ", name, value);
        }
        if (fields.empty()) fields = "all 0";
      }
      out += fmt::format("<span class=\"cmd\" title=\"address 0x{:08x}\">{}{}</span>", c.address,
                         Html(sim::DramCommandName(c)),
                         fields.empty() ? "" : "<small>" + Html(fields) + "</small>");
    }
    if (log.commands.empty()) out += "<span class=\"note\">no commands</span>";
    out += fmt::format("</div>\n<p>{} data reads.</p>\n", log.dataReads);
    for (const std::string& v : violations) {
      out += "<div class=\"violation\">&#10007; VIOLATION: " + Html(v) + "</div>\n";
    }
    // Timing warnings are drawn like violations but are not part of the data-violations count in
    // the heading.
    for (const std::string& w : log.timingWarnings) {
      out += "<div class=\"violation\">warning: " + Html(w) + "</div>\n";
    }
  }
  if (!any) out += "<p class=\"note\">No rank received a command in this boot.</p>\n";
  out += "</section>\n";
  return out;
}

}  // namespace boot_page

std::string TimingTable(const DramConfig& c,
                        const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd,
                        const std::string& noModules) {
  const double tck = ClockNs(c.memFreq);
  std::string out = fmt::format(
      "<p>Chosen in clocks of {} ns ({} MT/s) beside each module's minimum from "
      "its SPD. A chosen time below a minimum is marked <span class=\"bad\">SHORT"
      "</span>.</p>\n",
      Ns(tck), DataRateMts(c.memFreq));
  // The header and each row walk this same list, which keeps the columns aligned. It also holds
  // only slots whose SPD is present, so the code below may dereference spd[slot] without a test.
  std::vector<int> slots;
  for (int s = 0; s < kSlots; ++s) {
    if (spd[s]) slots.push_back(s);
  }
  if (slots.empty()) out += "<p class=\"note\">" + Html(noModules) + "</p>\n";
  out += "<table id=\"timing-table\">\n<tr><th class=\"l\">timing</th><th>clocks</th><th>ns</th>";
  for (int slot : slots) out += fmt::format("<th>slot {} min (ns)</th>", slot);
  out += "</tr>\n";
  // CAS latency: the module must support it at a cycle time no longer than tCK.
  const int cl = c.casLatency + 3;
  out += fmt::format(
      "<tr data-timing=\"CL\" data-clocks=\"{}\"><th class=\"l\">CL</th><td>{}</td>"
      "<td>{}</td>",
      cl, cl, Ns(cl * tck));
  for (int slot : slots) {
    const CasTiming* at = nullptr;
    // The decode is kept in a local because at points into its casTimings and is used after the
    // loop.
    const SpdDecode decode = DecodeSpd(*spd[slot]);
    for (const CasTiming& t : decode.casTimings) {
      if (t.latency == cl) at = &t;
    }
    if (at == nullptr) {
      out += "<td class=\"bad\">CL not listed</td>";
    } else {
      // The small tolerance lets a module whose cycle time equals tCK pass despite floating-point
      // rounding. At a tCK of 2.5 ns, a module listing 2.5 at this CL passes and one listing 3.0
      // is SHORT.
      const bool ok = at->cycleNs <= tck + 1e-6;
      out += fmt::format("<td{}>tCK {} at CL{}{}</td>", ok ? "" : " class=\"bad\"", Ns(at->cycleNs),
                         cl, ok ? "" : " SHORT");
    }
  }
  out += "</tr>\n";
  // The rows in the order the report has always drawn them; the verdict is the one every tool
  // gives (TimingShortfalls).
  using sim::DramTiming;
  const std::vector<ChosenTiming> chosen = ChosenTimings(c);
  const std::vector<SlotShortfall> shortfalls = TimingShortfalls(c, spd);
  for (DramTiming timing :
       {DramTiming::kTrcd, DramTiming::kTrp, DramTiming::kTras, DramTiming::kTwr, DramTiming::kTrfc,
        DramTiming::kTrrd, DramTiming::kTrtp, DramTiming::kTwtr}) {
    // The enum value is used as the index, so ChosenTimings must return its entries in the order
    // of DramTiming; the list above sets only the order of the rows.
    const ChosenTiming& t = chosen[static_cast<size_t>(timing)];
    out += fmt::format(
        "<tr data-timing=\"{}\" data-clocks=\"{}\"><th class=\"l\">{}</th>"
        "<td>{}</td><td>{}</td>",
        t.name, t.clocks, t.name, t.clocks, Ns(t.clocks * tck));
    for (int slot : slots) {
      bool ok = true;
      // A cell fails when some shortfall names both this slot and this timing. The minimum printed
      // below is not compared here, so the table cannot give a verdict different from the warnings
      // under it.
      for (const SlotShortfall& s : shortfalls)
        ok = ok && !(s.slot == slot && s.shortfall.timing == timing);
      out += fmt::format("<td{}>{}{}</td>", ok ? "" : " class=\"bad\"",
                         Ns(sim::SpdMinimumNs(timing, *spd[slot])), ok ? "" : " SHORT");
    }
    out += "</tr>\n";
  }
  out += "</table>\n";
  for (const SlotShortfall& s : shortfalls) {
    out += "<p class=\"bad\">warning: " + Html(s.text) + "</p>\n";
  }
  return out;
}

}  // namespace tools
