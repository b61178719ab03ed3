/*
 * Supplies the opening and closing text that a report wraps around its own sections. The style
 * sheet, script and fill patterns are constants pasted into the page, so the frame loads nothing
 * from elsewhere. The start must come first and the end last: the script in the head writes to an
 * element that the end supplies, and figures in between refer to the patterns by id.
 */
#include "tools/report/page_frame.h"

#include "tools/report/html_util.h"

namespace tools {

namespace {

// System fonts only: the page must render the same on a machine without network access.
constexpr const char* kStyle = R"css(
:root { color: #000; background: #fff; }
body { font: 14px/1.4 "DejaVu Sans", "Liberation Sans", Arial, sans-serif; margin: 1.5em auto;
       max-width: 980px; padding: 0 1em; }
h1 { font-size: 1.5em; margin: 0 0 .3em; }
h2 { font-size: 1.2em; border-bottom: 2px solid #000; margin: 1.6em 0 .5em; }
h3 { font-size: 1.05em; margin: 1em 0 .3em; }
table { border-collapse: collapse; margin: .4em 0; }
th, td { border: 1px solid #666; padding: 2px 6px; text-align: right; vertical-align: top; }
th { background: #eee; } td.l, th.l { text-align: left; }
code, .mono { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; }
.note { color: #333; font-style: italic; }
.stop { border: 3px double #000; padding: .5em .8em; margin: .6em 0; background: #f4f4f4; }
.stop strong { letter-spacing: .05em; }
.bad { font-weight: bold; text-decoration: underline; }
tr.refused td { border-top: 2px solid #000; border-bottom: 2px solid #000; }
.cmds { display: flex; flex-wrap: wrap; gap: 3px; margin: .2em 0 .6em; }
.cmd { border: 1px solid #000; padding: 1px 5px; font: 12px "DejaVu Sans Mono", monospace; }
.cmd small { display: block; font-size: 10px; color: #333; }
.violation { border: 2px dashed #000; padding: 2px 6px; margin: 2px 0; font-weight: bold; }
svg { display: block; margin: .4em 0; max-width: 100%; height: auto; }
svg text { font: 11px "DejaVu Sans", Arial, sans-serif; fill: #000; }
svg .small { font-size: 9px; }
.cols { columns: 3; column-gap: 1.5em; font-size: 12px; }
.cols table { break-inside: auto; }
.cols tr { break-inside: avoid; }
#script-errors:empty { display: none; }
#script-errors { border: 2px solid #000; white-space: pre-wrap; }
@media print { body { max-width: none; margin: 0; } h2 { break-after: avoid; }
               svg, table, .stop { break-inside: avoid; } }
)css";

// Runs in the head, so the handler is in place before the body is parsed. The error element is
// looked up when an error happens, since it comes at the very end; an error raised before it
// exists is not shown. In this raw string the newline escape reaches the script as written, and
// the element's pre-wrap style makes it a visible line break.
constexpr const char* kScript = R"js(
window.onerror = function (message, source, line) {
  var out = document.getElementById('script-errors');
  if (out) out.textContent += 'script error: ' + message + ' (line ' + line + ')\n';
};
document.addEventListener('DOMContentLoaded', function () {
  document.documentElement.setAttribute('data-script', 'ran');
});
)js";

// Zero size and absolute position keep the holder from taking room in the page. The raw string
// needs its own delimiter: a bare one would end at the bracket and quote that close rotate(45).
constexpr const char* kPatterns =
    R"svg(<svg width="0" height="0" style="position:absolute" aria-hidden="true"><defs>
<pattern id="pat-hatch" width="6" height="6" patternUnits="userSpaceOnUse" patternTransform="rotate(45)"><rect width="6" height="6" fill="#fff"/><line x1="0" y1="0" x2="0" y2="6" stroke="#000" stroke-width="2"/></pattern>
<pattern id="pat-cross" width="6" height="6" patternUnits="userSpaceOnUse"><rect width="6" height="6" fill="#fff"/><path d="M0 0L6 6M6 0L0 6" stroke="#000" stroke-width="1"/></pattern>
<pattern id="pat-dots" width="5" height="5" patternUnits="userSpaceOnUse"><rect width="5" height="5" fill="#fff"/><circle cx="2.5" cy="2.5" r="1" fill="#000"/></pattern>
<pattern id="pat-dense" width="4" height="4" patternUnits="userSpaceOnUse" patternTransform="rotate(-45)"><rect width="4" height="4" fill="#999"/><line x1="0" y1="0" x2="0" y2="4" stroke="#000" stroke-width="1.5"/></pattern>
<pattern id="pat-stop" width="8" height="8" patternUnits="userSpaceOnUse" patternTransform="rotate(45)"><rect width="8" height="8" fill="#fff"/><line x1="0" y1="0" x2="0" y2="8" stroke="#000" stroke-width="4"/></pattern>
</defs></svg>
)svg";

}  // namespace

// The title is escaped, but pageStyle goes in as it is, since entities are not decoded inside a
// style element. It follows the shared rules, so at equal specificity the report's own rule wins.
std::string HtmlPageStart(const std::string& title, const std::string& pageStyle) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<title>" + Html(title) + "</title>\n<style>" + kStyle + pageStyle + "</style>\n";
  // The first piece is made a std::string because two char pointers cannot be added.
  out += std::string("<script>") + kScript + "</script>\n</head>\n<body>\n";
  out += kPatterns;
  return out;
}

// The element must stay wholly empty, without even a space, for the style sheet's :empty rule to
// hide it until an error is written.
std::string HtmlPageEnd() {
  return "<div id=\"script-errors\"></div>\n</body>\n</html>\n";
}

}  // namespace tools
