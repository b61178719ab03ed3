// The picture of a sweep for `meminit sweep --report`: one self-contained HTML page with the
// outcome classes and their shares, a matrix of modules against outcomes, and a map of every set
// (up to a limit) in row order, each cell lettered by its outcome so that it reads in black and
// white. Counts are gathered row by row, so a sweep of any size keeps only the matrix and the
// first cells.
//
// data-* attributes for tests: #sweep-summary data-sets; the class table's rows data-class (the
// letter), data-count, data-describe; matrix cells data-module, data-name, data-class, data-count,
// and each module's data-refused-with-another; pair cells data-pair ("A,B": the modules of the
// row and column), data-classes and data-counts (the letters and counts, in class order), and
// the verdict alone data-alone (the module), data-classes, data-counts; set cells data-row,
// data-class.
#ifndef MEMINIT_TOOLS_REPORT_SWEEP_HTML_REPORT_H_
#define MEMINIT_TOOLS_REPORT_SWEEP_HTML_REPORT_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tools/sweep_grid/sweep_output.h"

namespace tools {

class SweepPicture {
 public:
  // Sets shown one by one in the map; the matrix and the classes count every set.
  static constexpr size_t kMaxCells = 5000;

  void Add(const SweepRow& row);
  // `matrix` holds the same rows, gathered by the caller (it feeds --json too).
  std::string Html(const SweepHeader& header, const SweepSpace& space,
                   const SweepMatrix& matrix) const;

 private:
  uint64_t total_ = 0;
  std::map<OutcomeKey, uint64_t> classes_;
  std::map<OutcomeKey, SweepRow> examples_;
  std::vector<std::pair<DimmSet, OutcomeKey>> cells_;
  std::vector<uint64_t> cellRows_;
};

}  // namespace tools

#endif  // MEMINIT_TOOLS_REPORT_SWEEP_HTML_REPORT_H_
