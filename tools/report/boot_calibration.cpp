// The boot report's calibration: receive-enable per channel and lane, the clock-phase walk
// from the trace, and the clock-crossing group delays (the first and last drawn for
// `meminit inspect` too).
#include "tools/report/boot_sections.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "calibration/calibration.h"
#include "platform/registers.h"
#include "tools/decode/calibration_view.h"
#include "tools/report/boot_html_report.h"
#include "tools/report/html_util.h"

namespace tools {

namespace {

// A value that matches neither of the first two cases, kMixed included, falls out of the switch
// and reads as "mixed".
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

// The dot parts two fields and is no decimal point: coarse 3 with fine 7 is written 3.7 and means
// three coarse steps plus seven fine ones, not 3.7 coarse steps.
std::string Setting(uint8_t setting) {
  return fmt::format("{}.{}", kPhaseCoarse.Get(setting), kPhaseFine.Get(setting));
}

}  // namespace

namespace boot_page {

std::string ReceiveEnable(const sim::Board& board, const sim::RunResult& run,
                          const DramConfig& config) {
  std::string out = "<section id=\"receive-enable\">\n<h2>Receive-enable calibration</h2>\n";
  if (!Reached(board, 0x38)) {
    return out +
           "<p class=\"note\">The boot did not reach receive-enable calibration.</p>\n"
           "</section>\n";
  }
  // The last argument is false because a warm start has its own note below: StepNote would say
  // that the step did not run, while here the common delay is restored.
  out += StepNote(board, run, 0x38, config, false);
  if (config.warmStart) {
    out +=
        "<p class=\"note\">Warm start: the common delay was restored from the kept value, not "
        "searched; the lane fields are those the controller kept.</p>\n";
  }
  out += ReceiveEnableChannels(RegisterImageOf(board), config,
                               {config.rankMask[0] != 0, config.rankMask[1] != 0});
  // The bars and the table stop at lane 7, so a common delay set by the check-byte lane could not
  // be explained from them.
  if (config.eccMode) {
    out +=
        "<p class=\"note\">The check-byte lane (8) was searched too and may have set the common "
        "delay; it has no fine field of its own.</p>\n";
  }
  out += "</section>\n";
  return out;
}

std::string PhaseDetection(const sim::Board& board, const sim::RunResult& run,
                           const DramConfig& config) {
  // The tag stays open until the two data attributes are added, which happens before v.ran is
  // tested, so they are present even when only a note follows.
  std::string out = "<section id=\"phase-detection\"";
  const PhaseWalkView v = DecodePhaseWalk(board.trace, config);
  out += fmt::format(" data-samples=\"{}\" data-final-setting=\"0x{:02x}\">\n", v.samples.size(),
                     v.finalSetting);
  out += "<h2>Clock phase detection</h2>\n";
  if (!v.ran) {
    // The first reason that holds is the one shown, so a warm start at 533 MT/s is reported as a
    // warm start. The last text is left for a boot that none of the other three explains.
    const char* why = !Reached(board, 0x30) ? "The boot did not reach the clock-crossing setup."
                      : config.warmStart    ? "Warm start: the clock-crossing setup did not run."
                      : config.memFreq == kRate533
                          ? "It runs at 667 and 800 MT/s only; this boot ran "
                            "at 533 MT/s."
                          : "No phase-delay walk was recorded.";
    return out + "<p class=\"note\">" + why + "</p>\n</section>\n";
  }
  out += StepNote(board, run, 0x30, config, false);
  // Steps and positions are counted in units of 2 ps, so each is doubled where it is shown: a
  // coarse step of 100 is printed as 200 ps. The geometry below uses the undoubled units.
  out += fmt::format(
      "<p>The clock phase was first aligned ({} clock-phase steps, {} samples). "
      "Then the phase-delay register MC+0x190 walked forward in half coarse steps "
      "(coarse step {} ps, fine step {} ps); each bar is one sample word, as tall "
      "as its number of one bits: solid = all ones, hatched = mixed, an empty box "
      "= all zeros.</p>\n",
      v.clockPhaseSteps, v.alignSamples, 2 * v.coarseStep, 2 * v.fineStep);
  // The axis ends at the largest setting, coarse 15 with fine 7: steps of 100 and 12 give 1500 +
  // 84 = 1584. X and barW divide by this, so the steps must not both be zero.
  const double maxPos = 15.0 * v.coarseStep + 7.0 * v.fineStep;
  constexpr double kX0 = 50, kW = 860, kBase = 170, kH = 130;
  // Position 0 falls on x = 50 and maxPos on x = 910. With steps of 100 and 12, position 800 lands
  // at 50 + 860 * 800 / 1584, about 484.3.
  auto X = [&](uint32_t pos) { return kX0 + kW * pos / maxPos; };
  // Samples lie half a coarse step apart and a bar takes 70% of that spacing, so neighbours do not
  // touch: with the same steps the spacing is 27.1 and the bar 19.0 wide.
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
    // The height follows the count of set bits: 32 ones give 130, 16 give 65, a single one about
    // 4.1. SVG's y grows downwards, so a bar starts at kBase - h to end on the base line.
    const double h = kH * std::popcount(s.word) / 32.0;
    const double x = X(s.position) - barW / 2;
    const char* fill = state == SampleState::kOnes ? "#000" : "url(#pat-hatch)";
    // An all-zeros word would have a bar of no height, so it is drawn as a box 4 units high. That
    // is nearly the height of a one-bit word, and the white fill in place of the hatch tells them
    // apart.
    out += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
        "fill=\"{}\" stroke=\"#000\" data-sample=\"{}\" data-word=\"0x{:08x}\">"
        "<title>sample {}: setting {} (coarse.fine), {} ps, word 0x{:08x} ({})"
        "</title></rect>\n",
        x, state == SampleState::kZeros ? kBase - 4 : kBase - h, barW,
        state == SampleState::kZeros ? 4.0 : h, state == SampleState::kZeros ? "#fff" : fill, i,
        s.word, i, Setting(s.setting), 2 * s.position, s.word, StateName(state));
  }
  // y is both the top of the line and the baseline of its label; the callers pass 12, 26 and 40 so
  // that the labels of markers close together stack instead of overlapping. Past x = 650 the label
  // runs to the left of its line, to keep a long one inside the 960-wide drawing.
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
  // The index is tested for presence, not for its value, so an edge that starts at sample 0 is
  // still marked.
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
  // The midpoint branch reads firstMixed and firstZeros without testing them, so DecodePhaseWalk
  // must set both whenever it sets midpoint without failed.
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
  // PhaseDetection shares code 0x30 but draws from this boot's trace. This section reads
  // registers, which still hold delays after a warm start, so it asks StepNote to say where they
  // came from.
  out += StepNote(board, run, 0x30, config, true);
  return out +
         GroupDelayTable(RegisterImageOf(board), config,
                         {config.rankMask[0] != 0, config.rankMask[1] != 0}) +
         "</section>\n";
}

}  // namespace boot_page

// The drawing and the table of a channel come from one decode, so they cannot disagree. With no
// channel selected, only the opening paragraph is returned.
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
    // With a fine step of 20 ps the full width stands for 280 ps, and a lane 140 ps beyond the
    // common setting gets a bar of 560 * 140 / 280 = 280 units. The step must not be zero.
    const double full = 14.0 * v.stepPs;
    out +=
        "<svg viewBox=\"0 0 960 200\" width=\"960\" height=\"200\" role=\"img\" "
        "aria-label=\"lane offsets\">\n";
    // The step size cancels out against full, so the grid lines stand 80 units apart for any step
    // (70, 150, 230 and so on) and only their labels change.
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
      // A lane with no offset would have a bar of no width; the minimum of 1 keeps a sliver
      // visible, and the label below starts from the same clamped width.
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

std::string GroupDelayTable(const RegisterImage& regs, const DramConfig& config,
                            const std::array<bool, 2>& populated) {
  std::string out;
  uint32_t coarseStep = 0, fineStep = 0;
  // Keeps the table lookups to the rates and bus speeds named here. Outside them both steps stay
  // 0: select and coarse.fine are still decoded and shown, while each ps cell reads 0.
  if (config.memFreq >= kRate533 && config.memFreq <= kRate800 && config.fsbFreq <= kBus1333) {
    const uint8_t cls = ClockRatioClassTable[ClockIndex(&config)];
    coarseStep = DelayStepTable[cls].coarseStep;
    fineStep = DelayStepTable[cls].fineStep;
  }
  out +=
      "<p>Twelve delay groups per populated channel, decoded from the registers they are "
      "packed into. &#9679; in window: within 600 ps of the phase reference; &#9650; after: "
      "0 to 600 ps after it.</p>\n<table>\n<tr><th rowspan=\"2\">group</th>";
  // The header rows and the body both follow this list, and groups is filled in its order, so
  // groups[i] belongs to channels[i] and not to channel i. With only channel 1 populated,
  // groups[0] holds channel 1.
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
      // The steps are again in units of 2 ps: coarse 3 and fine 2 with steps of 100 and 12 give 2
      // * (300 + 24) = 648 ps.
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

}  // namespace tools
