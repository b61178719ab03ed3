/*
 * Turns the rows of a sweep into one page of outcome statistics. Rows are first added one by one,
 * which counts them by outcome class, keeps the first example of each class and stores a limited
 * number for the picture of single sets. Rendering then reads those totals together with a matrix
 * of modules and pairs, and changes neither. Each class gets a letter once, at the start of
 * rendering, and the tables and cells all use that letter. The matrix must come from the same
 * sweep, since a class missing from the totals has no letter.
 */
#include "tools/report/sweep_html_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/meminit.h"
#include "tools/report/html_util.h"
#include "tools/report/page_frame.h"

namespace tools {

namespace {

// A, B, ..., Z, AA, AB, ...
std::string Letter(size_t i) {
  // Counts in base 26 without a zero digit, which is why n starts one above i and drops by one at
  // each step. For i = 25, n = 26 gives Z and ends; for i = 26, n = 27 gives A, then n = 1 gives
  // another A, so AA follows Z.
  std::string out;
  for (size_t n = i + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), char('A' + (n - 1) % 26));
  return out;
}

// Grey by kind, so a printed page tells boots from refusals without the letters: boots white,
// fatal stops grey, anything else dark with white letters.
const char* FillOf(const OutcomeKey& key) {
  // The strings also serve as marks: the report compares them with "#fff" to choose the hatched
  // bar and with "#444" to choose white letters, so a colour changed here must be changed there
  // too.
  switch (static_cast<sim::Outcome>(key.kind)) {
    case sim::Outcome::kReturned:
      return "#fff";
    case sim::Outcome::kFatal:
      return "#bbb";
    default:
      return "#444";
  }
}

// Gives plain text that callers escape. All four slots are listed; bus and revision appear when
// the set carries them.
std::string SetText(const SweepSpace& space, const DimmSet& set) {
  std::string text = fmt::format("index {}:", set.index);
  for (int slot = 0; slot < 4; ++slot)
    text += fmt::format(" {}={}", slot, space.SlotName(set, slot));
  // The index is checked against 4 before the table lookup; a value outside that range is left out
  // of the text.
  if (set.busIndex && *set.busIndex < 4)
    text += fmt::format(" bus={}", BusRateTable[*set.busIndex]);
  if (set.revision) text += fmt::format(" rev=0x{:02x}", *set.revision);
  return text;
}

// The two big tables of the sweep. The pair matrix takes the width of the window (up to 1800
// px), not the body's, in columns of equal width: the letters of a cell wrap inside it, module
// names wrap at their hyphens in a narrow column, and the header row stays in view while the
// rows scroll past, so every column down to "alone" is on the screen at once. Printed, both
// tables break between rows onto as many pages as they need (the frame keeps other tables whole)
// with their header row on every page, and the matrix fits the page width in a smaller type.
// (The cells of every set come in bands, svg.band, for the same reason.)
constexpr const char* kSweepStyle = R"css(
.pairs-wide { width: min(calc(100vw - 3em), 1800px);
              margin-left: calc(50% - min(calc(50vw - 1.5em), 900px)); }
#pair-table { table-layout: fixed; width: 100%; font-size: 11px; }
#pair-table col.pn { width: 2.4em; }
#pair-table col.pname { width: 9em; }
#pair-table col.palone { width: 3.6em; }
#pair-table th, #pair-table td { padding: 1px 2px; text-align: center; overflow-wrap: anywhere; }
#pair-table th.pname { text-align: left; font-size: .9em; }
#pair-table td.refused { background: #bbb; box-shadow: inset 0 0 0 2px #000; }
svg.band { margin: 0; }
#pair-table thead th { position: sticky; top: 0; z-index: 1; box-shadow: inset 0 -1px #666;
                       overflow-wrap: normal; }
@media print {
  .pairs-wide { width: 100%; margin-left: 0; }
  #pair-table { font-size: 8px; }
  #pair-table th, #pair-table td { padding: 0 1px; }
  #pair-table td.refused { box-shadow: inset 0 0 0 1px #000; }
  #pair-table thead th { position: static; }
  #class-table, #module-table, #pair-table { break-inside: auto; }
  #class-table tr, #module-table tr, #pair-table tr { break-inside: avoid; }
  thead { display: table-header-group; }
}
)css";

// A module's name with a line-break opportunity after each hyphen.
std::string WrappingName(const std::string& name) {
  // Escaping comes first and the break tags are added to its result; the other way round the tags
  // themselves would be escaped and shown as text.
  std::string out;
  for (char c : tools::Html(name)) {
    out += c;
    if (c == '-') out += "<wbr>";
  }
  return out;
}

}  // namespace

// Takes one row at a time. Totals and class counts cover every row added, while the stored cells
// stop at kMaxCells, which bounds the picture and its memory on a long sweep.
void SweepPicture::Add(const SweepRow& row) {
  const OutcomeKey key = ClassOf(row);
  ++total_;
  // A class seen for the first time starts at 0, so the old value returned by the increment marks
  // the first row, which becomes the example.
  if (classes_[key]++ == 0) examples_[key] = row;
  if (cells_.size() < kMaxCells) {
    // Set and row number go into two lists that must grow together, as the drawing code reads both
    // at the same position.
    cells_.emplace_back(row.set, key);
    cellRows_.push_back(row.row);
  }
}

// Inside this member the plain name Html means the member itself, so the escaping function is
// called as tools::Html.
std::string SweepPicture::Html(const SweepHeader& header, const SweepSpace& space,
                               const SweepMatrix& matrix) const {
  std::map<OutcomeKey, size_t> index;
  // Letters follow the order of classes_, not the counts. The size is read before the insertion,
  // so the first class gets 0 and the letter A.
  for (const auto& [key, count] : classes_) index.emplace(key, index.size());
  // A sweep without rows gives 0 instead of a division by zero.
  auto shareOf = [&](uint64_t count) {
    return total_ ? 100.0 * static_cast<double>(count) / static_cast<double>(total_) : 0.0;
  };

  std::string out = HtmlPageStart("meminit sweep report", kSweepStyle);
  out += "<h1>meminit sweep report</h1>\n";
  out += fmt::format("<section id=\"sweep-summary\" data-sets=\"{}\">\n<p>{} DIMM sets", total_,
                     total_);
  if (header.plan.sampled) {
    out += fmt::format(" drawn at random (seed {}) from {}", header.plan.seed, header.spaceSize);
  } else {
    out += fmt::format(" of {}", header.spaceSize);
  }
  if (header.plan.shardCount > 1) {
    out += fmt::format(", shard {} of {}", header.plan.shard, header.plan.shardCount);
  }
  // "as preset" when --set MC+0xC00 fixes the bus rate: no unit then.
  const bool busPreset = header.busRates.find_first_of("0123456789") == std::string::npos;
  out += fmt::format(
      ": {} modules in slots {}, bus {}{}, host-bridge revision {}. Each set "
      "is one cold boot on a board of its own.</p>\n</section>\n",
      header.moduleCount, tools::Html(header.slots), tools::Html(header.busRates),
      busPreset ? "" : " MT/s", tools::Html(header.revisions));

  // Outcome classes with their shares.
  out +=
      "<section id=\"sweep-classes\">\n<h2>Outcomes</h2>\n<p>Boots are hatched in the bars and "
      "white in the cells below, fatal stops grey, other ends (no memory, reset, hang) dark; bars "
      "to the scale of the largest class; the letter names the class in the pictures "
      "below.</p>\n<table id=\"class-table\">\n<thead><tr><th>class</th><th "
      "class=\"l\">outcome</th>"
      "<th>sets</th><th>share</th><th class=\"l\" style=\"width:260px\"></th>"
      "<th class=\"l\">example</th></tr></thead>\n<tbody>\n";
  // Bars are scaled to this count, while the printed share is of all sets, so the largest class
  // fills its bar even at a share of 30%.
  uint64_t largest = 1;
  for (const auto& [key, count] : classes_) largest = std::max(largest, count);
  for (const auto& [key, count] : classes_) {
    const std::string letter = Letter(index.at(key));
    const double share = shareOf(count);
    // A bar is 250 px times count over largest, and at least 1 px so that a rare class stays
    // visible: 300 against 1200 gives 62.5 px, and 1 against 1000 would give 0.25 and is drawn as
    // 1.
    out += fmt::format(
        "<tr data-class=\"{}\" data-count=\"{}\" data-describe=\"{}\"><th>{}</th>"
        "<td class=\"l\">{}</td><td>{}</td><td>{:.1f}%</td><td class=\"l\"><svg width=\"250\" "
        "height=\"14\" viewBox=\"0 0 250 14\" aria-hidden=\"true\"><rect x=\"0\" y=\"1\" "
        "width=\"{:.1f}\" height=\"12\" fill=\"{}\" stroke=\"#000\"/></svg></td>"
        "<td class=\"l mono\" style=\"font-size:11px\">{}</td></tr>\n",
        letter, count, tools::Html(ClassText(key)), letter, tools::Html(ClassText(key)), count,
        share, std::max(250.0 * static_cast<double>(count) / static_cast<double>(largest), 1.0),
        std::string(FillOf(key)) == "#fff" ? "url(#pat-hatch)" : FillOf(key),
        tools::Html(SetText(space, examples_.at(key).set)));
  }
  out += "</tbody></table>\n</section>\n";

  // Modules against outcomes.
  out +=
      "<section id=\"sweep-matrix\">\n<h2>Modules against outcomes</h2>\n<p>Sets holding "
      "each module (in any slot), by outcome class; a refusal counts against the module refused "
      "only, and beside it the sets its partners were refused in; the shade of a cell grows "
      "with its share of the module's sets.</p>\n";
  out +=
      "<p id=\"module-names\">Modules of the built-in grid are named "
      "<code>RANKSRxWIDTH-BANKSb-rROWScCOLS-SIZE-SPEED</code>: "
      "<code>1Rx8-4b-r13c10-256M-800</code> "
      "is a single-rank module of x8 devices with 4 banks, 13 row and 10 column address bits, "
      "256 MiB in all, at the DDR2-800 speed grade (CL4 to 6; 667 is CL3 to 5, 533 CL3 and 4, "
      "400 CL3 alone, cl7 CL7 alone). Suffixes name what makes a module one the board refuses: "
      "<code>-typeN</code> (SPD byte 2, the memory type), <code>-rdimm</code>, "
      "<code>-udimm</code> or <code>-moduleN</code> (byte 20, the module type), "
      "<code>-ecc</code> (byte 11) and <code>-bl0xNN</code> (byte 16, the burst lengths). "
      "Modules read from a folder are named by their file.</p>\n<table id=\"module-table\">\n"
      "<thead><tr><th class=\"l\">module</th>";
  for (const auto& [key, count] : classes_) {
    out +=
        fmt::format("<th title=\"{}\">{}</th>", tools::Html(ClassText(key)), Letter(index.at(key)));
  }
  out +=
      "<th title=\"refused for another module of the set\">another's refusal</th></tr>"
      "</thead>\n<tbody>\n";
  // A number past the end of the module list gets a generic name instead of an out-of-range read.
  auto nameOf = [&](int module) {
    return module < static_cast<int>(space.modules.size()) ? space.modules[module].name
                                                           : fmt::format("module {}", module);
  };
  for (const auto& [module, counts] : matrix.Modules()) {
    // The module's total includes sets refused because of a partner, so the shades in its row are
    // shares of all its counted sets, not just of the outcomes laid to it.
    uint64_t sum = counts.partnerRefused;
    for (const auto& [key, count] : counts.own) sum += count;
    const std::string name = nameOf(module);
    out += fmt::format(
        "<tr data-refused-with-another=\"{}\" data-of=\"{}\"><th class=\"l mono\" "
        "style=\"font-size:11px\">{}</th>",
        counts.partnerRefused, tools::Html(name), tools::Html(name));
    // Walks all classes and not just the module's own, so that the cells line up with the header;
    // a class the module lacks leaves an empty cell with no data attributes.
    for (const auto& [key, total] : classes_) {
      const auto it = counts.own.find(key);
      const uint64_t count = it == counts.own.end() ? 0 : it->second;
      if (count == 0) {
        out += "<td></td>";
        continue;
      }
      // Falls from white by up to 120 steps: half of the module's sets gives 195 (c3 in hex), all
      // of them 135 (87), still light enough for black figures. The count is above zero here, so
      // sum is too.
      const int grey = 255 - static_cast<int>(120.0 * static_cast<double>(count) / sum);
      out += fmt::format(
          "<td data-module=\"{}\" data-name=\"{}\" data-class=\"{}\" data-count=\"{}\" "
          "style=\"background:#{:02x}{:02x}{:02x}\">{}</td>",
          module, tools::Html(name), Letter(index.at(key)), count, grey, grey, grey, count);
    }
    // A zero is left blank for the reader, while the row's data-refused-with-another attribute
    // still carries it.
    out += fmt::format("<td>{}</td></tr>\n",
                       counts.partnerRefused ? std::to_string(counts.partnerRefused) : "");
  }
  out += "</tbody></table>\n</section>\n";

  // Sets of two modules: module against module, and each module alone.
  std::set<int> paired;
  // Gathers modules from both kinds of set, so one seen only alone still gets a row. The ordered
  // set removes duplicates and gives rows and columns the same ascending order.
  for (const auto& [pair, counts] : matrix.Pairs()) {
    paired.insert(pair.first);
    paired.insert(pair.second);
  }
  for (const auto& [module, counts] : matrix.Alone()) paired.insert(module);
  out += "<section id=\"sweep-pairs\">\n<h2>Two modules together, and each alone</h2>\n";
  if (paired.empty()) {
    out += "<p class=\"note\">No set of the sweep holds one or two modules.</p>\n</section>\n";
  } else {
    out +=
        "<p>Sets holding exactly two modules, by the two modules (in any slots), and in the "
        "last column the sets holding the module alone: the letters of the outcome classes the "
        "sets ended in, the most frequent first; a cell with a refusal is grey and framed, its "
        "check named by the class (and on hover). Columns are numbered as the rows.</p>\n"
        "<div class=\"pairs-wide\"><table id=\"pair-table\">\n";
    out += fmt::format(
        "<colgroup><col class=\"pn\"><col class=\"pname\"><col span=\"{}\">"
        "<col class=\"palone\"></colgroup>\n",
        paired.size());
    out += "<thead><tr><th></th><th class=\"pname\">module</th>";
    // Headers show the module number to keep columns narrow; the full name is in the title and
    // beside the same number in the row.
    for (int m : paired) {
      out +=
          fmt::format("<th data-column=\"{}\" title=\"{}\">{}</th>", m, tools::Html(nameOf(m)), m);
    }
    out += "<th data-column=\"alone\">alone</th></tr></thead>\n<tbody>\n";
    // Draws a pair cell or an "alone" cell. Missing or empty counts give a bare cell without the
    // attribute, so a search by data-pair or data-alone finds just the cells with sets.
    auto cell = [&](const SweepMatrix::Counts* counts, const std::string& attribute) {
      if (counts == nullptr || counts->empty()) return std::string("<td></td>");
      std::vector<std::pair<OutcomeKey, uint64_t>> sorted(counts->begin(), counts->end());
      // The most frequent class comes first; the stable sort keeps equal counts in the order the
      // matrix held them, so the output does not vary.
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const auto& x, const auto& y) { return x.second > y.second; });
      std::string letters, numbers, title, shown;
      bool refused = false;
      for (const auto& [key, count] : sorted) {
        const std::string letter = Letter(index.at(key));
        // Letters and numbers are built in step, so their positions match: 5 sets in B and 2 in A
        // give "B,A" and "5,2", shown as "B A".
        letters += (letters.empty() ? "" : ",") + letter;
        if (!numbers.empty()) numbers += ',';
        numbers += std::to_string(count);
        shown += (shown.empty() ? "" : " ") + letter;
        title += fmt::format("{}{}: {} ({} sets)", title.empty() ? "" : "; ", letter,
                             ClassText(key), count);
        // One refused class is enough to frame the cell, however many of its sets booted.
        refused |= IsRefusal(key);
      }
      return fmt::format("<td {} data-classes=\"{}\" data-counts=\"{}\" title=\"{}\"{}>{}</td>",
                         attribute, letters, numbers, tools::Html(title),
                         refused ? " class=\"refused\"" : "", shown);
    };
    for (int a : paired) {
      out += fmt::format("<tr><th>{}</th><th class=\"pname mono\">{}</th>", a,
                         WrappingName(nameOf(a)));
      for (int b : paired) {
        // The lookup puts the smaller number first, so row 3, column 1 and row 1, column 3 show
        // the same counts, and the table is symmetric. The attribute keeps row then column. On the
        // diagonal both modules are the same.
        const auto it = matrix.Pairs().find({std::min(a, b), std::max(a, b)});
        out += cell(it == matrix.Pairs().end() ? nullptr : &it->second,
                    fmt::format("data-pair=\"{},{}\"", a, b));
      }
      const auto alone = matrix.Alone().find(a);
      out += cell(alone == matrix.Alone().end() ? nullptr : &alone->second,
                  fmt::format("data-alone=\"{}\"", a));
      out += "</tr>\n";
    }
    out += "</tbody></table></div>\n</section>\n";
  }

  // Every set, in row order.
  out += "<section id=\"sweep-sets\">\n<h2>Every set</h2>\n";
  // Appears when the cap in Add left rows out; the class table above still counts those.
  if (cells_.size() < total_) {
    out += fmt::format(
        "<p class=\"note\">The first {} of {} sets are drawn; the tables above "
        "count them all.</p>\n",
        cells_.size(), total_);
  }
  constexpr int kCell = 12, kColumns = 78;
  // Rounds up so that a part-filled line counts: 78 cells give 1 row, 79 give 2. With no cells
  // there are no rows, and the band loop draws nothing.
  const size_t rows = (cells_.size() + kColumns - 1) / kColumns;
  out += fmt::format(
      "<p>One cell per set in row order, {} to a line; point at a cell for its "
      "set and outcome.</p>\n",
      kColumns);
  // Bands of kBandRows lines, each an image of its own, so that a printed page breaks between
  // bands instead of pushing the whole picture onto the next page.
  constexpr size_t kBandRows = 10;
  for (size_t band = 0; band * kBandRows < rows; ++band) {
    const size_t first = band * kBandRows * kColumns;
    const size_t end = std::min(cells_.size(), first + kBandRows * kColumns);
    const int height = static_cast<int>((end - first + kColumns - 1) / kColumns) * kCell + 4;
    out += fmt::format(
        "<svg class=\"band\" viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\" role=\"img\" "
        "aria-label=\"outcome of every set, lines {2} to {3}\">\n",
        kColumns * kCell + 4, height, band * kBandRows + 1,
        band * kBandRows + (end - first + kColumns - 1) / kColumns);
    for (size_t i = first; i < end; ++i) {
      const auto& [set, key] = cells_[i];
      // The column can be taken from i itself because every band starts at a multiple of 78. The
      // line is counted from the band's first cell, since each image has its own origin: cell 780
      // is back at 2, 2. The 2 px offset keeps the outer strokes inside the image.
      const int x = 2 + static_cast<int>(i % kColumns) * kCell;
      const int y = 2 + static_cast<int>((i - first) / kColumns) * kCell;
      const std::string letter = Letter(index.at(key));
      const char* fill = FillOf(key);
      // The data-row value is the number recorded with the row, not the position in cells_.
      // Letters of more than one character drop from 8 to 6 px to fit the 12 px cell, and the
      // title gives the set and outcome on hover.
      out += fmt::format(
          "<g data-row=\"{}\" data-class=\"{}\"><title>row {}, {}: {}</title>"
          "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\" "
          "stroke=\"#000\" stroke-width=\"0.4\"/><text x=\"{}\" y=\"{}\" "
          "text-anchor=\"middle\" style=\"font-size:{}px\"{}>{}</text></g>\n",
          cellRows_[i], letter, cellRows_[i], tools::Html(SetText(space, set)),
          tools::Html(ClassText(key)), x, y, kCell, kCell, fill, x + kCell / 2, y + kCell - 3,
          letter.size() > 1 ? 6 : 8, std::string(fill) == "#444" ? " fill=\"#fff\"" : "", letter);
    }
    out += "</svg>\n";
  }
  out += "</section>\n";
  out += HtmlPageEnd();
  return out;
}

}  // namespace tools
