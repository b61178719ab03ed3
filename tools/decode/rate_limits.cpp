/*
 * Tests raw SPD bytes against the module's rate and timing tables and turns each obstacle into a
 * Limit that carries both a kind and a finished phrase. ExplainRate intersects the modules'
 * latency masks, collects the caps, and blames either the caps or the modules, depending on
 * whether the chosen rate reached the lowest cap. Module blame runs through ModuleLimits and
 * PassingSet down to Passes, which judges one latency at one rate. Latency masks use bit n for
 * CLn, and rates stay table indexes until Rate turns them into MT/s.
 */
#include "tools/decode/rate_limits.h"

#include <fmt/format.h>

#include <algorithm>

#include "spd/spd.h"
#include "tools/decode/catalogue_lookup.h"
#include "tools/decode/spd_decode.h"

namespace tools {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint8_t kLatencies3To6 = 0x78;  // the candidates the module starts from
// Indexes into a module's SPD bytes. They are used without a length check, so the vector of a
// present module must reach past byte 22 and past the timing bytes CasTimingByteTable names.
constexpr int kSpdCasLatencies = 18;
constexpr int kSpdAttributes = 22;
constexpr uint8_t kAttrOdt50Ohm = 0x02;
// Timings exist for the highest listed latency and the two below it, so only steps 0 to 2 may
// index CasTimingByteTable.
constexpr int kCasSteps = 3;

// Indexes above 4 read entry 4, so an out-of-range rate byte cannot run past that entry.
int Rate(uint8_t memFreq) {
  return DataRateTable[std::min<int>(memFreq, 4)];
}

// Whether a module runs `latency` at rate index `rate`, as the module's search decides it, and
// if not why (`why`, and the cycle-time byte of the attempt, 0 when it had no timing).
bool Passes(const std::vector<uint8_t>& spd, uint8_t latency, uint8_t rate, std::string& why,
            uint8_t& cycle) {
  cycle = 0;
  const uint8_t listed = spd[kSpdCasLatencies];
  if ((listed & (1u << latency)) == 0) {
    why = fmt::format("CL{} not listed", latency);
    return false;
  }
  // The step counts down from the highest bit of the whole byte, not just of CL3 to CL6. With 0x38
  // listed the top is CL5 and CL3 is step 2, which has a timing; with 0x78 the top is CL6 and CL3
  // is step 3, which has none. The listed bit tested above guarantees that the byte is not zero
  // here.
  const uint8_t top = HighestSetBit(listed);
  const int step = top - latency;
  if (step >= kCasSteps) {
    why = fmt::format("no timing at CL{}, three or more below its CL{}", latency, top);
    return false;
  }
  cycle = spd[CasTimingByteTable[step].cycleTimeByte];
  const uint8_t access = spd[CasTimingByteTable[step].accessTimeByte];
  // A zero in either byte counts as no timing. The cycle is reset so that PassingSet does not rank
  // this attempt by a cycle time that has no access time beside it.
  if (cycle == 0 || access == 0) {
    why = fmt::format("no timing at CL{}", latency);
    cycle = 0;
    return false;
  }
  // The encoded bytes are compared directly with the table's limits. The cycle time is tested
  // first, so a module that fails both limits is reported by its tCK, and `cycle` stays set for
  // the caller's ranking.
  if (cycle > RateLimitTable[rate].maxCycleTime) {
    why = fmt::format("tCK {:.2f} ns at CL{}", CycleTimeNs(cycle), latency);
    return false;
  }
  if (access > RateLimitTable[rate].maxAccessTime) {
    // The access byte holds tenths of a nanosecond in its high digit and hundredths in its low
    // one: 0x45 gives 0.45 ns.
    why =
        fmt::format("tAC {:.2f} ns at CL{}", (access >> 4) * 0.1 + (access & 0x0F) * 0.01, latency);
    return false;
  }
  return true;
}

// The latencies of `candidates` a module runs at `rate`; when none, the reason of its best
// attempt (the shortest cycle time it offers) in `why` and that latency in `latency`.
uint8_t PassingSet(const std::vector<uint8_t>& spd, uint8_t candidates, uint8_t rate,
                   std::string& why, int& latency) {
  uint8_t passing = 0;
  uint8_t bestCycle = 0xFF;
  why.clear();
  latency = 0;
  for (uint8_t h = 0; h < 8; ++h) {
    if ((candidates & (1u << h)) == 0) continue;
    std::string reason;
    uint8_t cycle = 0;
    if (Passes(spd, h, rate, reason, cycle)) {
      // `why` may still hold the reason of another latency that failed, so it explains the result
      // only when the returned set is empty.
      passing = static_cast<uint8_t>(passing | (1u << h));
    } else if (why.empty() || (cycle != 0 && cycle < bestCycle)) {
      // The first failure is kept whatever it is; a later one replaces it only with a real and
      // strictly shorter cycle time. With cycle bytes 0x50 at CL3 and 0x3D at CL4 and CL5, CL4 is
      // reported.
      why = reason;
      latency = h;
      if (cycle != 0) bestCycle = cycle;
    }
  }
  return passing;
}

// Spells a mask out in ascending order: 0x18 becomes "CL3, CL4".
std::string Latencies(uint8_t set) {
  std::string text;
  for (int h = 0; h < 8; ++h) {
    if (set & (1u << h)) text += fmt::format("{}CL{}", text.empty() ? "" : ", ", h);
  }
  return text.empty() ? "none" : text;
}

std::string Join(const std::vector<Limit>& limits, const char* separator) {
  std::string text;
  for (const Limit& l : limits) text += (text.empty() ? "" : separator) + l.text;
  return text;
}

// What stops every module from sharing a latency at `rate`: the modules that run it at none of
// the latencies they list (to blame whatever the others list), or, when each runs it at some,
// that the latencies they share are not among them.
void ModuleLimits(const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd,
                  uint8_t candidates, uint8_t rate, std::vector<Limit>& out) {
  // Gathers what each slot can run, for example "slot 0: CL5; slot 2: CL4", and is used only if no
  // single module is to blame.
  std::string perSlot;
  bool anyBlamed = false;
  for (int d = 0; d < kSlots; ++d) {
    if (!spd[d]) continue;
    std::string why;
    int latency = 0;
    // Each module is judged on its own latencies rather than the common ones, so it is not blamed
    // for what another module fails to list.
    const uint8_t own = static_cast<uint8_t>((*spd[d])[kSpdCasLatencies] & kLatencies3To6);
    const uint8_t passing = PassingSet(*spd[d], own, rate, why, latency);
    perSlot += fmt::format("{}slot {}: {}", perSlot.empty() ? "" : "; ", d, Latencies(passing));
    if (passing == 0) {
      anyBlamed = true;
      out.push_back(Limit{Limit::Kind::kModule, d, Rate(rate), latency, why,
                          fmt::format("slot {} ({})", d, why)});
    }
  }
  // That no shared latency passes is not tested here; it follows from the caller passing a rate
  // the search did not reach.
  if (!anyBlamed) {
    out.push_back(Limit{Limit::Kind::kNoCommonLatency, -1, Rate(rate), 0, perSlot,
                        fmt::format("no CAS latency common to every module at {} MT/s ({}; "
                                    "listed by all: {})",
                                    Rate(rate), perSlot, Latencies(candidates))});
  }
}

// These strings become the "by" values of the JSON, so changing one changes the output format.
const char* KindName(Limit::Kind kind) {
  switch (kind) {
    case Limit::Kind::kHostBridge:
      return "hostBridge";
    case Limit::Kind::kBusRate:
      return "busRate";
    case Limit::Kind::kTermination:
      return "termination";
    case Limit::Kind::kModule:
      return "module";
    case Limit::Kind::kNoCommonLatency:
      return "noCommonLatency";
    case Limit::Kind::kNotListed:
      return "notListed";
  }
  return "";
}

}  // namespace

RateExplanation ExplainRate(const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd,
                            uint8_t hostBridgeCap, uint8_t busIndex, std::optional<uint8_t> memFreq,
                            std::optional<uint8_t> casLatency) {
  RateExplanation e;
  // Starts from CL3 to CL6 and keeps the latencies every present module lists; empty slots do not
  // narrow the set.
  uint8_t candidates = kLatencies3To6;
  for (const auto& s : spd) {
    if (s) candidates &= (*s)[kSpdCasLatencies];
  }

  // The caps, as the module applies them: the host bridge's data-rate cap (0 or 1 = 800, 2 = 667,
  // 3 = 533 MT/s), then 533 MT/s on a 533 MT/s bus or when a module lacks 50-ohm termination.
  constexpr NamedField kRateCap = Named(RegSpace::kHb, "data-rate cap");
  constexpr NamedField kBusRate = Named(RegSpace::kMc, "bus rate");
  const uint32_t field = kRateCap.Bits().Get(hostBridgeCap);
  // Field value 2 gives one index below kRate800 and 3 gives two below, matching 667 and 533 MT/s.
  const uint8_t bridgeTop = field <= 1 ? kRate800 : static_cast<uint8_t>(kRate800 + 1 - field);
  const uint8_t chosen = memFreq.value_or(0);  // 0: no rate was found
  std::vector<Limit> caps;
  if (bridgeTop < kRate800) {
    caps.push_back(Limit{Limit::Kind::kHostBridge, -1, Rate(bridgeTop), 0, "",
                         fmt::format("the host bridge's cap ({} = 0x{:02X}: {} MT/s)",
                                     Notation(kRateCap), hostBridgeCap, Rate(bridgeTop))});
  }
  if (busIndex == kBus533) {
    caps.push_back(Limit{Limit::Kind::kBusRate, -1, Rate(kRate533), 0, "",
                         fmt::format("the {} MT/s front-side bus ({} = {})", BusRateTable[kBus533],
                                     FieldNotation(kBusRate), busIndex)});
  }
  // Every module without the termination gets its own entry, so several slots can be named for the
  // same cap.
  for (int d = 0; d < kSlots; ++d) {
    if (spd[d] && ((*spd[d])[kSpdAttributes] & kAttrOdt50Ohm) == 0) {
      caps.push_back(Limit{Limit::Kind::kTermination, d, Rate(kRate533), 0, "no 50-ohm termination",
                           fmt::format("slot {} (no 50-ohm termination: SPD byte 22 bit 1 clear, "
                                       "{} MT/s at most)",
                                       d, Rate(kRate533))});
    }
  }
  // Ends up as the lowest cap: the bus and termination caps both mean 533 MT/s, the slowest rate,
  // and so override whatever the bridge allows.
  uint8_t top = bridgeTop;
  for (const Limit& cap : caps) {
    if (cap.kind != Limit::Kind::kHostBridge) top = kRate533;
  }

  if (memFreq) {
    // A cap applied when it is what kept the search from starting higher.
    for (const Limit& cap : caps) {
      // A cap above the chosen rate did not decide it. With a bridge cap of 667 and an
      // unterminated module, a choice of 533 lists only the module.
      if (cap.rateMts == Rate(chosen)) e.rateLimits.push_back(cap);
    }
    // Below `top` no cap equals the chosen rate, so the reason lies with the modules at the next
    // rate up. At `top` the caps listed above explain it, or nothing does when it is 800.
    if (chosen < top) ModuleLimits(spd, candidates, static_cast<uint8_t>(chosen + 1), e.rateLimits);
    e.rateText = fmt::format("{} MT/s: {}", Rate(chosen),
                             e.rateLimits.empty() ? "the fastest rate the controller runs"
                                                  : "limited by " + Join(e.rateLimits, " and "));
  } else {
    // With no rate found, all caps are reported, followed by what ruled out even the slowest rate.
    e.rateLimits = caps;
    if (candidates == 0) {
      std::string perSlot;
      for (int d = 0; d < kSlots; ++d) {
        if (!spd[d]) continue;
        perSlot += fmt::format("{}slot {}: {}", perSlot.empty() ? "" : "; ", d,
                               Latencies((*spd[d])[kSpdCasLatencies] & kLatencies3To6));
      }
      e.rateLimits.push_back(
          Limit{Limit::Kind::kNoCommonLatency, -1, 0, 0, perSlot,
                fmt::format("no CAS latency 3 to 6 listed by every module ({})", perSlot)});
    } else {
      // The modules share a listed latency, so their timings at 533 MT/s, the last rate left to
      // try, are what failed.
      ModuleLimits(spd, candidates, kRate533, e.rateLimits);
    }
    e.rateText = "no data rate: " + Join(e.rateLimits, " and ");
  }

  if (memFreq && casLatency) {
    // The stored value is CL - 3, so 1 means CL4 and only CL3 is examined below. A stored 0 leaves
    // the loop empty and gives the "lowest latency" text.
    const int h = *casLatency + 3;
    for (uint8_t lower = 3; lower < h; ++lower) {
      // A latency missing from the common set is blamed on the slots that do not list it; timing
      // tests are skipped, since it was never a candidate.
      if ((candidates & (1u << lower)) == 0) {
        for (int d = 0; d < kSlots; ++d) {
          if (spd[d] && ((*spd[d])[kSpdCasLatencies] & (1u << lower)) == 0) {
            e.casLimits.push_back(Limit{Limit::Kind::kNotListed, d, Rate(chosen), lower,
                                        fmt::format("CL{} not listed", lower),
                                        fmt::format("CL{} is not listed by slot {}", lower, d)});
          }
        }
        continue;
      }
      for (int d = 0; d < kSlots; ++d) {
        if (!spd[d]) continue;
        std::string why;
        uint8_t cycle = 0;
        // Every slot lists this latency, so a failure here comes from its timing, and each failing
        // slot gets its own entry.
        if (!Passes(*spd[d], lower, chosen, why, cycle)) {
          e.casLimits.push_back(Limit{
              Limit::Kind::kModule, d, Rate(chosen), lower, why,
              fmt::format("CL{} at {} MT/s fails on slot {} ({})", lower, Rate(chosen), d, why)});
        }
      }
    }
    e.casText = fmt::format(
        "CL{}: {}", h,
        e.casLimits.empty() ? "the lowest latency the controller runs" : Join(e.casLimits, "; "));
  }
  return e;
}

Json LimitsJson(const std::vector<Limit>& limits) {
  Json all = Json::array();
  for (const Limit& l : limits) {
    Json j;
    j["by"] = KindName(l.kind);
    // The sentinels of Limit, slot -1 and rate or latency 0, become null so that readers do not
    // take them for real values.
    j["slot"] = l.slot < 0 ? Json(nullptr) : Json(l.slot);
    j["rate_mts"] = l.rateMts == 0 ? Json(nullptr) : Json(l.rateMts);
    j["cas_latency"] = l.casLatency == 0 ? Json(nullptr) : Json(l.casLatency);
    j["reason"] = l.reason;
    j["text"] = l.text;
    all.push_back(j);
  }
  return all;
}

}  // namespace tools
