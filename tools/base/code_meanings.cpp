/*
 * Finds the text for a progress code, a fatal code, or the two together by searching constant
 * tables from the first row. The tables for single codes are generated from the lists in
 * core/progress_codes.h, while the table of pairs is written out here. A lookup for a pair falls
 * back to the text of the fatal code alone. The returned strings are literals, so callers do not
 * free them.
 */
#include "tools/base/code_meanings.h"

#include "core/progress_codes.h"

namespace tools {

namespace {

struct CodeText {
  uint8_t code;
  const char* text;
};

// The key is the pair. Neither code is enough alone: kFatalDimmType appears in four rows.
struct CheckText {
  uint8_t progress;
  uint8_t fatal;
  const char* text;
};

// The meanings come from the module's own lists of codes, so a code and its text are written once.
#define MEMINIT_CODE_ROW(name, code, meaning) {name, meaning},
// Each list calls the row macro once per code. The macro drops the numeric argument and stores the
// named constant with its text; its closing comma separates the rows.
constexpr CodeText ProgressTable[] = {MEMINIT_PROGRESS_CODES(MEMINIT_CODE_ROW)};
constexpr CodeText FatalTable[] = {MEMINIT_FATAL_CODES(MEMINIT_CODE_ROW)};
#undef MEMINIT_CODE_ROW

// clang-format off
constexpr CheckText CheckTable[] = {
    // progress        fatal                  check that failed
    {kPostCheckType,     kFatalDimmType,        "memory type is not DDR2 (SPD byte 2 must be 8)"},
    {kPostCheckModule,   kFatalDimmType,        "module type is not SO-DIMM (SPD byte 20 must be 4)"},
    {kPostCheckEcc,      kFatalEcc,             "the module has data ECC (SPD byte 11 bit 1)"},
    {kPostCheckRanks,    kFatalRanks,           "more than two ranks (SPD byte 5 bits 2:0)"},
    {kPostCheckWidth,    kFatalWidthBanks,      "device width is not x8 or x16 (SPD byte 13), or banks are not 4 or 8 (SPD byte 17)"},
    {kPostSelectRate,    kFatalBusIndex,        "the front-side-bus rate index in MC+0xC00 bits 2:0 is above 2"},
    {kPostSearchRate,    kFatalNoCommonLatency, "no data rate from the top rate down to 533 MT/s has a CAS latency 3 to 6 that every module meets"},
    {kPostDeriveTimings, kFatalTras,            "tRAS needs more than 24 clocks"},
    {kPostTimingTrp,     kFatalTrp,             "tRP needs more than 10 clocks, or its SPD byte 27 is 0"},
    {kPostTimingTrcd,    kFatalTrcd,            "tRCD needs more than 10 clocks"},
    {kPostTimingBurst,   kFatalBurst8,          "burst length 8 is not supported (SPD byte 16 bit 3)"},
    {kPostTimingTwr,     kFatalDimmType,        "tWR needs more than 15 clocks"},
    {kPostTimingTrfc,    kFatalTrfc,            "tRFC needs more than 78 clocks"},
    {kPostTimingTwtr,    kFatalTwtr,            "tWTR needs more than 15 clocks, or its SPD byte 37 is 0"},
    {kPostTimingTrrd,    kFatalDimmType,        "tRRD needs more than 15 clocks, or its SPD byte 28 is 0"},
    {kPostTimingTrtp,    kFatalTrtp,            "tRTP needs more than 15 clocks, or its SPD byte 38 is 0"},
    {kPostRankGeometry,  kFatalPopulation,      "a dual-rank x16 module in a channel's second slot: the channel's population code exceeds 15"},
};
// clang-format on

}  // namespace

const char* ProgressCodeMeaning(uint8_t code) {
  for (const CodeText& row : ProgressTable) {
    if (row.code == code) return row.text;
  }
  return nullptr;
}

const char* FatalCodeMeaning(uint8_t code) {
  for (const CodeText& row : FatalTable) {
    if (row.code == code) return row.text;
  }
  return nullptr;
}

// With kFatalDimmType, kPostTimingTwr gives the tWR text and kPostCheckType the memory type text.
// A pair without a row gets the general text of the fatal code, or nullptr if that code is unknown
// as well.
const char* FailedCheck(uint8_t progress, uint8_t fatal) {
  for (const CheckText& row : CheckTable) {
    if (row.progress == progress && row.fatal == fatal) return row.text;
  }
  return FatalCodeMeaning(fatal);
}

}  // namespace tools
