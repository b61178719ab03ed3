#include "sim/timing_verdict.h"

#include <fmt/format.h>

#include <cmath>

namespace sim {

namespace {

// Two figures closer than this are the same time: clock periods such as 1.875 ns and the SPD's
// thirds of a ns are not exact in binary.
constexpr double kSameNs = 1e-6;

constexpr int kSpdTrfcExtension = 40;  // bit 0: 256 ns more; bits 3:1: a fraction of a ns
constexpr double kTrfcFractionTable[8] = {0, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75, 0, 0};

struct TimingInfo {
  const char* name;
  uint8_t spdByte;
  bool quarterNs;  // the byte counts 0.25 ns; else whole ns, which the module rounds to
};
// clang-format off
constexpr TimingInfo TimingInfoTable[] = {
    {"tRCD", 29, true},  {"tRP", 27, true},  {"tRAS", 30, false}, {"tRFC", 42, false},
    {"tWR",  36, true},  {"tWTR", 37, true}, {"tRRD", 28, true},  {"tRTP", 38, true},
};
// clang-format on

const TimingInfo& Info(DramTiming timing) {
  return TimingInfoTable[static_cast<int>(timing)];
}

uint8_t At(const std::vector<uint8_t>& spd, size_t index) {
  return index < spd.size() ? spd[index] : 0;
}

// The minimum in the whole ns the module compares against (tRAS and tRFC only).
double ModuleMinimumNs(DramTiming timing, const std::vector<uint8_t>& spd) {
  const double ns = At(spd, Info(timing).spdByte);
  return timing == DramTiming::kTrfc ? ns + (At(spd, kSpdTrfcExtension) & 1) * 256 : ns;
}

}  // namespace

const char* DramTimingName(DramTiming timing) {
  return Info(timing).name;
}

double SpdMinimumNs(DramTiming timing, const std::vector<uint8_t>& spd) {
  const TimingInfo& info = Info(timing);
  if (info.quarterNs) return At(spd, info.spdByte) / 4.0;
  const double ns = ModuleMinimumNs(timing, spd);
  if (timing != DramTiming::kTrfc) return ns;
  return ns + kTrfcFractionTable[(At(spd, kSpdTrfcExtension) >> 1) & 7];
}

std::optional<TimingShortfall> CheckTiming(DramTiming timing, int clocks, double clockNs,
                                           const std::vector<uint8_t>& spd) {
  const double programmed = clocks * clockNs;
  const double minimum = SpdMinimumNs(timing, spd);
  if (programmed + kSameNs >= minimum) return std::nullopt;
  // Which of the module's roundings let it program this: the clock time rounded up to whole ns
  // meets the whole ns it compares against, and that whole minimum leaves out byte 40's fraction.
  std::string why;
  if (!Info(timing).quarterNs) {
    const double whole = ModuleMinimumNs(timing, spd);
    const bool moduleTest = std::ceil(programmed - kSameNs) + kSameNs >= whole;
    const bool roundsUp = moduleTest && programmed + kSameNs < whole;
    const bool dropsFraction = moduleTest && minimum > whole + kSameNs;
    if (roundsUp && dropsFraction) {
      why = ": the module rounds to whole ns and leaves out the fraction in SPD byte 40";
    } else if (roundsUp) {
      why = ": the module rounds to whole ns";
    } else if (dropsFraction) {
      why = ": the module leaves out the fraction in SPD byte 40";
    }
  }
  return TimingShortfall{
      timing, clocks, programmed, minimum,
      fmt::format("{} {:.2f} ns is {:.2f} ns under the SPD's {:.2f} ns{}", Info(timing).name,
                  programmed, minimum - programmed, minimum, why)};
}

}  // namespace sim
