#include "tools/report/sweep_html_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/meminit.h"
#include "tools/report/html_util.h"

namespace tools {

namespace {

// A, B, ..., Z, AA, AB, ...
std::string Letter(size_t i) {
  std::string out;
  for (size_t n = i + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), char('A' + (n - 1) % 26));
  return out;
}

std::string ClassText(const OutcomeKey& key) {
  if (key.kind == static_cast<int>(sim::Outcome::kReturned)) {
    return fmt::format("booted {} MT/s CL{}", key.rate, key.cl);
  }
  return Describe(key);
}

// Grey by kind, so a printed page tells boots from refusals without the letters: boots white,
// fatal stops grey, anything else dark with white letters.
const char* FillOf(const OutcomeKey& key) {
  switch (static_cast<sim::Outcome>(key.kind)) {
    case sim::Outcome::kReturned:
      return "#fff";
    case sim::Outcome::kFatal:
      return "#bbb";
    default:
      return "#444";
  }
}

std::string SetText(const SweepSpace& space, const DimmSet& set) {
  std::string text = fmt::format("index {}:", set.index);
  for (int slot = 0; slot < 4; ++slot)
    text += fmt::format(" {}={}", slot, space.SlotName(set, slot));
  if (set.busIndex && *set.busIndex < 4)
    text += fmt::format(" bus={}", BusRateTable[*set.busIndex]);
  if (set.revision) text += fmt::format(" rev=0x{:02x}", *set.revision);
  return text;
}

}  // namespace

OutcomeKey SweepPicture::ClassOf(const SweepRow& row) {
  OutcomeKey key = KeyOf(row);
  key.channels = 0;
  key.mib = 0;
  return key;
}

void SweepPicture::Add(const SweepRow& row) {
  const OutcomeKey key = ClassOf(row);
  ++total_;
  if (classes_[key]++ == 0) examples_[key] = row;
  std::set<int> modules;
  for (int m : row.set.module) {
    if (m >= 0) modules.insert(m);
  }
  for (int m : modules) ++matrix_[m][key];
  if (cells_.size() < kMaxCells) {
    cells_.emplace_back(row.set, key);
    cellRows_.push_back(row.row);
  }
}

std::string SweepPicture::Html(const SweepHeader& header, const SweepSpace& space) const {
  std::map<OutcomeKey, size_t> index;
  for (const auto& [key, count] : classes_) index.emplace(key, index.size());
  auto shareOf = [&](uint64_t count) {
    return total_ ? 100.0 * static_cast<double>(count) / static_cast<double>(total_) : 0.0;
  };

  std::string out = HtmlPageStart("meminit sweep report");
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
  out += fmt::format(
      ": {} modules in slots {}, bus {} MT/s, host-bridge revision {}. Each set "
      "is one cold boot on a board of its own.</p>\n</section>\n",
      header.moduleCount, tools::Html(header.slots), tools::Html(header.busRates),
      tools::Html(header.revisions));

  // Outcome classes with their shares.
  out +=
      "<section id=\"sweep-classes\">\n<h2>Outcomes</h2>\n<p>Boots are white, fatal stops "
      "grey, other ends (no memory, reset, hang) dark; bars to the scale of the largest class; the "
      "letter names "
      "the class in the pictures below.</p>\n<table>\n<tr><th>class</th><th "
      "class=\"l\">outcome</th>"
      "<th>sets</th><th>share</th><th class=\"l\" style=\"width:260px\"></th>"
      "<th class=\"l\">example</th></tr>\n";
  uint64_t largest = 1;
  for (const auto& [key, count] : classes_) largest = std::max(largest, count);
  for (const auto& [key, count] : classes_) {
    const std::string letter = Letter(index.at(key));
    const double share = shareOf(count);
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
  out += "</table>\n</section>\n";

  // Modules against outcomes.
  out +=
      "<section id=\"sweep-matrix\">\n<h2>Modules against outcomes</h2>\n<p>Sets holding "
      "each module (in any slot), by outcome class; the shade of a cell grows with its share of "
      "the module's sets.</p>\n<table>\n<tr><th class=\"l\">module</th>";
  for (const auto& [key, count] : classes_) {
    out +=
        fmt::format("<th title=\"{}\">{}</th>", tools::Html(ClassText(key)), Letter(index.at(key)));
  }
  out += "</tr>\n";
  for (const auto& [module, counts] : matrix_) {
    uint64_t sum = 0;
    for (const auto& [key, count] : counts) sum += count;
    const std::string name = module < static_cast<int>(space.modules.size())
                                 ? space.modules[module].name
                                 : fmt::format("module {}", module);
    out +=
        fmt::format("<tr><th class=\"l mono\" style=\"font-size:11px\">{}</th>", tools::Html(name));
    for (const auto& [key, total] : classes_) {
      const auto it = counts.find(key);
      const uint64_t count = it == counts.end() ? 0 : it->second;
      if (count == 0) {
        out += "<td></td>";
        continue;
      }
      const int grey = 255 - static_cast<int>(120.0 * static_cast<double>(count) / sum);
      out += fmt::format(
          "<td data-module=\"{}\" data-name=\"{}\" data-class=\"{}\" data-count=\"{}\" "
          "style=\"background:#{:02x}{:02x}{:02x}\">{}</td>",
          module, tools::Html(name), Letter(index.at(key)), count, grey, grey, grey, count);
    }
    out += "</tr>\n";
  }
  out += "</table>\n</section>\n";

  // Every set, in row order.
  out += "<section id=\"sweep-sets\">\n<h2>Every set</h2>\n";
  if (cells_.size() < total_) {
    out += fmt::format(
        "<p class=\"note\">The first {} of {} sets are drawn; the tables above "
        "count them all.</p>\n",
        cells_.size(), total_);
  }
  constexpr int kCell = 12, kColumns = 78;
  const size_t rows = (cells_.size() + kColumns - 1) / kColumns;
  out += fmt::format(
      "<p>One cell per set in row order, {} to a line; point at a cell for its "
      "set and outcome.</p>\n",
      kColumns);
  const int height = static_cast<int>(rows) * kCell + 4;
  out += fmt::format(
      "<svg viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\" role=\"img\" "
      "aria-label=\"outcome of every set\">\n",
      kColumns * kCell + 4, height);
  for (size_t i = 0; i < cells_.size(); ++i) {
    const auto& [set, key] = cells_[i];
    const int x = 2 + static_cast<int>(i % kColumns) * kCell;
    const int y = 2 + static_cast<int>(i / kColumns) * kCell;
    const std::string letter = Letter(index.at(key));
    const char* fill = FillOf(key);
    out += fmt::format(
        "<g data-row=\"{}\" data-class=\"{}\"><title>row {}, {}: {}</title>"
        "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\" "
        "stroke=\"#000\" stroke-width=\"0.4\"/><text x=\"{}\" y=\"{}\" "
        "text-anchor=\"middle\" style=\"font-size:{}px\"{}>{}</text></g>\n",
        cellRows_[i], letter, cellRows_[i], tools::Html(SetText(space, set)),
        tools::Html(ClassText(key)), x, y, kCell, kCell, fill, x + kCell / 2, y + kCell - 3,
        letter.size() > 1 ? 6 : 8, std::string(fill) == "#444" ? " fill=\"#fff\"" : "", letter);
  }
  out += "</svg>\n</section>\n";
  out += HtmlPageEnd();
  return out;
}

}  // namespace tools
