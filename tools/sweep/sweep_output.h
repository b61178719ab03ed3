// The results of a sweep: counts by outcome with an example set for each (the compatibility
// matrix), as a human table and as JSON, and the one-row-per-set CSV, written as rows arrive.
#ifndef MEMINIT_TOOLS_SWEEP_SWEEP_OUTPUT_H_
#define MEMINIT_TOOLS_SWEEP_SWEEP_OUTPUT_H_

#include <stdint.h>

#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <tuple>

#include "tools/sweep/sweep_run.h"
#include "tools/sweep/sweep_space.h"

namespace tools {

// What a fatal code means (the condition the module stops on, from tools/code_meanings.h); empty
// for an unknown code.
std::string SweepFatalMeaning(uint8_t code);

// The class of outcome a row counts under.
struct OutcomeKey {
  int kind = 0;       // the sim::Outcome value
  uint16_t rate = 0;  // returned: MT/s (kept negated order by the comparison below)
  uint8_t cl = 0, channels = 0;
  uint32_t mib = 0;
  uint8_t code = 0;   // fatal: the code; stopped/reset: the last progress code
  uint8_t post = 0;   // fatal: the last progress code before it
  std::string where;  // hang: the register polled
  bool operator<(const OutcomeKey& o) const;
};
OutcomeKey KeyOf(const SweepRow& row);
std::string Describe(const OutcomeKey& key);

// Counts rows by outcome as they arrive; keeps the first row of each class as its example.
class SweepTally {
 public:
  void Add(const SweepRow& row);
  uint64_t Total() const { return total_; }
  struct Entry {
    uint64_t count = 0;
    SweepRow example;
  };
  const std::map<OutcomeKey, Entry>& Entries() const { return entries_; }

 private:
  uint64_t total_ = 0;
  std::map<OutcomeKey, Entry> entries_;
};

// A short account of the sweep for the headers of the outputs.
struct SweepHeader {
  uint64_t spaceSize = 0;
  size_t moduleCount = 0;
  std::string slots;      // "0,1,2,3"
  std::string busRates;   // "533,800,1066" or "preset"
  std::string revisions;  // "0x00,0x03" or "preset"
  SweepPlan plan;
};

std::string SweepTable(const SweepHeader& header, const SweepSpace& space, const SweepTally& tally);
nlohmann::ordered_json SweepJson(const SweepHeader& header, const SweepSpace& space,
                                 const SweepTally& tally);

// The CSV form: a header line, then one line per row.
void WriteCsvHeader(std::ostream& out);
void WriteCsvRow(std::ostream& out, const SweepSpace& space, const SweepRow& row);

}  // namespace tools

#endif  // MEMINIT_TOOLS_SWEEP_SWEEP_OUTPUT_H_
