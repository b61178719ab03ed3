// One verdict on a programmed DRAM timing against a module's SPD, for every place that shows
// one: `spd check`, `run` (text, JSON, report), `inspect` and the simulated DRAM's checker.
//
// The module derives tRAS and tRFC by comparing the SPD's whole ns with the clock time rounded up
// to whole ns, and leaves out the fractions of a ns that SPD byte 40 bits 3:1 add to tRFC. The
// clocks it programs can so fall short of the SPD's exact minimum (34 clocks of 3.75 ns are
// 127.50 ns against 128 ns). That is the module's rule and stays; the verdict names the shortfall
// and which of the two roundings caused it, against the minimum as `spd decode` shows it.
#ifndef MEMINIT_SIM_TIMING_VERDICT_H_
#define MEMINIT_SIM_TIMING_VERDICT_H_

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace sim {

// The timings the controller is programmed with in clocks, in the order its timing registers
// name them.
enum class DramTiming : uint8_t { kTrcd, kTrp, kTras, kTrfc, kTwr, kTwtr, kTrrd, kTrtp };
inline constexpr DramTiming kDramTimings[] = {
    DramTiming::kTrcd, DramTiming::kTrp,  DramTiming::kTras, DramTiming::kTrfc,
    DramTiming::kTwr,  DramTiming::kTwtr, DramTiming::kTrrd, DramTiming::kTrtp};

// "tRCD", "tRP", ...
const char* DramTimingName(DramTiming timing);

// A DDR2 SPD's minimum of a timing in ns, exactly as stated: quarter ns for tRCD, tRP, tWR, tWTR,
// tRRD and tRTP, whole ns for tRAS, and for tRFC byte 42 plus 256 ns for byte 40 bit 0 plus the
// fraction of byte 40 bits 3:1. Bytes past the end of `spd` read 0.
double SpdMinimumNs(DramTiming timing, const std::vector<uint8_t>& spd);

struct TimingShortfall {
  DramTiming timing;
  int clocks;
  double programmedNs;  // clocks x clock period
  double minimumNs;     // SpdMinimumNs
  // "tRFC 127.50 ns is 0.50 ns under the SPD's 128.00 ns: the module rounds to whole ns"
  std::string text;
};

// The shortfall of `clocks` of `clockNs` against the SPD's minimum, nullopt when they cover it.
std::optional<TimingShortfall> CheckTiming(DramTiming timing, int clocks, double clockNs,
                                           const std::vector<uint8_t>& spd);

}  // namespace sim

#endif  // MEMINIT_SIM_TIMING_VERDICT_H_
