// What the module chose for the DRAM (data rate, bus rate, CAS latency, timings, rank layout and
// channel sizes), and how far a boot got in choosing them. The configuration record holds zeros
// for everything a boot did not reach, so a value is shown only once its step has run.
#ifndef MEMINIT_TOOLS_DECODE_CHOSEN_VIEW_H_
#define MEMINIT_TOOLS_DECODE_CHOSEN_VIEW_H_

#include <stdint.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/meminit.h"
#include "sim/timing_verdict.h"

namespace tools {

// Which parts of the configuration record hold chosen values.
struct ChosenStages {
  bool rate = false;      // memFreq, fsbFreq, casLatency, slowClockOk
  bool timings = false;   // tRCD ... tWTR, fastRefresh
  bool ranks = false;     // rankMask, rankAttr, population
  bool channels = false;  // channelMb
};

// The stages a boot completed, from the progress codes it wrote: on a cold boot the rate and
// latency are chosen once timing derivation starts (0x11, first written by discovery itself),
// the timings once discovery moves on to the rank geometry (0x21) and the ranks once the
// controller steps begin (0x22); a resume restores all three from the saved image before 0x22.
// Every boot places the channels before the interleave step (0x40).
ChosenStages StagesChosen(const std::vector<uint8_t>& postCodes, bool resume);

// Decoded ns are rounded to the picosecond: whole clock periods of 1.87 or 3.75 ns and SPD
// fractions of a third would otherwise print as binary noise.
double RoundNs(double ns);
// Memory clock period in ns and data rate in MT/s of a memFreq index (the last row above 4).
double ClockNs(uint8_t memFreq);
int DataRateMts(uint8_t memFreq);
int BusRateMts(uint8_t fsbFreq);

struct ChosenTiming {
  sim::DramTiming timing;
  const char* name;
  int clocks;  // the field with its bias added back
  double ns;   // clocks x clock period, rounded
};
// The eight DRAM timings in clocks and ns, in the order the controller's timing register names
// them: tRCD, tRP, tRAS, tRFC, tWR, tWTR, tRRD, tRTP.
std::vector<ChosenTiming> ChosenTimings(const DramConfig& config);

// A programmed timing under a module's SPD minimum (sim::CheckTiming), and the module's slot.
struct SlotShortfall {
  int slot;
  sim::TimingShortfall shortfall;
  std::string text;  // "slot 0: tRFC 127.50 ns is 0.50 ns under the SPD's 128.00 ns: ..."
};
// Every timing of `config` under the minimum of a module in `spd` (nullopt: no module), in slot
// order, then in the order of ChosenTimings.
std::vector<SlotShortfall> TimingShortfalls(
    const DramConfig& config, const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd);
// The same as JSON: [{slot, timing, clocks, ns, spd_minimum_ns, text}].
nlohmann::ordered_json ShortfallsJson(const std::vector<SlotShortfall>& shortfalls);

// The chosen values as one JSON object: data_rate_mts, mem_freq, bus_rate_mts, fsb_freq,
// clock_ns, cas_latency, slow_clock_ok (rate); timings {trcd, trp, tras, trfc, twr, twtr, trrd,
// trtp: {clocks, ns}}, fast_refresh (timings); rank_mask, rank_attr, population (ranks);
// channel_mb (channels). A stage not reached leaves its keys null; the whole is null when not
// even the rate was chosen.
nlohmann::ordered_json ChosenJson(const DramConfig& config, const ChosenStages& stages);
// The same keys, every one null: what a refused `spd check` set shows in their place.
nlohmann::ordered_json NullChosenJson();
// The JSON key of a timing name: "tRCD" is "trcd".
std::string TimingKey(const char* name);
// The same as the lines of the human summary of `meminit run`: "not chosen" for what is not.
std::string ChosenSummary(const DramConfig& config, const ChosenStages& stages);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_CHOSEN_VIEW_H_
