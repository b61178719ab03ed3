// The boot report's progress: the codes in order as wide as their share of the accesses, and
// the accesses per code.
#include "tools/report/boot_sections.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "tools/report/html_util.h"

namespace tools {

namespace {

// Cuts the access trace into steps, one for each progress code written, and shows them in two
// ways. Steps does the cutting for both, so the drawing and the table work from the same counts.
// Timeline keeps the steps in order and gives each a width by its share of the accesses, while
// ProgressTable adds up the steps that have the same code.
struct Step {
  int code = -1;       // -1: accesses before the first progress code
  uint64_t first = 0;  // number of the step's first access (the progress write)
  uint64_t accesses = 0;
};

std::vector<Step> Steps(const sim::Trace& trace) {
  // Starts with a step of code -1 to catch accesses made before the first progress code.
  std::vector<Step> steps(1);
  uint64_t n = 0;
  for (const sim::TraceEntry& e : trace.entries) {
    // Entries that carry an event are not accesses, so they are neither counted nor numbered.
    if (e.event != 0) continue;
    if (e.space == sim::Space::kIo && e.write && e.width == 1 && e.address == 0x80) {
      // The count below runs after this push, so the write belongs to the step it opens. Two
      // reads, a write of 0x36 and one read give a step of 2 accesses from number 0, then step
      // 0x36 with 2 accesses from number 2.
      steps.push_back({static_cast<int>(e.value), n, 0});
    }
    ++steps.back().accesses;
    ++n;
  }
  // Only the leading step can be empty, because each later one counts its own write. An empty
  // trace thus gives an empty list.
  if (steps.front().accesses == 0) steps.erase(steps.begin());
  return steps;
}

}  // namespace

namespace boot_page {

std::string Timeline(const sim::Board& board, const sim::RunResult& run) {
  const std::vector<Step> steps = Steps(board.trace);
  uint64_t total = 0;
  for (const Step& s : steps) total += s.accesses;
  std::string out = "<section id=\"timeline\">\n<h2>Progress</h2>\n";
  // Returns before the shares below divide by the total.
  if (total == 0) return out + "<p class=\"note\">No accesses were recorded.</p>\n</section>\n";
  out += "<p>Each progress code in the order written, as wide as its share of the boot's " +
         fmt::format("{}", total) +
         " accesses (point at a step for its name and counts). Labels show the codes of the wider "
         "steps.</p>\n";
  constexpr double kWidth = 940, kX0 = 10;
  out +=
      "<svg viewBox=\"0 0 960 92\" width=\"960\" height=\"92\" role=\"img\" "
      "aria-label=\"progress timeline\">\n";
  double x = kX0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    // A step with 250 of 1000 accesses is 235 units wide.
    const double w = kWidth * static_cast<double>(s.accesses) / static_cast<double>(total);
    const bool stopped = run.outcome != sim::Outcome::kReturned && i + 1 == steps.size();
    const std::string name = s.code < 0 ? "before the first progress code"
                                        : fmt::format("0x{:02x} {}", s.code, CodeText(s.code));
    const char* fill = stopped ? "url(#pat-stop)" : (i % 2 ? "#bbb" : "#fff");
    // A very short step is drawn at least 0.5 wide to stay visible, but x advances by the true
    // width, so the steps together still span 940. The last access number cannot wrap below zero,
    // since no step is empty.
    out += fmt::format(
        "<rect x=\"{:.2f}\" y=\"20\" width=\"{:.2f}\" height=\"36\" fill=\"{}\" stroke=\"#000\" "
        "stroke-width=\"{}\" data-code=\"{}\" data-accesses=\"{}\"><title>{}: {} accesses "
        "({:.1f}%), accesses {} to {}{}</title></rect>\n",
        x, std::max(w, 0.5), fill, stopped ? 2.5 : 0.5,
        s.code < 0 ? std::string("none") : fmt::format("0x{:02x}", s.code), s.accesses, Html(name),
        s.accesses, 100.0 * static_cast<double>(s.accesses) / static_cast<double>(total), s.first,
        s.first + s.accesses - 1, stopped ? "; the boot stopped here" : "");
    // Narrow steps get no label. The rest alternate above and below the bar, which keeps
    // neighbouring labels apart.
    if (w >= 22 && s.code >= 0) {
      out += fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{:02x}</text>\n",
                         x + w / 2, i % 2 ? 70 : 14, s.code);
    }
    if (stopped) {
      // The text ends at the step's right edge and extends to the left, so it stays in the drawing
      // for the last step. The limit absorbs rounding gathered in x.
      out += fmt::format(
          "<text x=\"{:.1f}\" y=\"86\" text-anchor=\"end\">stopped in 0x{:02x} "
          "&#9650;</text>\n",
          std::min(x + w, kX0 + kWidth), s.code);
    }
    x += w;
  }
  out += "</svg>\n<p>The accesses per progress code are tabled at the end.</p>\n</section>\n";
  return out;
}

// The timeline's counts as a table, one row per code, for print and for reading.
std::string ProgressTable(const sim::Board& board) {
  const std::vector<Step> steps = Steps(board.trace);
  std::map<int, std::pair<int, uint64_t>> byCode;
  // The map sorts by code, so this list keeps the order in which codes first appeared.
  std::vector<int> order;
  for (const Step& s : steps) {
    // Leaves an existing entry alone, so repeats add up: 0x36 seen twice with 10 and 4 accesses
    // becomes one row with 2 times and 14 accesses.
    auto [it, added] = byCode.try_emplace(s.code, 0, 0);
    if (added) order.push_back(s.code);
    ++it->second.first;
    it->second.second += s.accesses;
  }
  std::string out = "<section id=\"progress-table\">\n<h2>Accesses per progress code</h2>\n";
  out +=
      "<div class=\"cols\"><table>\n<tr><th>code</th><th class=\"l\">step</th><th>times</th>"
      "<th>accesses</th></tr>\n";
  for (int code : order) {
    const auto& [times, accesses] = byCode[code];
    out += fmt::format(
        "<tr><td class=\"mono\">{}</td><td class=\"l\">{}</td><td>{}</td>"
        "<td>{}</td></tr>\n",
        code < 0 ? std::string("&ndash;") : fmt::format("{:02x}", code),
        code < 0 ? "before the first code" : Html(CodeText(code)), times, accesses);
  }
  out += "</table></div>\n</section>\n";
  return out;
}

}  // namespace boot_page

}  // namespace tools
