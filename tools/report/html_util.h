// Text and attribute values in the self-contained HTML reports (the page around them is in
// page_frame.h).
#ifndef MEMINIT_TOOLS_REPORT_HTML_UTIL_H_
#define MEMINIT_TOOLS_REPORT_HTML_UTIL_H_

#include <string>

namespace tools {

// Text or attribute value with &, <, >, " and ' escaped.
std::string Html(const std::string& text);

}  // namespace tools

#endif  // MEMINIT_TOOLS_REPORT_HTML_UTIL_H_
