// Why the module chose the data rate and CAS latency it chose: which caps applied (the host
// bridge's, the bus rate's, a module without 50-ohm termination) and which modules' cycle or
// access times kept the next faster rate or the next lower latency out of reach. Worked out
// with the module's own rate-limit and timing-byte tables, in the order its search tries them.
#ifndef MEMINIT_TOOLS_DECODE_RATE_LIMITS_H_
#define MEMINIT_TOOLS_DECODE_RATE_LIMITS_H_

#include <stdint.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/meminit.h"

namespace tools {

// One thing that kept the rate or the latency where it is.
struct Limit {
  enum class Kind {
    kHostBridge,       // HB+0xE3 bits 7:6 cap the rate
    kBusRate,          // a 533 MT/s front-side bus caps the rate at 533
    kTermination,      // a module without 50-ohm termination caps the rate at 533
    kModule,           // a module's cycle or access times fail every candidate latency at a rate
    kNoCommonLatency,  // every module runs the rate, but at no latency they share
    kNotListed,        // a module does not list a latency (the latency search)
  };
  Kind kind;
  int slot = -1;       // the module to blame, or -1
  int rateMts = 0;     // the cap, or the rate that could not be run
  int casLatency = 0;  // the latency the reason is about (module limits), 0 for none
  std::string reason;  // "tCK 3.75 ns at CL4"
  std::string text;    // the whole phrase
};

struct RateExplanation {
  std::vector<Limit> rateLimits;  // what kept the rate from the next faster one
  std::vector<Limit> casLimits;   // what kept each lower latency out at the chosen rate
  std::string rateText;           // "533 MT/s: limited by slot 2 (tCK 3.75 ns at CL4)"
  std::string casText;            // "CL4: CL3 is not listed by slot 2"
};

// `spd` are the first 48 bytes of the modules the module accepted (nullopt for the others),
// `hostBridgeCap` the byte HB+0xE3, `busIndex` MC+0xC00 bits 2:0; `memFreq` and `casLatency`
// the module's choice (nullopt when it found none and stopped with 0x10).
RateExplanation ExplainRate(const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd,
                            uint8_t hostBridgeCap, uint8_t busIndex, std::optional<uint8_t> memFreq,
                            std::optional<uint8_t> casLatency);

nlohmann::ordered_json LimitsJson(const std::vector<Limit>& limits);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_RATE_LIMITS_H_
