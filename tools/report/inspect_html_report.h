// The page of `meminit inspect --report`: the boot report's sections that registers alone can
// fill, drawn by the boot report's own code from the dumps, and a list of which sections the
// dumps fill and why the others stay empty (they need the access trace of a boot).
//
// Numbers that tests read are carried in data-* attributes, as in the boot report (the address
// map, timing and calibration sections carry the boot report's attributes), plus:
//   #summary             data-rate, data-cl, data-total-mb (0 when unknown)
//   #sections li         data-section (the boot report's section id), data-filled (1 or 0)
//   #notes li            one per note
//   #comparison tr       data-field, data-real, data-meminit (with --slot)
#ifndef MEMINIT_TOOLS_REPORT_INSPECT_HTML_REPORT_H_
#define MEMINIT_TOOLS_REPORT_INSPECT_HTML_REPORT_H_

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tools/decode/compare.h"
#include "tools/decode/inspect_view.h"

namespace tools {

// `spd`: the --slot dumps (their minimums beside the timings); `comparison` with --slot.
std::string InspectHtmlReport(const InspectView& view,
                              const std::array<std::optional<std::vector<uint8_t>>, 4>& spd,
                              const std::optional<Comparison>& comparison);

}  // namespace tools

#endif  // MEMINIT_TOOLS_REPORT_INSPECT_HTML_REPORT_H_
