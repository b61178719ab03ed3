// The results of a sweep: counts by outcome with an example set for each (the compatibility
// matrix), as a human table and as JSON, and the one-row-per-set CSV, written as rows arrive.
#ifndef MEMINIT_TOOLS_SWEEP_GRID_SWEEP_OUTPUT_H_
#define MEMINIT_TOOLS_SWEEP_GRID_SWEEP_OUTPUT_H_

#include <stdint.h>

#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tools/sweep_grid/sweep_run.h"
#include "tools/sweep_grid/sweep_space.h"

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
  // `count` rows of class `key` counted elsewhere (another shard), `example` the first of them.
  void AddCounted(const OutcomeKey& key, uint64_t count, const SweepRow& example);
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

// The class a set counts under in the matrices: a boot by data rate and CAS latency, any other
// outcome as the table's detail (fatal code with the check that failed, and so on).
OutcomeKey ClassOf(const SweepRow& row);
// A class in words: "booted 667 MT/s CL5", or the outcome's description.
std::string ClassText(const OutcomeKey& key);
// A refusal: a fatal stop or a halt without a code.
bool IsRefusal(const OutcomeKey& key);

// Modules against outcomes, gathered row by row:
//  - per module, the sets holding it by class, where a refusal is charged only to the module
//    refused (the slot the module's checks stopped at); its partners count the set as refused
//    with another module;
//  - sets of exactly two modules, by the unordered pair of modules, by class;
//  - sets of one module: the module's verdict alone, by class.
class SweepMatrix {
 public:
  using Counts = std::map<OutcomeKey, uint64_t>;
  struct ModuleCounts {
    Counts own;                   // sets holding the module, by class (refusals its own)
    uint64_t partnerRefused = 0;  // sets refused for another module beside it
  };
  void Add(const SweepRow& row);
  // Counts gathered elsewhere (another shard's), added as they are.
  void AddModule(int module, const OutcomeKey& key, uint64_t count) {
    modules_[module].own[key] += count;
  }
  void AddPartnerRefused(int module, uint64_t count) { modules_[module].partnerRefused += count; }
  void AddPair(int a, int b, const OutcomeKey& key, uint64_t count) {
    pairs_[{a, b}][key] += count;
  }
  void AddAlone(int module, const OutcomeKey& key, uint64_t count) { alone_[module][key] += count; }
  const std::map<int, ModuleCounts>& Modules() const { return modules_; }
  const std::map<std::pair<int, int>, Counts>& Pairs() const { return pairs_; }
  const std::map<int, Counts>& Alone() const { return alone_; }

 private:
  std::map<int, ModuleCounts> modules_;
  std::map<std::pair<int, int>, Counts> pairs_;
  std::map<int, Counts> alone_;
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
                                 const SweepTally& tally, const SweepMatrix& matrix);

// The CSV form: a header line, then one line per row. `detail` is the register a hang polls or
// what a fault of the firmware engine was.
const char* CsvHeader();
// The fields of a CSV line, with the quoting WriteCsvRow uses undone.
std::vector<std::string> SplitCsvLine(const std::string& line);
// The first eight fields of a row's line (row, index, the four slots, bus rate, revision): what
// a set of the space is, for telling whether a row comes from this sweep.
std::string ExpectedCsvPrefix(const SweepSpace& space, const SweepRow& row);
void WriteCsvHeader(std::ostream& out);
void WriteCsvRow(std::ostream& out, const SweepSpace& space, const SweepRow& row);

}  // namespace tools

#endif  // MEMINIT_TOOLS_SWEEP_GRID_SWEEP_OUTPUT_H_
