// The boot report's page: the sections in order, and what several of them use.
#include "tools/report/boot_html_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/base/code_meanings.h"
#include "tools/decode/boot_report.h"
#include "tools/report/boot_sections.h"
#include "tools/report/page_frame.h"

namespace tools {

namespace boot_page {

// The whole list is searched, not just its end, so a step still counts as reached after later
// codes. It says that the step was entered, not that it finished.
bool Reached(const sim::Board& board, uint8_t code) {
  return std::find(board.postCodes.begin(), board.postCodes.end(), code) != board.postCodes.end();
}

// Before its step the configuration record holds only zeros (see StagesChosen).
bool RateChosen(const sim::Board& board, const sim::BootRecords& records) {
  const DramConfig& config = records.config;
  // The stage has to be tested along with the bounds, because a record of zeros would pass both of
  // them.
  return BootStages(board, records).rate && config.memFreq < 5 && config.fsbFreq < 4;
}

uint8_t LastCode(const sim::Board& board) {
  return board.postCodes.empty() ? 0 : board.postCodes.back();
}

// A note under a section whose step the boot stopped in, or that a warm start kept.
std::string StepNote(const sim::Board& board, const sim::RunResult& run, uint8_t code,
                     const DramConfig& config, bool fullOnly) {
  std::string out;
  // A boot that returned may have this code as its last one and still have finished the step, so
  // the outcome is tested too. With no codes written, LastCode gives 0, which matches none of the
  // steps asked about here.
  if (run.outcome != sim::Outcome::kReturned && LastCode(board) == code) {
    out += "<p class=\"note\">The boot stopped in this step: the values are what it left.</p>\n";
  }
  if (fullOnly && config.warmStart) {
    out +=
        "<p class=\"note\">Warm start: this step did not run; the controller kept these "
        "settings from the earlier boot.</p>\n";
  }
  return out;
}

const char* CodeText(uint8_t code) {
  // The lookup gives null for a code it does not know; the fallback means that callers get text
  // they can print in either case.
  const char* text = ProgressCodeMeaning(code);
  return text ? text : "unknown code";
}

}  // namespace boot_page

std::string BootHtmlReport(const sim::Board& board, const sim::BootRecords& records,
                           const sim::RunResult& run,
                           const std::array<std::string, kSlots>& files) {
  const DramConfig& c = records.config;
  std::string out = HtmlPageStart("meminit boot report");
  out += fmt::format(
      "<h1>meminit boot report</h1>\n<p>One boot of the memory initialisation on "
      "the simulated board: {} accesses, {} progress codes.</p>\n",
      board.accessCount, board.postCodes.size());
  out += boot_page::Summary(board, records, run);
  out += boot_page::Slots(board, records, run, files);
  out += boot_page::Timeline(board, run);
  out += boot_page::AddressMap(board, run, c);
  out += boot_page::Timings(board, records);
  out += boot_page::Commands(board, run, c);
  // This heading stands outside the sections because the three that follow share it; each of them
  // opens and closes its own element, even when it has only a note to show.
  out += "<h2 id=\"calibration\">Calibration</h2>\n";
  out += boot_page::ReceiveEnable(board, run, c);
  out += boot_page::PhaseDetection(board, run, c);
  out += boot_page::GroupDelays(board, run, c);
  out += boot_page::ProgressTable(board);
  out += HtmlPageEnd();
  return out;
}

}  // namespace tools
