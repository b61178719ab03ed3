// Small helpers for the self-contained HTML reports: escaping and the pieces every report page
// shares (style sheet, fill patterns that read in black and white, the error-catching script).
#ifndef MEMINIT_TOOLS_REPORT_HTML_UTIL_H_
#define MEMINIT_TOOLS_REPORT_HTML_UTIL_H_

#include <string>

namespace tools {

// Text or attribute value with &, <, >, " and ' escaped.
std::string Html(const std::string& text);

// "<!DOCTYPE html>" up to and including "<body>": title, the style sheet, the script that records
// any script error into the element #script-errors (which the page must contain) and marks the
// root element with data-script="ran", and an invisible SVG holding the shared fill patterns:
// url(#pat-hatch), url(#pat-cross), url(#pat-dots), url(#pat-dense), url(#pat-stop).
std::string HtmlPageStart(const std::string& title);
// The error element and "</body></html>".
std::string HtmlPageEnd();

}  // namespace tools

#endif  // MEMINIT_TOOLS_REPORT_HTML_UTIL_H_
