#include "tools/report/boot_html_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <map>
#include <vector>

#include "calibration/calibration.h"
#include "sim/models/dram_commands.h"
#include "tools/cli/code_meanings.h"
#include "tools/decode/address_map_view.h"
#include "tools/decode/calibration_view.h"
#include "tools/decode/slots_view.h"
#include "tools/report/html_util.h"
#include "tools/run/boot_report.h"
#include "tools/run/stop_cause.h"
#include "tools/spd/spd_decode.h"

namespace tools {

namespace {

constexpr uint32_t k4GiBMb = 4096;

bool Reached(const sim::Board& board, uint8_t code) {
  return std::find(board.postCodes.begin(), board.postCodes.end(), code) != board.postCodes.end();
}

// Before its step the configuration record holds only zeros (see StagesChosen).
bool RateChosen(const sim::Board& board, const sim::BootRecords& records) {
  const DramConfig& config = records.config;
  return BootStages(board, records).rate && config.memFreq < 5 && config.fsbFreq < 4;
}

uint8_t LastCode(const sim::Board& board) {
  return board.postCodes.empty() ? 0 : board.postCodes.back();
}

// A note under a section whose step the boot stopped in, or that a warm start kept.
std::string StepNote(const sim::Board& board, const sim::RunResult& run, uint8_t code,
                     const DramConfig& config, bool fullOnly) {
  std::string out;
  if (run.outcome != sim::Outcome::kReturned && LastCode(board) == code) {
    out += "<p class=\"note\">The boot stopped in this step: the values are what it left.</p>\n";
  }
  if (fullOnly && config.warmStart) {
    out +=
        "<p class=\"note\">Warm start: this step did not run; the controller kept these "
        "settings from the earlier boot.</p>\n";
  }
  return out;
}

const char* CodeText(uint8_t code) {
  const char* text = ProgressCodeMeaning(code);
  return text ? text : "unknown code";
}

// ---------------------------------------------------------------- summary

std::string Summary(const sim::Board& board, const sim::BootRecords& records,
                    const sim::RunResult& run) {
  const DramConfig& c = records.config;
  const AddressMapView map = DecodeAddressMap(board);
  const bool rateKnown = RateChosen(board, records);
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
    const StopCause cause = ExplainStop(board, records, run);
    if (run.outcome == sim::Outcome::kFatal) {
      out += fmt::format(
          "<br>fatal code <code id=\"fatal-code\">0x{:02x}</code> (port 0x80 shows "
          "<code>0xee{:02x}</code>): <span id=\"fatal-meaning\">{}</span>",
          board.fatalCode, board.fatalCode, Html(cause.check));
    } else if (!cause.check.empty()) {
      out += "<br><span id=\"stop-meaning\">" + Html(cause.check) + "</span>";
    }
    if (cause.slot >= 0) {
      out += fmt::format("<br>the module in slot <span id=\"failed-slot\">{}</span>", cause.slot);
    }
    if (!cause.detail.empty()) out += ": " + Html(cause.detail);
    if (run.outcome == sim::Outcome::kReset) {
      out += board.resetInjected
                 ? fmt::format("<br>reset injected before access {}", board.accessCount)
                 : fmt::format("<br>reset: 0x{:02x} written to port 0xcf9", board.resetValue);
    } else if (run.outcome == sim::Outcome::kHang) {
      out += "<br>a poll that never ends: <code>" + Html(board.hangAt) + "</code>";
    }
    if (!run.detail.empty()) out += "<br>" + Html(run.detail);
    out += "</div>\n";
  }
  out += "<table>\n";
  auto row = [&](const std::string& name, const std::string& value) {
    out += "<tr><th class=\"l\">" + name + "</th><td class=\"l\">" + value + "</td></tr>\n";
  };
  row("outcome", Html(sim::OutcomeName(run.outcome)));
  row("data rate",
      rateKnown ? fmt::format("{} MT/s on a {} MT/s bus (tCK {:.2f} ns)", DataRateTable[c.memFreq],
                              BusRateTable[c.fsbFreq], ClockPeriodTable[c.memFreq] / 100.0)
                : "not chosen: the boot ended before");
  row("CAS latency", rateKnown ? fmt::format("CL{}", c.casLatency + 3) : "not chosen");
  for (int ch = 0; ch < kChannels; ++ch) {
    std::string ranks;
    for (int q = 0; q < 4; ++q) {
      if (c.rankMask[ch] & (1u << q)) ranks += fmt::format("{}{}", ranks.empty() ? "" : ", ", q);
    }
    row(fmt::format("channel {}", ch),
        !BootStages(board, records).ranks ? "not chosen"
        : c.rankMask[ch] ? fmt::format("{}ranks {} of the channel; population code {}",
                                       BootStages(board, records).channels
                                           ? fmt::format("{} MiB; ", c.channelMb[ch])
                                           : "",
                                       ranks, c.population[ch])
                         : "empty");
  }
  row("memory", fmt::format("{} MiB of DRAM, {} MiB below 4 GiB", map.totalMb, map.topOfLowMb));
  row("warm start", c.warmStart ? "yes (clock, pad and calibration settings kept)" : "no");
  row("boot mode", records.params.bootMode == 1 ? "resume" : "cold");
  row("accesses", fmt::format("{}", board.accessCount));
  out += "</table>\n";
  for (const std::string& w : board.warnings)
    out += "<p class=\"bad\">warning: " + Html(w) + "</p>\n";
  out += "</section>\n";
  return out;
}

// ---------------------------------------------------------------- slots

std::string Slots(const sim::Board& board, const sim::BootRecords& records,
                  const sim::RunResult& run, const std::array<std::string, kSlots>& files) {
  std::string out = "<section id=\"slots\">\n<h2>Slots</h2>\n";
  out +=
      "<table id=\"slot-table\">\n<tr><th>slot</th><th class=\"l\">file</th><th "
      "class=\"l\">type</th><th>size</th><th>ranks</th><th>width</th><th "
      "class=\"l\">speed</th><th class=\"l\">verdict</th></tr>\n";
  for (const SlotView& s : DecodeSlots(board, records, run, files)) {
    const bool ddr2 = !s.moduleType.empty();
    // Refused slots are marked in words and with a frame, not by colour alone.
    const char* mark = s.status == "refused" ? " class=\"refused\"" : "";
    out += fmt::format(
        "<tr data-slot=\"{}\" data-status=\"{}\" data-size-mb=\"{}\" data-ranks=\"{}\" "
        "data-width=\"{}\" data-speed=\"{}\"{}>",
        s.slot, Html(s.status), s.sizeMb, s.ranks, s.width, Html(s.speedGrade), mark);
    out += fmt::format("<td>{}</td><td class=\"l\">{}</td>", s.slot,
                       s.file.empty() ? "&mdash;" : Html(s.file));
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
    const std::string verdict = s.status == "refused" ? "<strong>REFUSED</strong>" : Html(s.status);
    out += "<td class=\"l\">" + verdict + (s.reason.empty() ? "" : ": " + Html(s.reason)) +
           "</td></tr>\n";
  }
  out += "</table>\n</section>\n";
  return out;
}

// ---------------------------------------------------------------- timeline

struct Step {
  int code = -1;       // -1: accesses before the first progress code
  uint64_t first = 0;  // number of the step's first access (the progress write)
  uint64_t accesses = 0;
};

std::vector<Step> Steps(const sim::Trace& trace) {
  std::vector<Step> steps(1);
  uint64_t n = 0;
  for (const sim::TraceEntry& e : trace.entries) {
    if (e.event != 0) continue;
    if (e.space == sim::Space::kIo && e.write && e.width == 1 && e.address == 0x80) {
      steps.push_back({static_cast<int>(e.value), n, 0});
    }
    ++steps.back().accesses;
    ++n;
  }
  if (steps.front().accesses == 0) steps.erase(steps.begin());
  return steps;
}

std::string Timeline(const sim::Board& board, const sim::RunResult& run) {
  const std::vector<Step> steps = Steps(board.trace);
  uint64_t total = 0;
  for (const Step& s : steps) total += s.accesses;
  std::string out = "<section id=\"timeline\">\n<h2>Progress</h2>\n";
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
    const double w = kWidth * static_cast<double>(s.accesses) / static_cast<double>(total);
    const bool stopped = run.outcome != sim::Outcome::kReturned && i + 1 == steps.size();
    const std::string name = s.code < 0 ? "before the first progress code"
                                        : fmt::format("0x{:02x} {}", s.code, CodeText(s.code));
    const char* fill = stopped ? "url(#pat-stop)" : (i % 2 ? "#bbb" : "#fff");
    out += fmt::format(
        "<rect x=\"{:.2f}\" y=\"20\" width=\"{:.2f}\" height=\"36\" fill=\"{}\" stroke=\"#000\" "
        "stroke-width=\"{}\" data-code=\"{}\" data-accesses=\"{}\"><title>{}: {} accesses "
        "({:.1f}%), accesses {} to {}{}</title></rect>\n",
        x, std::max(w, 0.5), fill, stopped ? 2.5 : 0.5,
        s.code < 0 ? std::string("none") : fmt::format("0x{:02x}", s.code), s.accesses, Html(name),
        s.accesses, 100.0 * static_cast<double>(s.accesses) / static_cast<double>(total), s.first,
        s.first + s.accesses - 1, stopped ? "; the boot stopped here" : "");
    if (w >= 22 && s.code >= 0) {
      out += fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{:02x}</text>\n",
                         x + w / 2, i % 2 ? 70 : 14, s.code);
    }
    if (stopped) {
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
  std::vector<int> order;
  for (const Step& s : steps) {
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

}  // namespace

namespace {

// ---------------------------------------------------------------- address map

struct Region {
  const char* id;    // data-region
  const char* name;  // label
  uint64_t startMb, sizeMb;
  const char* fill;
};

std::string MiB(uint64_t mb) {
  return fmt::format("{} MiB", mb);
}

std::string AddressMap(const sim::Board& board, const sim::RunResult& run,
                       const DramConfig& config) {
  const AddressMapView v = DecodeAddressMap(board);
  std::string out = "<section id=\"address-map\">\n<h2>Address map</h2>\n";
  if (v.topOfLowMb == 0 && v.totalMb == 0) {
    return out +
           "<p class=\"note\">The host bridge holds no memory: the address map was not "
           "programmed.</p>\n</section>\n";
  }
  out += StepNote(board, run, 0x41, config, false);
  if (!Reached(board, 0x41)) {
    out +=
        "<p class=\"note\">The boot did not reach the address-map step: this is the "
        "provisional map of the calibration steps.</p>\n";
  }
  return out + AddressMapFigure(v) + "</section>\n";
}

}  // namespace

std::string AddressMapFigure(const AddressMapView& v) {
  std::string out;
  std::vector<Region> regions;
  const uint64_t lowerStart = v.lowerReserveAddress >> 20, upperStart = v.upperReserveAddress >> 20;
  regions.push_back({"low", "low memory", 0, v.topOfLowMb, "#ddd"});
  if (v.lowerReserveMb) {
    regions.push_back(
        {"lower-reserve", "lower reserved", lowerStart, v.lowerReserveMb, "url(#pat-hatch)"});
  }
  if (v.upperReserveMb) {
    regions.push_back(
        {"upper-reserve", "upper reserved", upperStart, v.upperReserveMb, "url(#pat-cross)"});
  }
  if (v.topOfLowMb < k4GiBMb) {
    regions.push_back({"window", "device window (no DRAM)", v.topOfLowMb, k4GiBMb - v.topOfLowMb,
                       "url(#pat-dots)"});
  }
  const uint64_t highEnd =
      v.remapped ? v.remapBaseMb : std::max<uint64_t>(v.reachableTopMb, k4GiBMb);
  if (highEnd > k4GiBMb) {
    regions.push_back({"high", "DRAM above 4 GiB", k4GiBMb, highEnd - k4GiBMb, "#999"});
  }
  if (v.remapped) {
    regions.push_back({"remap", "remapped from under the window", v.remapBaseMb, v.remapSizeMb,
                       "url(#pat-dense)"});
  }
  uint64_t scaleMb = k4GiBMb;
  for (const Region& r : regions) scaleMb = std::max(scaleMb, r.startMb + r.sizeMb);
  constexpr double kX0 = 30, kW = 880;
  auto X = [&](uint64_t mb) {
    return kX0 + kW * static_cast<double>(mb) / static_cast<double>(scaleMb);
  };
  const int height = 96 + 16 * static_cast<int>(regions.size());
  out += "<p>The physical address space to scale, from 0 to " + MiB(scaleMb) +
         ". Regions too narrow to see are drawn at least 2 pixels wide.</p>\n";
  out += fmt::format(
      "<svg viewBox=\"0 0 960 {0}\" width=\"960\" height=\"{0}\" role=\"img\" "
      "aria-label=\"physical address map\">\n",
      height);
  // Ticks every GiB.
  const uint64_t tick = scaleMb > 8192 ? 2048 : 1024;
  for (uint64_t mb = 0; mb <= scaleMb; mb += tick) {
    out += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"22\" x2=\"{0:.1f}\" y2=\"30\" stroke=\"#000\"/>"
        "<text x=\"{0:.1f}\" y=\"18\" text-anchor=\"middle\" class=\"small\">{1}"
        "</text>\n",
        X(mb), MiB(mb));
  }
  for (const Region& r : regions) {
    const double x = X(r.startMb), w = std::max(X(r.startMb + r.sizeMb) - x, 2.0);
    out += fmt::format(
        "<rect x=\"{:.2f}\" y=\"30\" width=\"{:.2f}\" height=\"40\" fill=\"{}\" "
        "stroke=\"#000\"><title>{}: {} MiB from {} MiB</title></rect>\n",
        x, w, r.fill, r.name, r.sizeMb, r.startMb);
  }
  // Labels under the bar, one line each, with a leader to the region.
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    const double mid = (X(r.startMb) + std::max(X(r.startMb + r.sizeMb), X(r.startMb) + 2)) / 2;
    const double y = 92 + 16 * static_cast<double>(i);
    const bool right = mid > 600;
    out += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"70\" x2=\"{0:.1f}\" y2=\"{1:.0f}\" "
        "stroke=\"#000\" stroke-dasharray=\"2 2\"/>\n",
        mid, y - 4);
    out += fmt::format(
        "<text x=\"{:.1f}\" y=\"{:.0f}\" text-anchor=\"{}\" data-region=\"{}\" "
        "data-start-mb=\"{}\" data-mb=\"{}\">{}: {} to {} ({})</text>\n",
        right ? mid - 4 : mid + 4, y, right ? "end" : "start", r.id, r.startMb, r.sizeMb, r.name,
        MiB(r.startMb), MiB(r.startMb + r.sizeMb), MiB(r.sizeMb));
  }
  out += "</svg>\n<ul>\n";
  out += fmt::format("<li>{} MiB of DRAM in all; low memory ends at <code>{}</code>", v.totalMb,
                     fmt::format("0x{:08x}", uint64_t{v.topOfLowMb} << 20));
  if (v.remapped) {
    out += fmt::format(
        "; {} MiB that the device window would hide answer at <code>0x{:09x}"
        "</code> to <code>0x{:09x}</code>",
        v.remapSizeMb, uint64_t{v.remapBaseMb} << 20, ((uint64_t{v.remapLimitMb} + 64) << 20) - 1);
  }
  out += ".</li>\n";
  if (v.hiddenMb) {
    out += fmt::format(
        "<li class=\"bad\" id=\"map-hidden\" data-mb=\"{}\">{} MiB of DRAM stay "
        "hidden under the device window (too little to remap).</li>\n",
        v.hiddenMb, v.hiddenMb);
  }
  out += fmt::format(
      "<li>Reserved: upper {} MiB at <code>0x{:08x}</code>, lower {} MiB at "
      "<code>0x{:08x}</code>, directly below the top of low memory.</li>\n</ul>\n",
      v.upperReserveMb, v.upperReserveAddress, v.lowerReserveMb, v.lowerReserveAddress);

  // Channels and ranks: where each rank sits in its channel, and the interleave split.
  out += "<h3>Channels and ranks</h3>\n";
  uint32_t rankScale = 0;
  for (const RankView& r : v.ranks) rankScale = std::max(rankScale, r.boundaryMb);
  rankScale = std::max<uint32_t>({rankScale, v.interleavedMb + v.singleChannelMb, 1});
  auto RX = [&](uint64_t mb) { return 90 + 810.0 * static_cast<double>(mb) / rankScale; };
  out +=
      "<svg viewBox=\"0 0 960 124\" width=\"960\" height=\"124\" role=\"img\" "
      "aria-label=\"channels and ranks\">\n";
  const char* rankFill[4] = {"#ddd", "url(#pat-dots)", "#fff", "url(#pat-cross)"};
  for (int ch = 0; ch < kChannels; ++ch) {
    const double y = 8 + 34 * ch;
    out += fmt::format("<text x=\"4\" y=\"{:.0f}\">channel {}</text>\n", y + 18, ch);
    out += fmt::format(
        "<rect x=\"90\" y=\"{:.0f}\" width=\"810\" height=\"26\" fill=\"none\" "
        "stroke=\"#999\" stroke-dasharray=\"3 3\"/>\n",
        y);
    for (int q = 0; q < 4; ++q) {
      const RankView& r = v.ranks[4 * ch + q];
      if (!r.present || r.sizeMb == 0) continue;
      const uint32_t start = r.boundaryMb >= r.sizeMb ? r.boundaryMb - r.sizeMb : 0;
      const double x = RX(start), w = RX(start + r.sizeMb) - x;
      out += fmt::format(
          "<rect x=\"{:.1f}\" y=\"{:.0f}\" width=\"{:.1f}\" height=\"26\" "
          "fill=\"{}\" stroke=\"#000\"/>\n",
          x, y, w, rankFill[q]);
      out += fmt::format(
          "<text x=\"{:.1f}\" y=\"{:.0f}\" text-anchor=\"middle\" data-rank=\"{}\" "
          "data-mb=\"{}\" data-boundary-mb=\"{}\" style=\"paint-order:stroke\" "
          "stroke=\"#fff\" stroke-width=\"3\">rank {} (slot {}): {}</text>\n",
          x + w / 2, y + 17, 4 * ch + q, r.sizeMb, r.boundaryMb, 4 * ch + q, (4 * ch + q) / 2,
          MiB(r.sizeMb));
    }
  }
  const double y = 80;
  out += fmt::format("<text x=\"4\" y=\"{:.0f}\">split</text>\n", y + 18);
  const double xi = RX(0), wi = RX(v.interleavedMb) - xi;
  const double ws = RX(v.interleavedMb + v.singleChannelMb) - RX(v.interleavedMb);
  if (v.interleavedMb) {
    out += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.0f}\" width=\"{:.1f}\" height=\"26\" "
        "fill=\"#e4e4e4\" stroke=\"#000\"/>\n",
        xi, y, wi);
  }
  if (v.singleChannelMb) {
    out += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.0f}\" width=\"{:.1f}\" height=\"26\" "
        "fill=\"#fff\" stroke=\"#000\"/>\n",
        xi + wi, y, ws);
  }
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"{:.0f}\" style=\"paint-order:stroke\" stroke=\"#fff\" "
      "stroke-width=\"3\" data-interleaved-mb=\"{}\" data-single-channel-mb=\"{}\">"
      "{} interleaved over both channels, {} on one channel (mode 0x{:02x})</text>\n",
      xi + 6, y + 17, v.interleavedMb, v.singleChannelMb, MiB(v.interleavedMb),
      MiB(v.singleChannelMb), v.channelMode);
  out += "</svg>\n";
  return out;
}

namespace {

// ---------------------------------------------------------------- DRAM

struct TimingRow {
  const char* name;
  int clocks;
  double SpdDecode::*spdNs;
};

std::string Ns(double ns) {
  return fmt::format("{:.2f}", ns);
}

std::string Timings(const sim::Board& board, const sim::BootRecords& records) {
  const DramConfig& c = records.config;
  std::string out = "<section id=\"timings\">\n<h2>DRAM timings</h2>\n";
  if (!RateChosen(board, records) || !BootStages(board, records).timings || c.memFreq == 0) {
    return out + "<p class=\"note\">No timings were chosen in this boot.</p>\n</section>\n";
  }
  std::vector<std::pair<int, SpdDecode>> modules;
  for (int s = 0; s < kSlots; ++s) {
    const SpdImage& image = records.spdBlock.slot[s];
    if (!image.present) continue;
    modules.emplace_back(s, DecodeSpd(std::vector<uint8_t>(image.spd, image.spd + kSpdBytesRead)));
  }
  return out +
         TimingTable(c, modules,
                     "No SPD was read in this boot (a resume boot restores the saved "
                     "configuration), so no module minimum is shown.") +
         "</section>\n";
}

}  // namespace

std::string TimingTable(const DramConfig& c, const std::vector<std::pair<int, SpdDecode>>& modules,
                        const std::string& noModules) {
  const double tck = ClockPeriodTable[c.memFreq] / 100.0;
  std::string out = fmt::format(
      "<p>Chosen in clocks of {} ns ({} MT/s) beside each module's minimum from "
      "its SPD. A chosen time below a minimum is marked <span class=\"bad\">SHORT"
      "</span>.</p>\n",
      Ns(tck), DataRateTable[c.memFreq]);
  if (modules.empty()) out += "<p class=\"note\">" + Html(noModules) + "</p>\n";
  out += "<table id=\"timing-table\">\n<tr><th class=\"l\">timing</th><th>clocks</th><th>ns</th>";
  for (const auto& [slot, spd] : modules) out += fmt::format("<th>slot {} min (ns)</th>", slot);
  out += "</tr>\n";
  // CAS latency: the module must support it at a cycle time no longer than tCK.
  const int cl = c.casLatency + 3;
  out += fmt::format(
      "<tr data-timing=\"CL\" data-clocks=\"{}\"><th class=\"l\">CL</th><td>{}</td>"
      "<td>{}</td>",
      cl, cl, Ns(cl * tck));
  for (const auto& [slot, spd] : modules) {
    const CasTiming* at = nullptr;
    for (const CasTiming& t : spd.casTimings) {
      if (t.latency == cl) at = &t;
    }
    if (at == nullptr) {
      out += "<td class=\"bad\">CL not listed</td>";
    } else {
      const bool ok = at->cycleNs <= tck + 1e-6;
      out += fmt::format("<td{}>tCK {} at CL{}{}</td>", ok ? "" : " class=\"bad\"", Ns(at->cycleNs),
                         cl, ok ? "" : " SHORT");
    }
  }
  out += "</tr>\n";
  const TimingRow rows[] = {
      {"tRCD", c.trcd + 3, &SpdDecode::trcdNs},  {"tRP", c.trp + 3, &SpdDecode::trpNs},
      {"tRAS", c.tras + 9, &SpdDecode::trasNs},  {"tWR", c.twr, &SpdDecode::twrNs},
      {"tRFC", c.trfc + 15, &SpdDecode::trfcNs}, {"tRRD", c.trrd, &SpdDecode::trrdNs},
      {"tRTP", c.trtp, &SpdDecode::trtpNs},      {"tWTR", c.twtr, &SpdDecode::twtrNs},
  };
  for (const TimingRow& r : rows) {
    const double ns = r.clocks * tck;
    out += fmt::format(
        "<tr data-timing=\"{}\" data-clocks=\"{}\"><th class=\"l\">{}</th>"
        "<td>{}</td><td>{}</td>",
        r.name, r.clocks, r.name, r.clocks, Ns(ns));
    for (const auto& [slot, spd] : modules) {
      const double min = spd.*(r.spdNs);
      const bool ok = ns + 1e-6 >= min;
      out +=
          fmt::format("<td{}>{}{}</td>", ok ? "" : " class=\"bad\"", Ns(min), ok ? "" : " SHORT");
    }
    out += "</tr>\n";
  }
  out += "</table>\n";
  return out;
}

namespace {

std::string Commands(const sim::Board& board, const sim::RunResult& run, const DramConfig& config) {
  std::string out = "<section id=\"dram-commands\">\n<h2>DRAM power-up sequence</h2>\n";
  const auto* dram = dynamic_cast<const sim::DramCommandModel*>(board.DramModel());
  if (dram == nullptr)
    return out + "<p class=\"note\">No DRAM model on this board.</p>\n</section>\n";
  out += StepNote(board, run, 0x36, config, false);
  bool anyCommands = false;
  for (int r = 0; r < kRanks; ++r) anyCommands = anyCommands || !dram->rank(r).commands.empty();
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
    if (!log.started && log.dataReads == 0) continue;
    any = true;
    const std::vector<std::string> violations = dram->Violations(r);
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
  }
  if (!any) out += "<p class=\"note\">No rank received a command in this boot.</p>\n";
  out += "</section>\n";
  return out;
}

}  // namespace

namespace {

// ---------------------------------------------------------------- calibration

std::string ReceiveEnable(const sim::Board& board, const sim::RunResult& run,
                          const DramConfig& config) {
  std::string out = "<section id=\"receive-enable\">\n<h2>Receive-enable calibration</h2>\n";
  if (!Reached(board, 0x38)) {
    return out +
           "<p class=\"note\">The boot did not reach receive-enable calibration.</p>\n"
           "</section>\n";
  }
  out += StepNote(board, run, 0x38, config, false);
  if (config.warmStart) {
    out +=
        "<p class=\"note\">Warm start: the common delay was restored from the kept value, not "
        "searched; the lane fields are those the controller kept.</p>\n";
  }
  out += ReceiveEnableChannels(RegisterImageOf(board), config,
                               {config.rankMask[0] != 0, config.rankMask[1] != 0});
  if (config.eccMode) {
    out +=
        "<p class=\"note\">The check-byte lane (8) was searched too and may have set the common "
        "delay; it has no fine field of its own.</p>\n";
  }
  out += "</section>\n";
  return out;
}

}  // namespace

std::string ReceiveEnableChannels(const RegisterImage& regs, const DramConfig& config,
                                  const std::array<bool, 2>& channels) {
  std::string out =
      "<p>A lane's found delay is the channel's common setting (whole clocks and quarter "
      "clocks) plus its fine field in steps of the delay line; the hardware keeps the fine "
      "field, so the delays are exact to one fine step.</p>\n";
  for (int ch = 0; ch < kChannels; ++ch) {
    if (!channels[ch]) continue;
    const ReceiveEnableView v = DecodeReceiveEnable(regs, config, ch);
    out += fmt::format(
        "<h3>channel {}</h3>\n<p>Common setting: <strong>{} clocks + {} quarters"
        "</strong> = {} ps (tCK {} ps, fine step {} ps).</p>\n",
        ch, v.coarse, v.quarter, v.commonPs, v.periodPs, v.stepPs);
    // Bars: each lane's distance beyond the common setting, on the scale of the largest fine
    // field (14 steps).
    constexpr double kX0 = 70, kW = 560;
    const double full = 14.0 * v.stepPs;
    out +=
        "<svg viewBox=\"0 0 960 200\" width=\"960\" height=\"200\" role=\"img\" "
        "aria-label=\"lane offsets\">\n";
    for (int step = 0; step <= 14; step += 2) {
      const double x = kX0 + kW * step * v.stepPs / full;
      out += fmt::format(
          "<line x1=\"{0:.1f}\" y1=\"12\" x2=\"{0:.1f}\" y2=\"182\" stroke=\"#bbb\""
          "/><text x=\"{0:.1f}\" y=\"196\" text-anchor=\"middle\" class=\"small\">"
          "+{1} ps</text>\n",
          x, step * v.stepPs);
    }
    out += fmt::format(
        "<line x1=\"{0}\" y1=\"8\" x2=\"{0}\" y2=\"184\" stroke=\"#000\" "
        "stroke-width=\"2\"/><text x=\"{0}\" y=\"8\" class=\"small\">common {1} ps"
        "</text>\n",
        kX0, v.commonPs);
    for (int k = 0; k < 8; ++k) {
      const LaneDelayView& lane = v.lanes[k];
      const double y = 14 + 21 * k;
      const double w = kW * lane.offsetPs / full;
      out += fmt::format("<text x=\"4\" y=\"{:.0f}\">lane {}</text>", y + 12, k);
      out += fmt::format(
          "<rect x=\"{}\" y=\"{:.0f}\" width=\"{:.1f}\" height=\"16\" "
          "fill=\"url(#pat-hatch)\" stroke=\"#000\"/>",
          kX0, y, std::max(w, 1.0));
      out += fmt::format("<text x=\"{:.1f}\" y=\"{:.0f}\">fine {}{}: {} ps (+{} ps)</text>\n",
                         kX0 + std::max(w, 1.0) + 6, y + 12, lane.fine,
                         lane.fine >= 14 ? " (limit)" : "", lane.foundPs, lane.offsetPs);
    }
    out += "</svg>\n";
    out += fmt::format(
        "<table data-channel=\"{}\" data-coarse=\"{}\" data-quarter=\"{}\" "
        "data-common-ps=\"{}\">\n<tr><th>lane</th><th>fine field</th><th>fine"
        "</th><th>found delay (ps)</th><th>beyond common (ps)</th></tr>\n",
        ch, v.coarse, v.quarter, v.commonPs);
    for (int k = 0; k < 8; ++k) {
      const LaneDelayView& lane = v.lanes[k];
      out += fmt::format(
          "<tr data-channel=\"{}\" data-lane=\"{}\" data-fine=\"{}\" "
          "data-offset-ps=\"{}\" data-found-ps=\"{}\"><td>{}</td><td>{}</td>"
          "<td>{}</td><td>{}</td><td>{}</td></tr>\n",
          ch, k, lane.fine, lane.offsetPs, lane.foundPs, k, lane.field, lane.fine, lane.foundPs,
          lane.offsetPs);
    }
    out += "</table>\n";
  }
  return out;
}

namespace {

const char* StateName(SampleState s) {
  switch (s) {
    case SampleState::kOnes:
      return "all ones";
    case SampleState::kZeros:
      return "all zeros";
    case SampleState::kMixed:
      break;
  }
  return "mixed";
}

std::string Setting(uint8_t setting) {
  return fmt::format("{}.{}", setting & 0x0F, (setting >> 4) & 7);
}

std::string PhaseDetection(const sim::Board& board, const sim::RunResult& run,
                           const DramConfig& config) {
  std::string out = "<section id=\"phase-detection\"";
  const PhaseWalkView v = DecodePhaseWalk(board.trace, config);
  out += fmt::format(" data-samples=\"{}\" data-final-setting=\"0x{:02x}\">\n", v.samples.size(),
                     v.finalSetting);
  out += "<h2>Clock phase detection</h2>\n";
  if (!v.ran) {
    const char* why = !Reached(board, 0x30) ? "The boot did not reach the clock-crossing setup."
                      : config.warmStart    ? "Warm start: the clock-crossing setup did not run."
                      : config.memFreq == 1 ? "It runs at 667 and 800 MT/s only; this boot ran "
                                              "at 533 MT/s."
                                            : "No phase-delay walk was recorded.";
    return out + "<p class=\"note\">" + why + "</p>\n</section>\n";
  }
  out += StepNote(board, run, 0x30, config, false);
  out += fmt::format(
      "<p>The clock phase was first aligned ({} clock-phase steps, {} samples). "
      "Then the phase-delay register MC+0x190 walked forward in half coarse steps "
      "(coarse step {} ps, fine step {} ps); each bar is one sample word, as tall "
      "as its number of one bits: solid = all ones, hatched = mixed, an empty box "
      "= all zeros.</p>\n",
      v.clockPhaseSteps, v.alignSamples, 2 * v.coarseStep, 2 * v.fineStep);
  const double maxPos = 15.0 * v.coarseStep + 7.0 * v.fineStep;
  constexpr double kX0 = 50, kW = 860, kBase = 170, kH = 130;
  auto X = [&](uint32_t pos) { return kX0 + kW * pos / maxPos; };
  const double barW = kW * v.coarseStep / 2.0 / maxPos * 0.7;
  out +=
      "<svg viewBox=\"0 0 960 215\" width=\"960\" height=\"215\" role=\"img\" "
      "aria-label=\"phase-delay walk\">\n";
  out += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#000\"/>\n", kX0,
                     kBase, kX0 + kW, kBase);
  out += fmt::format(
      "<text x=\"{}\" y=\"{}\" text-anchor=\"end\" class=\"small\">32 ones</text>"
      "<text x=\"{}\" y=\"{}\" text-anchor=\"end\" class=\"small\">0</text>\n",
      kX0 - 4, kBase - kH + 4, kX0 - 4, kBase);
  for (int c = 0; c <= 15; ++c) {
    const double x = X(c * v.coarseStep);
    out += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"#000\"/>"
        "<text x=\"{0:.1f}\" y=\"{3}\" text-anchor=\"middle\" class=\"small\">{4}"
        "</text>\n",
        x, kBase, kBase + 5, kBase + 15, c);
  }
  out += fmt::format(
      "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">coarse setting of MC+0x190 "
      "(the fine setting places a sample between the ticks)</text>\n",
      kX0 + kW / 2, kBase + 29);
  for (size_t i = 0; i < v.samples.size(); ++i) {
    const PhaseSampleView& s = v.samples[i];
    const SampleState state = StateOf(s.word);
    const double h = kH * std::popcount(s.word) / 32.0;
    const double x = X(s.position) - barW / 2;
    const char* fill = state == SampleState::kOnes ? "#000" : "url(#pat-hatch)";
    out += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
        "fill=\"{}\" stroke=\"#000\" data-sample=\"{}\" data-word=\"0x{:08x}\">"
        "<title>sample {}: setting {} (coarse.fine), {} ps, word 0x{:08x} ({})"
        "</title></rect>\n",
        x, state == SampleState::kZeros ? kBase - 4 : kBase - h, barW,
        state == SampleState::kZeros ? 4.0 : h, state == SampleState::kZeros ? "#fff" : fill, i,
        s.word, i, Setting(s.setting), 2 * s.position, s.word, StateName(state));
  }
  auto Marker = [&](uint32_t pos, double y, const std::string& text, const char* dash,
                    const char* id) {
    const double x = X(pos);
    const bool right = x > 650;
    out += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{1:.0f}\" x2=\"{0:.1f}\" y2=\"{2}\" "
        "stroke=\"#000\" stroke-width=\"1.5\" stroke-dasharray=\"{3}\"/>"
        "<text id=\"{4}\" x=\"{5:.1f}\" y=\"{1:.0f}\" text-anchor=\"{6}\">{7}</text>\n",
        x, y, kBase, dash, id, right ? x - 3 : x + 3, right ? "end" : "start", Html(text));
  };
  if (v.firstMixed) {
    const PhaseSampleView& s = v.samples[*v.firstMixed];
    Marker(
        s.position, 12,
        fmt::format("edge starts: first mixed at {} ({} ps)", Setting(s.setting), 2 * s.position),
        "4 2", "phase-p1");
  }
  if (v.firstZeros) {
    const PhaseSampleView& s = v.samples[*v.firstZeros];
    Marker(
        s.position, 26,
        fmt::format("edge ends: first all-zeros at {} ({} ps)", Setting(s.setting), 2 * s.position),
        "1 2", "phase-p2");
  }
  if (v.midpoint) {
    Marker(v.finalPosition, 40,
           fmt::format("midpoint set: {} ({} ps)", Setting(v.finalSetting), 2 * v.finalPosition),
           "none", "phase-mid");
  }
  out += "</svg>\n<p id=\"phase-result\">";
  if (v.failed) {
    out += fmt::format(
        "<span class=\"bad\">The detection failed</span>: no clean edge from all "
        "ones through mixed words to all zeros; the register was left at {}.",
        Setting(v.finalSetting));
  } else if (v.midpoint) {
    out += fmt::format("Edge from {} to {}; MC+0x190 set to the midpoint {} ({} ps).",
                       Setting(v.samples[*v.firstMixed].setting),
                       Setting(v.samples[*v.firstZeros].setting), Setting(v.finalSetting),
                       2 * v.finalPosition);
  } else {
    out += fmt::format("The samples went straight to all zeros at {}: the register stays there.",
                       Setting(v.finalSetting));
  }
  out +=
      "</p>\n<div class=\"cols\"><table>\n<tr><th>#</th><th>setting</th><th>ps</th>"
      "<th class=\"l\">word</th></tr>\n";
  for (size_t i = 0; i < v.samples.size(); ++i) {
    const PhaseSampleView& s = v.samples[i];
    const SampleState state = StateOf(s.word);
    out += fmt::format(
        "<tr><td>{}</td><td>{}</td><td>{}</td><td class=\"l mono\">{:08x}{}</td>"
        "</tr>\n",
        i, Setting(s.setting), 2 * s.position, s.word,
        state == SampleState::kMixed ? " mixed" : "");
  }
  out += "</table></div>\n</section>\n";
  return out;
}

std::string GroupDelays(const sim::Board& board, const sim::RunResult& run,
                        const DramConfig& config) {
  std::string out = "<section id=\"group-delays\">\n<h2>Clock-crossing group delays</h2>\n";
  if (!Reached(board, 0x30)) {
    return out +
           "<p class=\"note\">The boot did not reach the clock-crossing setup.</p>\n"
           "</section>\n";
  }
  out += StepNote(board, run, 0x30, config, true);
  return out +
         GroupDelayTable(RegisterImageOf(board), config,
                         {config.rankMask[0] != 0, config.rankMask[1] != 0}) +
         "</section>\n";
}

}  // namespace

std::string GroupDelayTable(const RegisterImage& regs, const DramConfig& config,
                            const std::array<bool, 2>& populated) {
  std::string out;
  uint32_t coarseStep = 0, fineStep = 0;
  if (config.memFreq >= 1 && config.memFreq <= 3 && config.fsbFreq <= 3) {
    const uint8_t cls = ClockRatioClassTable[ClockIndex(&config)];
    coarseStep = DelayStepTable[cls].coarseStep;
    fineStep = DelayStepTable[cls].fineStep;
  }
  out +=
      "<p>Twelve delay groups per populated channel, decoded from the registers they are "
      "packed into. &#9679; in window: within 600 ps of the phase reference; &#9650; after: "
      "0 to 600 ps after it.</p>\n<table>\n<tr><th rowspan=\"2\">group</th>";
  std::vector<int> channels;
  for (int ch = 0; ch < kChannels; ++ch) {
    if (populated[ch]) channels.push_back(ch);
  }
  for (int ch : channels) out += fmt::format("<th colspan=\"5\">channel {}</th>", ch);
  out += "</tr>\n<tr>";
  for (size_t i = 0; i < channels.size(); ++i) {
    out += "<th>select</th><th>coarse.fine</th><th>ps</th><th>in window</th><th>after</th>";
  }
  out += "</tr>\n";
  std::vector<std::array<GroupDelayView, 12>> groups;
  for (int ch : channels) groups.push_back(DecodeGroupDelays(regs, ch));
  for (int g = 0; g < 12; ++g) {
    out += fmt::format("<tr><th>{}</th>", g);
    for (size_t i = 0; i < channels.size(); ++i) {
      const GroupDelayView& d = groups[i][g];
      out += fmt::format(
          "<td data-channel=\"{}\" data-group=\"{}\" data-select=\"{}\" "
          "data-coarse=\"{}\" data-fine=\"{}\" data-in-window=\"{}\" "
          "data-after-ref=\"{}\">{}</td><td>{}.{}</td><td>{}</td><td>{}</td>"
          "<td>{}</td>",
          channels[i], g, d.select, d.coarse, d.fine, d.inWindow ? 1 : 0, d.afterRef ? 1 : 0,
          d.select, d.coarse, d.fine, 2 * (d.coarse * coarseStep + d.fine * fineStep),
          d.inWindow ? "&#9679; yes" : "&ndash;", d.afterRef ? "&#9650; yes" : "&ndash;");
    }
    out += "</tr>\n";
  }
  out += "</table>\n";
  return out;
}

std::string BootHtmlReport(const sim::Board& board, const sim::BootRecords& records,
                           const sim::RunResult& run,
                           const std::array<std::string, kSlots>& files) {
  const DramConfig& c = records.config;
  std::string out = HtmlPageStart("meminit boot report");
  out += fmt::format(
      "<h1>meminit boot report</h1>\n<p>One boot of the memory initialisation on "
      "the simulated board: {} accesses, {} progress codes.</p>\n",
      board.accessCount, board.postCodes.size());
  out += Summary(board, records, run);
  out += Slots(board, records, run, files);
  out += Timeline(board, run);
  out += AddressMap(board, run, c);
  out += Timings(board, records);
  out += Commands(board, run, c);
  out += "<h2 id=\"calibration\">Calibration</h2>\n";
  out += ReceiveEnable(board, run, c);
  out += PhaseDetection(board, run, c);
  out += GroupDelays(board, run, c);
  out += ProgressTable(board);
  out += HtmlPageEnd();
  return out;
}

}  // namespace tools
