/*
 * Draws one HTML page from registers already decoded into an InspectView. A list of section ids,
 * each with a filled flag and a reason, is made first; it is printed for the reader and also
 * decides which figures are drawn, so the list and the page agree. The summary and the list come
 * on every page, the comparison when one is passed, and the address map, timings and calibration
 * when their flags are set. The helpers return complete pieces of markup, which the last function
 * joins between the page's start and end.
 */
#include "tools/report/inspect_html_report.h"

#include <fmt/format.h>

#include "tools/base/hex_text.h"
#include "tools/decode/calibration_view.h"
#include "tools/decode/spd_decode.h"
#include "tools/report/boot_html_report.h"
#include "tools/report/html_util.h"
#include "tools/report/page_frame.h"

namespace tools {

namespace {

// One boot report section and whether the dumps can fill it. The id serves both as the
// data-section value and as the key the report looks up before drawing.
struct SectionFill {
  const char* id;
  const char* name;
  bool filled;
  std::string why;  // when not filled
};

// Decides every section's flag in one place. The order here is the order of the printed list. A
// reason is supplied even for a filled section, where the printed list leaves it out.
std::vector<SectionFill> Fills(const InspectView& v) {
  const RegisterConfig& rc = v.rc;
  // One timed channel is enough. Both calibration sections take this flag, so they are filled or
  // left out together.
  const bool calibrated = rc.channelTimed[0] || rc.channelTimed[1];
  const char* trace = "needs the access trace of a boot, which registers do not keep";
  return {
      {"summary", "summary", true, ""},
      {"address-map", "address map", v.mapKnown,
       "needs the host bridge's and the controller's registers (--hb and --mc)"},
      {"timings", "DRAM timings", rc.stages.timings && rc.rateKnown,
       !v.regs.hasMc ? "needs the controller window (--mc)"
                     : "the timing registers hold no programmed timings at a known data rate"},
      {"receive-enable", "receive-enable calibration", calibrated,
       !v.regs.hasMc ? "needs the controller window (--mc)"
                     : "no channel's timings are programmed"},
      {"group-delays", "clock-crossing group delays", calibrated,
       !v.regs.hasMc ? "needs the controller window (--mc)"
                     : "no channel's timings are programmed"},
      {"timeline", "progress", false, trace},
      {"dram-commands", "DRAM power-up sequence", false, trace},
      {"phase-detection", "clock phase detection walk", false, trace},
  };
}

// Tells "not programmed" from "programmed but not recognised": the stages flags answer the first,
// rateKnown and busKnown the second. Rows whose registers were not dumped are left out or say so,
// since a zero would look like a reading.
std::string Summary(const InspectView& v) {
  const RegisterConfig& rc = v.rc;
  const DramConfig& c = rc.config;
  // Both are needed before memFreq is turned into a rate for the attribute. With a programmed but
  // unknown select the attribute is 0, while the row below shows the raw select.
  const bool rate = rc.stages.rate && rc.rateKnown;
  // The CAS latency depends on the timings stage, not on the rate, so data-cl can hold a value
  // while data-rate is 0. A stored 1 gives CL4.
  std::string out = fmt::format(
      "<section id=\"summary\" data-rate=\"{}\" data-cl=\"{}\" data-total-mb=\"{}\">\n"
      "<h2>Summary</h2>\n<table>\n",
      rate ? DataRateMts(c.memFreq) : 0, rc.stages.timings ? c.casLatency + 3 : 0,
      v.mapKnown ? v.map.totalMb : 0);
  // Nothing is escaped here because some values carry their own markup, such as the spans around
  // unknown rates.
  auto row = [&](const std::string& name, const std::string& value) {
    out += "<tr><th class=\"l\">" + name + "</th><td class=\"l\">" + value + "</td></tr>\n";
  };
  // An empty source means that dump was not given; other text is escaped, as the row takes it raw.
  auto source = [](const std::string& s) { return s.empty() ? "not given" : Html(s); };
  row("host bridge", source(v.sources.hb));
  row("controller window", source(v.sources.mc));
  row("device 31 function 0", source(v.sources.d31f0));
  row("CMOS", source(v.sources.cmos));
  if (!rc.stages.rate) {
    row("data rate", "not programmed");
  } else {
    // Rate and bus are judged apart, so a known rate can stand beside an unknown strap.
    row("data rate",
        fmt::format(
            "{} on a {} bus",
            rc.rateKnown ? fmt::format("{} MT/s", DataRateMts(c.memFreq))
                         : fmt::format("<span class=\"bad\">unknown (select {})</span>", c.memFreq),
            rc.busKnown ? fmt::format("{} MT/s", BusRateMts(c.fsbFreq))
                        : fmt::format("<span class=\"bad\">unknown (strap {})</span>", c.fsbFreq)));
  }
  row("CAS latency", rc.stages.timings ? fmt::format("CL{}", c.casLatency + 3) : "not programmed");
  // The stage comes first, since a zero mask means an empty channel only once the rank map is
  // programmed. The mask is printed raw: 0x3 is ranks 0 and 1.
  for (int ch = 0; ch < kChannels; ++ch) {
    row(fmt::format("channel {}", ch),
        !rc.stages.ranks ? std::string("rank map not programmed")
        : c.rankMask[ch] ? fmt::format("{} MiB; ranks 0x{:x}; population code {}", c.channelMb[ch],
                                       c.rankMask[ch], c.population[ch])
                         : std::string("empty"));
  }
  // Without a known map the row is dropped; its zeros would otherwise claim that no memory is
  // programmed.
  if (v.mapKnown) {
    row("memory",
        v.map.totalMb == 0 && v.map.topOfLowMb == 0
            ? "none programmed (the host bridge holds no memory)"
            : fmt::format("{} MiB of DRAM, {} MiB below 4 GiB", v.map.totalMb, v.map.topOfLowMb));
  }
  if (v.regs.hasMc) {
    row("kept state",
        fmt::format("warm start {}reported; channels marked 0x{:x}; kept receive-enable {}, {}; "
                    "warm-start reset {}requested",
                    v.kept.warmStartReported ? "" : "not ", v.kept.channelMarks,
                    v.kept.keptReceiveEnable[0], v.kept.keptReceiveEnable[1],
                    v.kept.warmResetRequested ? "" : "not "));
  }
  // Whether the flag could be read is held apart from its value, so an unread flag gives no row
  // instead of "not in progress".
  if (v.kept.inProgressKnown) {
    row("initialisation", v.kept.inProgress ? "<span class=\"bad\">in progress (interrupted)</span>"
                                            : "not in progress");
  }
  // The bytes are shown whether or not they match, so a differing image can be compared by eye.
  if (rc.imageGiven) {
    const std::string hex = HexBytes(rc.imageBytes.data(), rc.imageBytes.size());
    row("saved image", fmt::format("<code>{}</code>: {}", hex,
                                   rc.imageMatches ? "the configuration the controller holds"
                                                   : "not the configuration the controller holds"));
  }
  out += "</table>\n";
  if (!v.notes.empty()) {
    out += "<ul id=\"notes\">\n";
    for (const std::string& n : v.notes) out += "<li class=\"bad\">" + Html(n) + "</li>\n";
    out += "</ul>\n";
  }
  return out + "</section>\n";
}

std::string Sections(const std::vector<SectionFill>& fills) {
  std::string out =
      "<section id=\"sections\">\n<h2>What the dumps fill</h2>\n<p>The sections of a boot report "
      "that registers alone can draw, drawn by the same code as for a simulated boot:</p>\n<ul>\n";
  for (const SectionFill& f : fills) {
    out += fmt::format("<li data-section=\"{}\" data-filled=\"{}\">{}: {}</li>\n", f.id,
                       f.filled ? 1 : 0, f.name,
                       f.filled ? std::string("drawn below") : "not drawn: " + Html(f.why));
  }
  return out + "</ul>\n</section>\n";
}

// The heading takes the first line of the comparison's summary; with no newline, find gives npos
// and substr keeps the whole text.
std::string ComparisonSection(const Comparison& c) {
  std::string out = fmt::format(
      "<section id=\"comparison\" data-agree=\"{}\">\n<h2>Compared with meminit</h2>\n<p>{}</p>\n",
      c.Agree() ? 1 : 0, Html(ComparisonSummary(c).substr(0, ComparisonSummary(c).find('\n'))));
  // Comes before the early return below, so register changes are listed even when no field
  // differs.
  if (!c.registers.changes.empty()) {
    out += "<ul class=\"registers\">\n";
    for (const RegisterChange& r : c.registers.changes) {
      out += fmt::format("<li data-register=\"{}\" data-kind=\"{}\">{}</li>\n", Html(r.notation),
                         r.decided ? "decided" : "measured_or_status", Html(RegisterChangeLine(r)));
    }
    out += "</ul>\n";
  }
  if (c.differences.empty()) return out + "</section>\n";
  out +=
      "<table>\n<tr><th class=\"l\">field</th><th>board</th><th>meminit</th><th class=\"l\">"
      "meaning</th></tr>\n";
  for (const FieldDifference& d : c.differences) {
    // Numbered arguments let one escaped value serve as both attribute and cell text.
    out += fmt::format(
        "<tr data-field=\"{0}\" data-real=\"{1}\" data-meminit=\"{2}\"><th class=\"l\">{0}</th>"
        "<td class=\"bad\">{1}</td><td>{2}</td><td class=\"l\">{3}</td></tr>\n",
        Html(d.field), Html(d.real), Html(d.meminit), Html(d.meaning));
  }
  return out + "</table>\n</section>\n";
}

}  // namespace

// The flags are computed once, before any output, and the order of the blocks below is the order
// on the page.
std::string InspectHtmlReport(const InspectView& v,
                              const std::array<std::optional<std::vector<uint8_t>>, 4>& spd,
                              const std::optional<Comparison>& comparison) {
  const std::vector<SectionFill> fills = Fills(v);
  // Compares as std::string, because comparing two char pointers would compare addresses. An id
  // that is not in the list counts as unfilled, so ids here and in Fills must stay spelled alike.
  auto filled = [&](const char* id) {
    for (const SectionFill& f : fills) {
      if (std::string(f.id) == id) return f.filled;
    }
    return false;
  };
  std::string out = HtmlPageStart("meminit register report");
  out +=
      "<h1>meminit register report</h1>\n<p>What a board's firmware left in its registers, read "
      "from dumps and decoded as a simulated boot's registers are.</p>\n";
  out += Summary(v);
  out += Sections(fills);
  if (comparison) out += ComparisonSection(*comparison);
  if (filled("address-map")) {
    out += "<section id=\"address-map\">\n<h2>Address map</h2>\n" + AddressMapFigure(v.map) +
           "</section>\n";
  }
  if (filled("timings")) {
    out += "<section id=\"timings\">\n<h2>DRAM timings</h2>\n" +
           TimingTable(v.rc.config, spd,
                       "No SPD dumps were given (--slot), so no module minimum is shown.") +
           "</section>\n";
  }
  // One test covers both calibration sections because they share a flag in Fills; if their
  // conditions ever part, the group delays need a test of their own.
  if (filled("receive-enable")) {
    out += "<h2 id=\"calibration\">Calibration</h2>\n";
    out += "<section id=\"receive-enable\">\n<h2>Receive-enable calibration</h2>\n" +
           ReceiveEnableChannels(v.regs, v.rc.config, CalibratedChannels(v)) + "</section>\n";
    out += "<section id=\"group-delays\">\n<h2>Clock-crossing group delays</h2>\n" +
           GroupDelayTable(v.regs, v.rc.config, CalibratedChannels(v)) + "</section>\n";
  }
  out += HtmlPageEnd();
  return out;
}

}  // namespace tools
