/*
 * Decodes a set of dumped registers into one view and renders that view as JSON or as text.
 * BuildInspectView runs first: it derives the configuration, then the address map and the state
 * kept across resets as far as the dumped spaces allow, and gathers notes on what does not fit.
 * InspectJson and InspectSummary then work from the view alone, but decode calibration from the
 * register image inside it, so the image has to stay with the view. Spaces that were not dumped
 * leave defaults behind, which the renderers tell from real readings by the flags beside them.
 */
#include "tools/decode/inspect_view.h"

#include <fmt/format.h>

#include "platform/registers.h"
#include "tools/base/hex_text.h"
#include "tools/decode/calibration_view.h"
#include "tools/decode/catalogue_lookup.h"
#include "tools/decode/chosen_view.h"

namespace tools {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint32_t k4GiBMb = 4096;

// What the controller and device 31 keep across a reset.
constexpr NamedField kWarmStart = Named(RegSpace::kMc, "warm start");
constexpr NamedField kChannelMarks = Named(RegSpace::kMc, "channels brought up");
constexpr NamedField kKeptReceiveEnable[2] = {
    Named(RegSpace::kMc, "channel 0 kept receive enable", "receive enable"),
    Named(RegSpace::kMc, "channel 1 kept receive enable", "receive enable")};
constexpr NamedField kWarmResetPendingField = Named(RegSpace::kMc, "warm-start reset pending");
constexpr NamedField kInProgress = Named(RegSpace::kD31F0, "in progress");
// The host bridge's map, for the notes.
using map_fields::kDramTotal;
using map_fields::kLowerReserveBase;
using map_fields::kTopOfLow;
using map_fields::kUpperReserveBase;

// What does not fit together in the host bridge's map: such a map is still shown as decoded.
void MapNotes(const AddressMapView& m, const DramConfig& c, const RegisterConfig& rc,
              std::vector<std::string>& notes) {
  // Widened before the shift: 4096 MiB shifted by 20 is 2^32, which 32 bits would turn into 0.
  const uint64_t top = uint64_t{m.topOfLowMb} << 20;
  if (m.topOfLowMb > k4GiBMb) {
    notes.push_back(fmt::format("top of low memory {} MiB ({}) lies above 4 GiB", m.topOfLowMb,
                                Notation(kTopOfLow)));
  }
  // The expected order is lower reserve, upper reserve, top of low memory. Equal addresses pass,
  // so a reserve of no size gives no note.
  if (m.upperReserveAddress > top || m.lowerReserveAddress > m.upperReserveAddress) {
    notes.push_back(
        fmt::format("the reserved regions ({} 0x{:08x}, {} 0x{:08x}) do not "
                    "lie below the top of low memory 0x{:08x} in order",
                    Notation(kUpperReserveBase), m.upperReserveAddress, Notation(kLowerReserveBase),
                    m.lowerReserveAddress, top));
  }
  if (m.topOfLowMb != 0 && m.upperReserveMb + m.lowerReserveMb > m.topOfLowMb) {
    notes.push_back("the low memory is smaller than the reserves");
  }
  // Up to 64 MiB above the top is tolerated. With a top of 3584 MiB and no remapping, a total of
  // 3648 MiB gives no note, while 4096 MiB gives one naming 512 MiB.
  if (!m.remapped && m.totalMb > m.topOfLowMb + 64 && m.topOfLowMb != 0) {
    notes.push_back(
        fmt::format("{} MiB of DRAM lie above the top of low memory but nothing is "
                    "remapped",
                    m.totalMb - m.topOfLowMb));
  }
  // The two totals are compared only once the channel stage is decoded, and a host bridge total of
  // 0 is left out.
  if (rc.stages.channels) {
    const uint32_t ranksMb = uint32_t{c.channelMb[0]} + c.channelMb[1];
    if (m.totalMb != 0 && ranksMb != m.totalMb) {
      notes.push_back(
          fmt::format("the host bridge holds {} MiB of DRAM ({}), the rank map "
                      "{} MiB",
                      m.totalMb, Notation(kDramTotal), ranksMb));
    }
  }
}

// Builds the first line of the summary, one entry per register space, with "not given" in place of
// an empty source name.
std::string Sources(const InspectView& v) {
  std::string out = "registers:";
  auto add = [&](const char* what, const std::string& from, const std::string& extra) {
    out += fmt::format(" {} {}{};", what, from.empty() ? "not given" : from, extra);
  };
  add("host bridge", v.sources.hb,
      v.sources.hb.empty() ? "" : fmt::format(" ({} bytes)", v.regs.hbBytes));
  add("controller window", v.sources.mc, "");
  add("device 31 function 0", v.sources.d31f0, "");
  add("CMOS", v.sources.cmos, "");
  // Each entry ends in a semicolon; the last one is overwritten to end the line.
  out.back() = '\n';
  return out;
}

}  // namespace

InspectView BuildInspectView(const RegisterImage& regs, const InspectSources& sources) {
  InspectView v;
  v.sources = sources;
  v.regs = regs;
  v.rc = ConfigFromRegisters(regs);
  // Copied before MapNotes runs, because that function appends to the list.
  v.notes = v.rc.notes;
  // Without both spaces the map is not decoded, so readers of v.map must test mapKnown first.
  v.mapKnown = regs.hbBytes != 0 && regs.hasMc;
  if (v.mapKnown) {
    v.map = DecodeAddressMap(regs);
    MapNotes(v.map, v.rc.config, v.rc, v.notes);
  }
  // When the controller window is missing these fields keep false and 0, which then mean unknown;
  // the renderers test hasMc before showing them.
  if (regs.hasMc) {
    v.kept.warmStartReported = Read(regs, kWarmStart) != 0;
    v.kept.channelMarks = static_cast<uint8_t>(Read(regs, kChannelMarks));
    v.kept.keptReceiveEnable = {static_cast<uint8_t>(Read(regs, kKeptReceiveEnable[0])),
                                static_cast<uint8_t>(Read(regs, kKeptReceiveEnable[1]))};
    v.kept.warmResetRequested = Read(regs, kWarmResetPendingField) != 0;
  }
  // Device 31 can be dumped without the controller, so its mark carries a flag of its own.
  if (regs.d31f0Bytes != 0) {
    v.kept.inProgressKnown = true;
    v.kept.inProgress = Read(regs, kInProgress) != 0;
  }
  return v;
}

std::array<bool, 2> CalibratedChannels(const InspectView& v) {
  return v.rc.channelTimed;
}

Json InspectJson(const InspectView& v) {
  Json j;
  auto source = [](const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); };
  // Each inner pair starts with a string, which makes the JSON library build an object here
  // instead of an array of arrays.
  j["inputs"] = {{"hb", source(v.sources.hb)},
                 {"mc", source(v.sources.mc)},
                 {"d31f0", source(v.sources.d31f0)},
                 {"cmos", source(v.sources.cmos)}};
  // What the dumps given do not show is null.
  j["chosen"] = RegisterChosenJson(v.rc);
  j["address_map"] = v.mapKnown ? AddressMapJson(v.map) : Json(nullptr);
  j["calibration"] =
      v.regs.hasMc ? CalibrationJson(v.regs, v.rc.config, CalibratedChannels(v)) : Json(nullptr);
  Json kept;
  // The keys are created as null up front, so they are present, and in the same order, whichever
  // dumps were given.
  kept["warm_start_reported"] = nullptr;
  kept["channel_marks"] = nullptr;
  kept["kept_receive_enable"] = nullptr;
  kept["warm_reset_requested"] = nullptr;
  if (v.regs.hasMc) {
    kept["warm_start_reported"] = v.kept.warmStartReported;
    kept["channel_marks"] = v.kept.channelMarks;
    // Two plain numbers in braces become a JSON array, channel 0 first.
    kept["kept_receive_enable"] = {v.kept.keptReceiveEnable[0], v.kept.keptReceiveEnable[1]};
    kept["warm_reset_requested"] = v.kept.warmResetRequested;
  }
  kept["in_progress"] = v.kept.inProgressKnown ? Json(v.kept.inProgress) : Json(nullptr);
  // The saved image has its own condition and is reported even when the controller window is
  // absent.
  if (v.rc.imageGiven) {
    const std::string hex = HexBytes(v.rc.imageBytes.data(), v.rc.imageBytes.size());
    kept["cmos_image"] = hex;
    kept["cmos_image_matches"] = v.rc.imageMatches;
  } else {
    kept["cmos_image"] = nullptr;
    kept["cmos_image_matches"] = nullptr;
  }
  j["kept"] = kept;
  j["notes"] = v.notes;
  return j;
}

std::string InspectSummary(const InspectView& v) {
  const RegisterConfig& rc = v.rc;
  const DramConfig& c = rc.config;
  std::string out = Sources(v);
  std::string chosen = ChosenSummary(c, rc.stages);
  // With a decoded rate, the first line of ChosenSummary is cut off and written anew below. Should
  // the text hold no newline, npos + 1 wraps to 0 and the whole text is kept.
  if (rc.stages.rate) {
    // The rate line again, with what the tables do not hold shown as such.
    chosen = chosen.substr(chosen.find('\n') + 1);
    // The configuration stores the CAS latency less 3, so a stored 2 prints as CL5. An unknown
    // rate or bus prints the raw select or strap value.
    out += fmt::format("data rate: {} on a {} bus, CL{}\n",
                       rc.rateKnown ? fmt::format("{} MT/s", DataRateMts(c.memFreq))
                                    : fmt::format("unknown (select {})", c.memFreq),
                       rc.busKnown ? fmt::format("{} MT/s", BusRateMts(c.fsbFreq))
                                   : fmt::format("unknown (strap {})", c.fsbFreq),
                       c.casLatency + 3);
  } else if (!v.regs.hasMc) {
    chosen = "configuration: no controller window given\n";
  }
  out += chosen;
  // Nanoseconds depend on the clock period, so this line is left out when the data rate is
  // unknown.
  if (rc.stages.timings && rc.rateKnown) {
    out += "timings (ns):";
    for (const ChosenTiming& t : ChosenTimings(c)) out += fmt::format(" {} {}", t.name, t.ns);
    out += "\n";
  }
  if (v.mapKnown) {
    out += AddressMapSummary(v.map);
  } else {
    out += "address map: needs the host bridge and the controller window\n";
  }
  if (v.regs.hasMc) {
    const std::array<bool, 2> channels = CalibratedChannels(v);
    for (int ch = 0; ch < kChannels; ++ch) {
      // A channel without programmed timing registers has no calibration settings to decode.
      if (!channels[ch]) continue;
      const ReceiveEnableView re = DecodeReceiveEnable(v.regs, c, ch);
      out += fmt::format("receive-enable channel {}: {} clocks + {} quarters = {} ps; lanes", ch,
                         re.coarse, re.quarter, re.commonPs);
      for (const LaneDelayView& lane : re.lanes) out += fmt::format(" +{}", lane.offsetPs);
      out += " ps\n";
      out += fmt::format("group delays channel {} (select.coarse.fine):", ch);
      for (const GroupDelayView& g : DecodeGroupDelays(v.regs, ch)) {
        out += fmt::format(" {}.{}.{}", g.select, g.coarse, g.fine);
      }
      out += "\n";
    }
    // Left without a newline, since the in-progress mark may still be added to the same line.
    out += fmt::format(
        "kept: warm start {}reported; channels marked 0x{:x}; kept receive-enable {}, {}; "
        "warm-start reset {}requested",
        v.kept.warmStartReported ? "" : "not ", v.kept.channelMarks, v.kept.keptReceiveEnable[0],
        v.kept.keptReceiveEnable[1], v.kept.warmResetRequested ? "" : "not ");
    // In this text the mark appears only along with the controller's kept state; the JSON gives it
    // whenever device 31 was dumped.
    if (v.kept.inProgressKnown) {
      out += v.kept.inProgress ? "; initialisation in progress (interrupted)" : "; not in progress";
    }
    out += "\n";
  }
  if (rc.imageGiven) {
    const std::string hex = HexBytes(rc.imageBytes.data(), rc.imageBytes.size());
    out += fmt::format("saved image: {} ({})\n", hex,
                       rc.imageMatches ? "matches the controller" : "not this configuration's");
  }
  for (const std::string& note : v.notes) out += "note: " + note + "\n";
  return out;
}

}  // namespace tools
