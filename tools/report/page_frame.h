// The frame every self-contained HTML report page shares: the style sheet, fill patterns that
// read in black and white, the error-catching script, and the end of the page.
#ifndef MEMINIT_TOOLS_REPORT_PAGE_FRAME_H_
#define MEMINIT_TOOLS_REPORT_PAGE_FRAME_H_

#include <string>

namespace tools {

// "<!DOCTYPE html>" up to and including "<body>": title, the style sheet, the script that records
// any script error into the element #script-errors (which the page must contain) and marks the
// root element with data-script="ran", and an invisible SVG holding the shared fill patterns:
// url(#pat-hatch), url(#pat-cross), url(#pat-dots), url(#pat-dense), url(#pat-stop).
// `pageStyle` is added to the style sheet, for what one report alone needs.
std::string HtmlPageStart(const std::string& title, const std::string& pageStyle = "");
// The error element and "</body></html>".
std::string HtmlPageEnd();

}  // namespace tools

#endif  // MEMINIT_TOOLS_REPORT_PAGE_FRAME_H_
