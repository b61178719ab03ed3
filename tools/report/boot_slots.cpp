// The boot report's slots: each slot's file, module and verdict, a refused module framed.
#include "tools/report/boot_sections.h"

#include <fmt/format.h>

#include "tools/decode/slots_view.h"
#include "tools/report/html_util.h"

namespace tools {

namespace boot_page {

// Draws one table row for each slot view that DecodeSlots returns, with the verdict in the last
// cell. How much of a row is filled depends on what was decoded: nothing, only a memory type, or a
// full DDR2 module. Text from the view passes through Html, while the dashes and the REFUSED mark
// are ready-made markup.
std::string Slots(const sim::Board& board, const sim::BootRecords& records,
                  const sim::RunResult& run, const std::array<std::string, kSlots>& files) {
  std::string out = "<section id=\"slots\">\n<h2>Slots</h2>\n";
  out +=
      "<table id=\"slot-table\">\n<tr><th>slot</th><th class=\"l\">file</th><th "
      "class=\"l\">type</th><th>size</th><th>ranks</th><th>width</th><th "
      "class=\"l\">speed</th><th class=\"l\">verdict</th></tr>\n";
  for (const SlotView& s : DecodeSlots(board, records, run, files)) {
    // A module type is what marks a slot as decoded DDR2 here; the name of the memory type is not
    // compared.
    const bool ddr2 = !s.moduleType.empty();
    // Refused slots are marked in words and with a frame, not by colour alone.
    const char* mark = s.status == "refused" ? " class=\"refused\"" : "";
    // These attributes are written for every row, even where the visible cells show only a dash.
    out += fmt::format(
        "<tr data-slot=\"{}\" data-status=\"{}\" data-size-mb=\"{}\" data-ranks=\"{}\" "
        "data-width=\"{}\" data-speed=\"{}\"{}>",
        s.slot, Html(s.status), s.sizeMb, s.ranks, s.width, Html(s.speedGrade), mark);
    out += fmt::format("<td>{}</td><td class=\"l\">{}</td>", s.slot,
                       s.file.empty() ? "&mdash;" : Html(s.file));
    // The two short forms span the five columns from type to speed, so the verdict stays under its
    // heading. Adding a column there means changing both spans.
    if (s.memoryType.empty()) {
      out += "<td class=\"l\" colspan=\"5\">&mdash;</td>";
    } else if (!ddr2) {
      out += "<td class=\"l\" colspan=\"5\">" + Html(s.memoryType) + "</td>";
    } else {
      out += fmt::format(
          "<td class=\"l\">DDR2 {}</td><td>{} MiB</td><td>{}</td><td>x{}</td><td "
          "class=\"l\">{}</td>",
          Html(s.moduleType), s.sizeMb, s.ranks, s.width,
          s.speedGrade.empty() ? "&mdash;" : Html(s.speedGrade));
    }
    // This string is already HTML, so it is appended below without another Html call, which would
    // show the tags as text.
    const std::string verdict = s.status == "refused" ? "<strong>REFUSED</strong>" : Html(s.status);
    out += "<td class=\"l\">" + verdict + (s.reason.empty() ? "" : ": " + Html(s.reason)) +
           "</td></tr>\n";
  }
  out += "</table>\n</section>\n";
  return out;
}

}  // namespace boot_page

}  // namespace tools
