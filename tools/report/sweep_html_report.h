// The picture of a sweep for `meminit sweep --report`: one self-contained HTML page with the
// outcome classes and their shares, a matrix of modules against outcomes, and a map of every set
// (up to a limit) in row order, each cell lettered by its outcome so that it reads in black and
// white. Counts are gathered row by row, so a sweep of any size keeps only the matrix and the
// first cells.
//
// data-* attributes for tests: #sweep-summary data-sets; the class table's rows data-class (the
// letter), data-count, data-describe; matrix cells data-module, data-name, data-class, data-count;
// set cells data-row, data-class.
#ifndef MEMINIT_TOOLS_REPORT_SWEEP_HTML_REPORT_H_
#define MEMINIT_TOOLS_REPORT_SWEEP_HTML_REPORT_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tools/sweep/sweep_output.h"

namespace tools {

class SweepPicture {
 public:
  // Sets shown one by one in the map; the matrix and the classes count every set.
  static constexpr size_t kMaxCells = 5000;

  void Add(const SweepRow& row);
  std::string Html(const SweepHeader& header, const SweepSpace& space) const;

  // The class a set is drawn under: a boot by data rate and CAS latency, any other outcome as the
  // sweep table's detail (fatal code with the check that failed, and so on).
  static OutcomeKey ClassOf(const SweepRow& row);

 private:
  uint64_t total_ = 0;
  std::map<OutcomeKey, uint64_t> classes_;
  std::map<OutcomeKey, SweepRow> examples_;
  // Per module: sets holding it (in any slot, counted once per set) by class.
  std::map<int, std::map<OutcomeKey, uint64_t>> matrix_;
  std::vector<std::pair<DimmSet, OutcomeKey>> cells_;
  std::vector<uint64_t> cellRows_;
};

}  // namespace tools

#endif  // MEMINIT_TOOLS_REPORT_SWEEP_HTML_REPORT_H_
