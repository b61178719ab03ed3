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
    const int n = clocks[static_cast<int>(t)];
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
      const std::optional<sim::TimingShortfall> s =
          sim::CheckTiming(t.timing, t.clocks, ClockNs(config.memFreq), *spd[slot]);
      if (s) all.push_back({slot, *s, fmt::format("slot {}: {}", slot, s->text)});
    }
  }
  return all;
}

Json ShortfallsJson(const std::vector<SlotShortfall>& shortfalls) {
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

Json ChosenJson(const DramConfig& c, const ChosenStages& stages) {
  if (!stages.rate) return Json(nullptr);
  Json j;
  j["dataRateMts"] = DataRateMts(c.memFreq);
  j["memFreq"] = c.memFreq;
  j["busRateMts"] = BusRateMts(c.fsbFreq);
  j["fsbFreq"] = c.fsbFreq;
  j["clockNs"] = RoundNs(ClockNs(c.memFreq));
  j["casLatency"] = c.casLatency + 3;
  j["slowClockOk"] = c.slowClockOk == 1;
  if (stages.timings) {
    Json timings;
    for (const ChosenTiming& t : ChosenTimings(c)) {
      timings[t.name] = {{"clocks", t.clocks}, {"ns", t.ns}};
    }
    j["timings"] = timings;
    j["fastRefresh"] = c.fastRefresh == 1;
  }
  if (stages.ranks) {
    j["rankMask"] = {c.rankMask[0], c.rankMask[1]};
    j["rankAttr"] = {c.rankAttr[0], c.rankAttr[1]};
    j["population"] = {c.population[0], c.population[1]};
  }
  if (stages.channels) j["channelMb"] = {c.channelMb[0], c.channelMb[1]};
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
  if (!stages.ranks) return out + "channels: not chosen\n";
  for (int ch = 0; ch < kChannels; ++ch) {
    out += fmt::format("channel {}: ranks 0x{:x}, population {}", ch, c.rankMask[ch],
                       c.population[ch]);
    out += stages.channels ? fmt::format(", {} MiB\n", c.channelMb[ch]) : ", size not placed\n";
  }
  return out;
}

}  // namespace tools
