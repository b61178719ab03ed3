/*
 * Turns the one-byte codes of a memory initialisation into English text. Three constant tables
 * hold the wording: one for progress codes, one for fatal codes and one keyed by both. The same
 * byte can stand in the first two with unrelated meanings, as 0x40 does, so a caller must know
 * which kind of code it holds. The lookup by pair tries its own table first and then falls back to
 * the fatal one. The lookups return a string literal, or nullptr for a code with no row, and share
 * no mutable state.
 */
#include "tools/cli/code_meanings.h"

namespace tools {

namespace {

// One row keyed by a single byte. The progress and fatal tables share this type, so the compiler
// cannot notice a row put in the wrong one.
struct CodeText {
  uint8_t code;
  const char* text;
};

// One row keyed by two bytes, because a fatal code alone can be ambiguous: 0xE0 covers memory
// type, module type, tWR and tRRD, and the progress code tells which of them was being checked.
struct CheckText {
  uint8_t progress;
  uint8_t fatal;
  const char* text;
};

// clang-format off
constexpr CodeText ProgressTable[] = {
    // code  step
    {0xA0, "entry point reached"},
    {0x01, "opening the memory-controller register window"},
    {0x02, "the platform status byte reads ready"},
    {0x03, "checking for an interrupted earlier initialisation (repeated before its reset)"},
    {0xDD, "reading the SPD EEPROMs over SMBus"},
    {0x04, "DIMM check: memory type must be DDR2 (SPD byte 2)"},
    {0x05, "DIMM check: module type must be SO-DIMM (SPD byte 20)"},
    {0x06, "DIMM check: no data ECC (SPD byte 11 bit 1)"},
    {0x07, "DIMM check: one or two ranks (SPD byte 5)"},
    {0x08, "DIMM check: x8 or x16 devices (SPD byte 13), 4 or 8 banks (SPD byte 17)"},
    {0x09, "data-rate selection: reading the front-side-bus rate"},
    {0x10, "searching the data rate and CAS latency every DIMM supports"},
    {0x11, "timings: tRAS (before it, timing derivation starts)"},
    {0x12, "timings: tRP"},
    {0x13, "timings: tRCD"},
    {0x14, "timings: refresh interval"},
    {0x15, "timings: burst length 8 support"},
    {0x16, "timings: tWR"},
    {0x17, "timings: tRFC"},
    {0x18, "timings: tWTR"},
    {0x19, "timings: tRRD"},
    {0x20, "timings: tRTP"},
    {0x21, "rank attributes, masks and population codes (an unsupported rank organisation halts here)"},
    {0x22, "controller: warm-start detection"},
    {0x23, "controller: channel marks in MC+0xF14"},
    {0x24, "controller: memory frequency"},
    {0x25, "controller: MC+0xC1C bit 15"},
    {0x26, "controller: MC+0xC1C bit 15 set"},
    {0x27, "controller: bus ratio registers"},
    {0x28, "controller: clock controls"},
    {0x29, "controller: DRAM timing registers"},
    {0x30, "controller: clock-crossing setup"},
    {0x31, "electrical: pad termination"},
    {0x32, "electrical: drive strength"},
    {0x33, "electrical: compensation wait and slew rates"},
    {0x34, "controller: provisional rank map"},
    {0x35, "controller: populated channels marked"},
    {0x36, "DRAM: JEDEC initialisation sequence"},
    {0x37, "electrical: DQS settings; warm-start reset check"},
    {0x38, "calibration: receive enable (or its restore)"},
    {0x39, "controller: rank boundaries"},
    {0x40, "controller: channel interleave"},
    {0x41, "controller: system address map"},
    {0x42, "controller: final settings"},
    {0x43, "closing writes"},
    {0x44, "closing writes"},
    {0x45, "clearing the in-progress mark: initialisation complete"},
    {0xE8, "no DIMM answered: beep and halt"},
};

// These rows describe a failure without knowing the step, so a code that several checks share has
// to name them all, as 0xE0 does. 0xE8 stands among the progress codes instead, and
// FatalCodeMeaning returns nullptr for it.
constexpr CodeText FatalTable[] = {
    // code  condition
    {0x10, "no data rate from the top rate down to 533 MT/s with a CAS latency every DIMM meets"},
    {0x25, "chosen data rate above the front-side-bus rate"},
    {0x40, "data-rate index 0 (400 MT/s) reached controller programming"},
    {0x50, "clock phase midpoint needs a coarse setting above 15"},
    {0x51, "clock phase midpoint needs a fine setting above 7"},
    {0x60, "receive-enable search out of range (passed coarse 15)"},
    {0x62, "receive-enable search out of range (samples high at coarse 0)"},
    {0x6F, "receive-enable search out of range (samples never left high)"},
    {0x70, "population code of a populated channel outside 1 to 15"},
    {0x75, "group-delay tables: unsupported data rate, channel 0"},
    {0x76, "group-delay tables: unsupported data rate, channel 1"},
    {0x77, "clock-crossing setup with no channel populated"},
    {0xE0, "not DDR2 or not an SO-DIMM; tWR or tRRD out of range, or a tRRD byte of 0"},
    {0xE1, "ECC DIMM"},
    {0xE2, "more than two ranks"},
    {0xE3, "device width not 8 or 16, or banks not 4 or 8"},
    {0xE4, "tRFC out of range"},
    {0xE5, "less than 256 MiB in total, or CAS latency outside 3 to 6"},
    {0xE6, "resume: the saved image names a rank geometry code beyond the table (0 to 9)"},
    {0xE7, "burst length 8 not supported"},
    {0xE9, "front-side-bus index above 2"},
    {0xEA, "caller's reserve above 8 MiB"},
    {0xEB, "tRP out of range, or a tRP byte of 0"},
    {0xEC, "tRAS out of range"},
    {0xED, "tRTP out of range, or a tRTP byte of 0"},
    {0xEE, "tRCD out of range"},
    {0xEF, "tWTR out of range, or a tWTR byte of 0"},
};

// Each fatal code used here also has a row in FatalTable, so a pair missing from this table still
// gets the broader wording. Keep the pairs unique, since the search stops at its first match.
constexpr CheckText CheckTable[] = {
    // progress fatal  check that failed
    {0x04, 0xE0, "memory type is not DDR2 (SPD byte 2 must be 8)"},
    {0x05, 0xE0, "module type is not SO-DIMM (SPD byte 20 must be 4)"},
    {0x06, 0xE1, "the module has data ECC (SPD byte 11 bit 1)"},
    {0x07, 0xE2, "more than two ranks (SPD byte 5 bits 2:0)"},
    {0x08, 0xE3, "device width is not x8 or x16 (SPD byte 13), or banks are not 4 or 8 (SPD byte 17)"},
    {0x09, 0xE9, "the front-side-bus rate index in MC+0xC00 bits 2:0 is above 2"},
    {0x10, 0x10, "no data rate from the top rate down to 533 MT/s has a CAS latency 3 to 6 that every module meets"},
    {0x11, 0xEC, "tRAS needs more than 24 clocks"},
    {0x12, 0xEB, "tRP needs more than 10 clocks, or its SPD byte 27 is 0"},
    {0x13, 0xEE, "tRCD needs more than 10 clocks"},
    {0x15, 0xE7, "burst length 8 is not supported (SPD byte 16 bit 3)"},
    {0x16, 0xE0, "tWR needs more than 15 clocks"},
    {0x17, 0xE4, "tRFC needs more than 78 clocks"},
    {0x18, 0xEF, "tWTR needs more than 15 clocks, or its SPD byte 37 is 0"},
    {0x19, 0xE0, "tRRD needs more than 15 clocks, or its SPD byte 28 is 0"},
    {0x20, 0xED, "tRTP needs more than 15 clocks, or its SPD byte 38 is 0"},
    {0x21, 0x70, "a dual-rank x16 module in a channel's second slot: the channel's population code exceeds 15"},
};
// clang-format on

}  // namespace

// Searches row by row and stops at the first match, so a second row for the same code would never
// be shown. The step numbers jump from 0x09 to 0x10 and from 0x19 to 0x20, so a value such as 0x0A
// has no row and gives nullptr. The text has static lifetime and must not be freed.
const char* ProgressCodeMeaning(uint8_t code) {
  for (const CodeText& row : ProgressTable) {
    if (row.code == code) return row.text;
  }
  return nullptr;
}

// Same search over the fatal rows. Test the result for nullptr before printing it, because an
// unlisted byte gets no default text.
const char* FatalCodeMeaning(uint8_t code) {
  for (const CodeText& row : FatalTable) {
    if (row.code == code) return row.text;
  }
  return nullptr;
}

// The pair gives the narrowest answer: (0x16, 0xE0) returns the tWR text, while (0x22, 0xE0)
// matches no pair and returns the general 0xE0 text. Both parameters have the same type, so
// swapped arguments compile: (0xE0, 0x16) returns nullptr.
const char* FailedCheck(uint8_t progress, uint8_t fatal) {
  for (const CheckText& row : CheckTable) {
    if (row.progress == progress && row.fatal == fatal) return row.text;
  }
  return FatalCodeMeaning(fatal);
}

}  // namespace tools
