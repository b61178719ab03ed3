// The boot report's address map to scale, with the channels' ranks and the interleave split
// (drawn for `meminit inspect` too).
#include "tools/report/boot_sections.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "tools/decode/stop_cause.h"
#include "tools/report/boot_html_report.h"

namespace tools {

namespace {

constexpr uint32_t k4GiBMb = 4096;

// Starts and sizes are in MiB. The order of the list is both the painting order, later regions
// over earlier ones, and the order of the label rows.
struct Region {
  const char* id;    // data-region
  const char* name;  // label
  uint64_t startMb, sizeMb;
  const char* fill;
};

std::string MiB(uint64_t mb) {
  return fmt::format("{} MiB", mb);
}

}  // namespace

namespace boot_page {

std::string AddressMap(const sim::Board& board, const sim::RunResult& run,
                       const DramConfig& config) {
  const AddressMapView v = DecodeAddressMap(board);
  std::string out = "<section id=\"address-map\">\n<h2>Address map</h2>\n";
  // With neither low memory nor a total there is nothing to scale, so the section is closed here
  // with a note in place of the figure.
  if (v.topOfLowMb == 0 && v.totalMb == 0) {
    return out +
           "<p class=\"note\">The host bridge holds no memory: the address map was not "
           "programmed.</p>\n</section>\n";
  }
  out += StepNote(board, run, 0x41, config, false);
  // Three outcomes: step 0x41 not reached, reached but stopped before the final map, or final. The
  // first two draw the same figure under a warning, the last draws it without one.
  if (!Reached(board, 0x41)) {
    out +=
        "<p class=\"note\" id=\"map-provisional\">The boot did not reach the address-map step: "
        "this is the provisional map of the calibration steps.</p>\n";
  } else if (!AddressMapFinal(board)) {
    out +=
        "<p class=\"note bad\" id=\"map-provisional\">Provisional map: the boot stopped in the "
        "address-map step before placing the final map; this is the map of the calibration "
        "steps.</p>\n";
  }
  return out + AddressMapFigure(v) + "</section>\n";
}

}  // namespace boot_page

// Returns the two drawings and their notes without a surrounding section. The `url(#pat-...)`
// fills refer to patterns this function does not emit, so the page that embeds the result has to
// define them.
std::string AddressMapFigure(const AddressMapView& v) {
  std::string out;
  std::vector<Region> regions;
  // The reserve addresses are in bytes and the regions in MiB: 0x7f800000 >> 20 is 2040.
  const uint64_t lowerStart = v.lowerReserveAddress >> 20, upperStart = v.upperReserveAddress >> 20;
  // Low memory goes first because the reserved areas lie inside it and have to be painted over it.
  regions.push_back({"low", "low memory", 0, v.topOfLowMb, "#ddd"});
  if (v.lowerReserveMb) {
    regions.push_back(
        {"lower-reserve", "lower reserved", lowerStart, v.lowerReserveMb, "url(#pat-hatch)"});
  }
  if (v.upperReserveMb) {
    regions.push_back(
        {"upper-reserve", "upper reserved", upperStart, v.upperReserveMb, "url(#pat-cross)"});
  }
  // The window fills the gap up to 4 GiB: low memory ending at 3072 leaves 1024 MiB. Low memory
  // that reaches 4096 leaves no window.
  if (v.topOfLowMb < k4GiBMb) {
    regions.push_back({"window", "device window (no DRAM)", v.topOfLowMb, k4GiBMb - v.topOfLowMb,
                       "url(#pat-dots)"});
  }
  // Ordinary high memory ends where the remapped part begins. Without a remap the end is raised to
  // at least 4096, so a reachable top of 3072 gives an empty range, which is skipped, and the
  // unsigned subtraction below cannot wrap.
  const uint64_t highEnd =
      v.remapped ? v.remapBaseMb : std::max<uint64_t>(v.reachableTopMb, k4GiBMb);
  if (highEnd > k4GiBMb) {
    regions.push_back({"high", "DRAM above 4 GiB", k4GiBMb, highEnd - k4GiBMb, "#999"});
  }
  if (v.remapped) {
    regions.push_back({"remap", "remapped from under the window", v.remapBaseMb, v.remapSizeMb,
                       "url(#pat-dense)"});
  }
  // The scale covers at least 4 GiB and stretches to the farthest region: a remap of 1024 MiB at
  // 5120 makes it 6144.
  uint64_t scaleMb = k4GiBMb;
  for (const Region& r : regions) scaleMb = std::max(scaleMb, r.startMb + r.sizeMb);
  constexpr double kX0 = 30, kW = 880;
  // Maps MiB to x from 30 to 910; at a scale of 4096, 2048 falls on 470.
  auto X = [&](uint64_t mb) {
    return kX0 + kW * static_cast<double>(mb) / static_cast<double>(scaleMb);
  };
  // Each region adds a label row of 16 pixels: three regions give 144, and the last label's
  // baseline, at 124, stays inside.
  const int height = 96 + 16 * static_cast<int>(regions.size());
  out += "<p>The physical address space to scale, from 0 to " + MiB(scaleMb) +
         ". Regions too narrow to see are drawn at least 2 pixels wide.</p>\n";
  out += fmt::format(
      "<svg viewBox=\"0 0 960 {0}\" width=\"960\" height=\"{0}\" role=\"img\" "
      "aria-label=\"physical address map\">\n",
      height);
  // Ticks every GiB.
  const uint64_t tick = scaleMb > 8192 ? 2048 : 1024;
  // Past 8 GiB the step is doubled to keep the labels apart: a scale of 12288 gets seven ticks, 0
  // to 12288 by 2048.
  for (uint64_t mb = 0; mb <= scaleMb; mb += tick) {
    out += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"22\" x2=\"{0:.1f}\" y2=\"30\" stroke=\"#000\"/>"
        "<text x=\"{0:.1f}\" y=\"18\" text-anchor=\"middle\" class=\"small\">{1}"
        "</text>\n",
        X(mb), MiB(mb));
  }
  for (const Region& r : regions) {
    // At a scale of 4096 a region of 1 MiB would be about 0.2 pixels wide, hence the minimum of 2.
    const double x = X(r.startMb), w = std::max(X(r.startMb + r.sizeMb) - x, 2.0);
    out += fmt::format(
        "<rect x=\"{:.2f}\" y=\"30\" width=\"{:.2f}\" height=\"40\" fill=\"{}\" "
        "stroke=\"#000\"><title>{}: {} MiB from {} MiB</title></rect>\n",
        x, w, r.fill, r.name, r.sizeMb, r.startMb);
  }
  // Labels under the bar, one line each, with a leader to the region.
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    // Applies the same 2-pixel minimum as the rectangle, so the leader starts at the middle of
    // what is drawn.
    const double mid = (X(r.startMb) + std::max(X(r.startMb + r.sizeMb), X(r.startMb) + 2)) / 2;
    const double y = 92 + 16 * static_cast<double>(i);
    // Labels right of x = 600 are anchored at their end and run leftwards, which keeps long ones
    // from leaving the 960-pixel drawing.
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
  // Widened before the shift: 4096 << 20 is 0x100000000, which 32 bits cannot hold.
  out += fmt::format("<li>{} MiB of DRAM in all; low memory ends at <code>{}</code>", v.totalMb,
                     fmt::format("0x{:08x}", uint64_t{v.topOfLowMb} << 20));
  if (v.remapped) {
    // The limit names the start of the last 64 MiB, so 64 is added to get the end: base 4096 and
    // limit 5056 print as 0x100000000 to 0x13fffffff.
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
  // The rank lanes and the split bar share this scale, so it covers the longer of them; the 1
  // keeps RX from dividing by zero when there is no memory.
  rankScale = std::max<uint32_t>({rankScale, v.interleavedMb + v.singleChannelMb, 1});
  auto RX = [&](uint64_t mb) { return 90 + 810.0 * static_cast<double>(mb) / rankScale; };
  out +=
      "<svg viewBox=\"0 0 960 124\" width=\"960\" height=\"124\" role=\"img\" "
      "aria-label=\"channels and ranks\">\n";
  const char* rankFill[4] = {"#ddd", "url(#pat-dots)", "#fff", "url(#pat-cross)"};
  // The lanes start at y = 8 and 42 and are 26 high; the split bar's fixed place at 80 leaves room
  // for two of them.
  for (int ch = 0; ch < kChannels; ++ch) {
    const double y = 8 + 34 * ch;
    out += fmt::format("<text x=\"4\" y=\"{:.0f}\">channel {}</text>\n", y + 18, ch);
    out += fmt::format(
        "<rect x=\"90\" y=\"{:.0f}\" width=\"810\" height=\"26\" fill=\"none\" "
        "stroke=\"#999\" stroke-dasharray=\"3 3\"/>\n",
        y);
    for (int q = 0; q < 4; ++q) {
      // The ranks lie in one flat array, four to a channel and two to a slot: channel 1, q = 2 is
      // rank 6 in slot 3.
      const RankView& r = v.ranks[4 * ch + q];
      if (!r.present || r.sizeMb == 0) continue;
      // The boundary is the rank's upper end, so a rank of 1024 with boundary 2048 starts at 1024.
      // A boundary below the size starts at 0 instead of wrapping.
      const uint32_t start = r.boundaryMb >= r.sizeMb ? r.boundaryMb - r.sizeMb : 0;
      const double x = RX(start), w = RX(start + r.sizeMb) - x;
      out += fmt::format(
          "<rect x=\"{:.1f}\" y=\"{:.0f}\" width=\"{:.1f}\" height=\"26\" "
          "fill=\"{}\" stroke=\"#000\"/>\n",
          x, y, w, rankFill[q]);
      // The white stroke is painted beneath the letters, so the text stays legible on the
      // patterned fills.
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
  // The single-channel part starts where the interleaved part ends; a part of size zero gets no
  // rectangle.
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
  // Written after both rectangles because SVG paints in document order; it appears even when both
  // sizes are zero.
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"{:.0f}\" style=\"paint-order:stroke\" stroke=\"#fff\" "
      "stroke-width=\"3\" data-interleaved-mb=\"{}\" data-single-channel-mb=\"{}\">"
      "{} interleaved over both channels, {} on one channel (mode 0x{:02x})</text>\n",
      xi + 6, y + 17, v.interleavedMb, v.singleChannelMb, MiB(v.interleavedMb),
      MiB(v.singleChannelMb), v.channelMode);
  out += "</svg>\n";
  return out;
}

}  // namespace tools
