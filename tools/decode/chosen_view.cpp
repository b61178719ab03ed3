/*
 * Turns a DRAM configuration record into readable rates, clocks and nanoseconds, as JSON or text.
 * StagesChosen first derives from the progress codes which parts of the record are meaningful, and
 * ChosenJson and ChosenSummary use those flags to hide the rest. ChosenTimings is the shared step
 * that undoes the field biases; the shortfall check, the JSON and the summary build on it. Nothing
 * is kept between calls.
 */
#include "tools/decode/chosen_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/progress_codes.h"

namespace tools {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint8_t kPostControllerStart = 0x22;
constexpr uint8_t kPostInterleave = 0x40;

bool Wrote(const std::vector<uint8_t>& postCodes, uint8_t code) {
  return std::find(postCodes.begin(), postCodes.end(), code) != postCodes.end();
}

}  // namespace

// Reaching 0x22 implies rate, timings and ranks on either kind of boot. The two earlier codes
// count only on a cold boot, so a resume that stopped before 0x22 reports none of the three.
ChosenStages StagesChosen(const std::vector<uint8_t>& postCodes, bool resume) {
  ChosenStages s;
  s.ranks = Wrote(postCodes, kPostControllerStart);
  s.rate = s.ranks || (!resume && Wrote(postCodes, kPostDeriveTimings));
  s.timings = s.ranks || (!resume && Wrote(postCodes, kPostRankGeometry));
  s.channels = Wrote(postCodes, kPostInterleave);
  return s;
}

double RoundNs(double ns) {
  return std::round(ns * 1000.0) / 1000.0;
}

double ClockNs(uint8_t memFreq) {
  // The table holds hundredths of a nanosecond, so an entry of 375 gives 3.75. Clamping the index
  // keeps an out-of-range memFreq inside the table.
  return ClockPeriodTable[std::min<int>(memFreq, 4)] / 100.0;
}
int DataRateMts(uint8_t memFreq) {
  return DataRateTable[std::min<int>(memFreq, 4)];
}
int BusRateMts(uint8_t fsbFreq) {
  return BusRateTable[std::min<int>(fsbFreq, 3)];
}

std::vector<ChosenTiming> ChosenTimings(const DramConfig& c) {
  // The fields keep their biases (tRCD - 3, tRP - 3, tRAS - 9, tRFC - 15).
  const int clocks[] = {c.trcd + 3, c.trp + 3, c.tras + 9, c.trfc + 15,
                        c.twr,      c.twtr,    c.trrd,     c.trtp};
  std::vector<ChosenTiming> timings;
  for (sim::DramTiming t : sim::kDramTimings) {
    // The enum value is the array index, so the order of clocks above must follow the numbering of
    // sim::DramTiming.
    const int n = clocks[static_cast<int>(t)];
    // A tRFC field of 19 becomes 34 clocks, and at 3.75 ns per clock that is 127.5 ns.
    timings.push_back({t, sim::DramTimingName(t), n, RoundNs(n * ClockNs(c.memFreq))});
  }
  return timings;
}

std::vector<SlotShortfall> TimingShortfalls(
    const DramConfig& config, const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd) {
  std::vector<SlotShortfall> all;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (!spd[slot]) continue;
    for (const ChosenTiming& t : ChosenTimings(config)) {
      // The check gets the unrounded clock period, not the rounded t.ns, so display rounding
      // cannot tip a verdict.
      const std::optional<sim::TimingShortfall> s =
          sim::CheckTiming(t.timing, t.clocks, ClockNs(config.memFreq), *spd[slot]);
      if (s) all.push_back({slot, *s, fmt::format("slot {}: {}", slot, s->text)});
    }
  }
  return all;
}

Json ShortfallsJson(const std::vector<SlotShortfall>& shortfalls) {
  // Starting from an explicit array makes an empty list print as [] and not as null.
  Json all = Json::array();
  for (const SlotShortfall& s : shortfalls) {
    Json j;
    j["slot"] = s.slot;
    j["timing"] = sim::DramTimingName(s.shortfall.timing);
    j["clocks"] = s.shortfall.clocks;
    j["ns"] = RoundNs(s.shortfall.programmedNs);
    j["spd_minimum_ns"] = RoundNs(s.shortfall.minimumNs);
    j["text"] = s.text;
    all.push_back(j);
  }
  return all;
}

std::string TimingKey(const char* name) {
  std::string key;
  for (const char* p = name; *p != 0; ++p) {
    key += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
  }
  return key;
}

Json ChosenJson(const DramConfig& c, const ChosenStages& stages) {
  // The rate stage gates the whole object: without it the other flags are not looked at.
  if (!stages.rate) return Json(nullptr);
  Json j;
  j["data_rate_mts"] = DataRateMts(c.memFreq);
  j["mem_freq"] = c.memFreq;
  j["bus_rate_mts"] = BusRateMts(c.fsbFreq);
  j["fsb_freq"] = c.fsbFreq;
  j["clock_ns"] = RoundNs(ClockNs(c.memFreq));
  j["cas_latency"] = c.casLatency + 3;
  j["slow_clock_ok"] = c.slowClockOk == 1;
  // A stage not reached keeps its keys, null.
  j["timings"] = nullptr;
  // Assigning null first also fixes the key order, since ordered_json keeps keys in the order of
  // insertion.
  j["fast_refresh"] = nullptr;
  if (stages.timings) {
    Json timings;
    for (const ChosenTiming& t : ChosenTimings(c)) {
      timings[TimingKey(t.name)] = {{"clocks", t.clocks}, {"ns", t.ns}};
    }
    j["timings"] = timings;
    j["fast_refresh"] = c.fastRefresh == 1;
  }
  j["rank_mask"] = nullptr;
  j["rank_attr"] = nullptr;
  j["population"] = nullptr;
  if (stages.ranks) {
    j["rank_mask"] = {c.rankMask[0], c.rankMask[1]};
    j["rank_attr"] = {c.rankAttr[0], c.rankAttr[1]};
    j["population"] = {c.population[0], c.population[1]};
  }
  j["channel_mb"] = stages.channels ? Json({c.channelMb[0], c.channelMb[1]}) : Json(nullptr);
  return j;
}

Json NullChosenJson() {
  // Building a full object with every stage on and then blanking it keeps the key set equal to
  // ChosenJson's when keys are added. Only top-level values are replaced, so timings becomes null
  // and not an object of nulls.
  Json j = ChosenJson(DramConfig{}, ChosenStages{true, true, true, true});
  for (auto& [key, value] : j.items()) value = nullptr;
  return j;
}

std::string ChosenSummary(const DramConfig& c, const ChosenStages& stages) {
  std::string out;
  if (stages.rate) {
    out += fmt::format("data rate: {} MT/s on a {} MT/s bus, CL{}\n", DataRateMts(c.memFreq),
                       BusRateMts(c.fsbFreq), c.casLatency + 3);
  } else {
    out += "data rate: not chosen (the boot ended before)\n";
  }
  if (stages.timings) {
    out += "timings (clocks):";
    for (const ChosenTiming& t : ChosenTimings(c)) out += fmt::format(" {} {}", t.name, t.clocks);
    out += "\n";
  } else {
    out += "timings: not chosen\n";
  }
  // Channel lines need the rank data, so the summary ends here without it, whatever the channels
  // flag says.
  if (!stages.ranks) return out + "channels: not chosen\n";
  for (int ch = 0; ch < kChannels; ++ch) {
    out += fmt::format("channel {}: ranks 0x{:x}, population {}", ch, c.rankMask[ch],
                       c.population[ch]);
    out += stages.channels ? fmt::format(", {} MiB\n", c.channelMb[ch]) : ", size not placed\n";
  }
  return out;
}

}  // namespace tools
