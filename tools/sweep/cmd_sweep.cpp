// `meminit sweep`: a cold boot for every DIMM set of a space, counted into a compatibility matrix.
#include "tools/sweep/cmd_sweep.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/meminit.h"
#include "tools/base/cli_common.h"
#include "tools/base/outputs.h"
#include "tools/cli/shared_options.h"
#include "tools/report/sweep_html_report.h"
#include "tools/sweep_grid/sweep_output.h"
#include "tools/sweep_grid/sweep_run.h"
#include "tools/sweep_grid/sweep_space.h"

namespace tools {

namespace {

// Registers `sweep` and `sweep merge`, and turns their options into a SweepSpace, a SweepHeader
// and a plan through BuildSweep. A sweep runs the plan's sets and passes each finished row to
// SweepSinks, which counts it and feeds the CSV and picture; the JSON, the report and the table
// are made once the run is over. A merge rebuilds the same space from the same options. It then
// feeds the shards' CSV rows, in row order, through those same sinks, or sums the shards' JSON
// counts in MergeJson. Parsing only stores an action, so the work starts when the caller runs it.
struct SweepOptions {
  std::string modulesDir;
  std::vector<int> rows, cols, banks, width, ranks, ecc, moduleType, burst, memoryType;
  std::vector<std::string> speed;
  std::vector<int> slots;
  BoardOptions board;  // --set and --engine
  int64_t count = 0;   // 0: every set
  uint64_t seed = 1;
  std::string shard;
  int jobs = 0;  // 0: every core
  bool all = false;
  std::string jsonFile, csvFile;
  std::string reportFile;
  bool listModules = false;
};

// True when at least one grid option was given. Modules uses it both to refuse a mix with
// --modules and to choose between the default grid and a built one, so a new axis has to be added
// here as well as to the copy into GridAxes.
bool AnyAxis(const SweepOptions& o) {
  return !o.rows.empty() || !o.cols.empty() || !o.banks.empty() || !o.width.empty() ||
         !o.ranks.empty() || !o.speed.empty() || !o.ecc.empty() || !o.moduleType.empty() ||
         !o.burst.empty() || !o.memoryType.empty();
}

// Takes the modules from one of three sources: the dumps of a folder, the default grid when no
// axis was named, or a grid built from the named axes. Sweep and merge both come through here, so
// equal options lead to the same source.
std::vector<SweepModule> Modules(const SweepOptions& o) {
  if (!o.modulesDir.empty()) {
    // Checked before the folder is read, so a contradictory command line fails without a list of
    // skipped files ahead of the error.
    if (AnyAxis(o))
      throw ToolError(kExitUsage, "--modules and the grid options exclude each other");
    std::vector<std::string> skipped;
    std::vector<SweepModule> modules = ModulesFromDir(o.modulesDir, skipped);
    // Notes go to stderr because stdout may be carrying the CSV, JSON or report ('-').
    for (const std::string& note : skipped) std::cerr << "meminit: skipped " << note << "\n";
    return modules;
  }
  if (!AnyAxis(o)) return DefaultGrid();
  // An axis that was not named is handed over as an empty list.
  GridAxes axes;
  axes.rows = o.rows;
  axes.cols = o.cols;
  axes.banks = o.banks;
  axes.width = o.width;
  axes.ranks = o.ranks;
  axes.speed = o.speed;
  axes.ecc = o.ecc;
  axes.moduleType = o.moduleType;
  axes.burst = o.burst;
  axes.memoryType = o.memoryType;
  return BuildGrid(axes);
}

// Puts a comma before each part once the output has text: {"0", "2"} gives "0,2", and an empty
// list gives an empty string.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

// Turns --count, --seed and --shard into a plan. Without --count the plan is not marked as
// sampled, and without --shard the shard fields keep the defaults of SweepPlan.
SweepPlan Plan(const SweepOptions& o, uint64_t spaceSize) {
  SweepPlan plan;
  plan.spaceSize = spaceSize;
  plan.seed = o.seed;
  if (o.count > 0) {
    plan.sampled = true;
    plan.count = static_cast<uint64_t>(o.count);
  }
  if (!o.shard.empty()) {
    // "1/4" splits at the slash into shard 1 of 4. Shards count from 0, so "3/4" is the last of
    // that split and "4/4" is refused.
    const size_t slash = o.shard.find('/');
    if (slash == std::string::npos) throw ToolError(kExitUsage, "--shard: expected I/N");
    plan.shard = ParseNumber(o.shard.substr(0, slash), UINT64_MAX, "--shard");
    plan.shardCount = ParseNumber(o.shard.substr(slash + 1), UINT64_MAX, "--shard");
    if (plan.shardCount == 0 || plan.shard >= plan.shardCount) {
      throw ToolError(kExitUsage, fmt::format("--shard {}: I must be below N", o.shard));
    }
  }
  return plan;
}

// The progress bar, drawn on stderr when it is a terminal.
class ProgressBar {
 public:
  // Decides once whether to draw, so a redirected stderr gets no control characters. The members
  // are initialised in the order they are declared, which is why `last_` can copy `start_`.
  explicit ProgressBar(uint64_t total)
      : total_(total), shown_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}
  // Redraws the bar for `done` finished sets. `done` must not exceed `total_`: the time left comes
  // from an unsigned subtraction, and the filled part would outgrow the bar.
  void Update(uint64_t done) {
    if (!shown_) return;
    const auto now = Clock::now();
    // At most one redraw per 200 ms keeps the terminal from slowing the sweep. The last set is let
    // through regardless, so the bar reaches 100%.
    if (done != total_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Both divisions have a guard: no elapsed time gives rate 0, and a total of 0 counts as
    // complete.
    const double rate = seconds > 0 ? done / seconds : 0;
    const double fraction = total_ ? static_cast<double>(done) / total_ : 1;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    // At half way `filled` is 15: fifteen '#', then resize pads with dots to the full 30.
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    // With 500 of 2000 sets done in 10 s the rate is 50 per second, and the 1500 left take 30 s,
    // shown as 0:00:30. A rate of 0 shows no time left instead of dividing by it.
    const uint64_t left = rate > 0 ? static_cast<uint64_t>((total_ - done) / rate) : 0;
    // The carriage return draws over the previous bar, and the escape sequence clears whatever a
    // longer earlier text left at the end of the line.
    std::cerr << fmt::format("\r[{}] {:5.1f}% {}/{} {:.0f} sets/s {}:{:02}:{:02} left\033[K", bar,
                             100 * fraction, done, total_, rate, left / 3600, left / 60 % 60,
                             left % 60)
              << std::flush;
  }
  // Erases the bar, so that the summary line that follows starts on an empty line.
  void Finish() {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
  }

 private:
  using Clock = std::chrono::steady_clock;
  uint64_t total_;
  bool shown_;
  Clock::time_point start_, last_;
};

// Sets a sweep runs without --all: a larger one is hours of work, asked for on purpose.
constexpr uint64_t kLargestWithoutAll = 10'000'000;
// A set of the default grid takes about 50 us on one core of a usual machine: a whole cold boot
// without trace about 0.1 ms, and most sets stop before the boot's long steps.
constexpr double kSecondsPerSet = 5e-5;

// Assumes the work divides evenly over the jobs: 100,000 sets take 5 s on one job and 1.25 s on
// four. `jobs` must not be 0.
double EstimatedSeconds(uint64_t sets, int jobs) {
  return static_cast<double>(sets) * kSecondsPerSet / jobs;
}

// Changes unit at one and a half of the next one, so small counts of a large unit are not rounded
// too coarsely: 89 s stays "89 s", 100 s becomes "2 min" and 5400 s becomes "1.5 h".
std::string Duration(double seconds) {
  if (seconds < 1) return "a second";
  if (seconds < 90) return fmt::format("{:.0f} s", seconds);
  if (seconds < 5400) return fmt::format("{:.0f} min", seconds / 60);
  return fmt::format("{:.1f} h", seconds / 3600);
}

// 161243136 as 161,243,136.
std::string Thousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three. 10000000 has
    // eight digits, so commas fall before index 2 (six left) and index 5 (three left). The test on
    // `i` prevents a leading comma when the length itself is a multiple of three.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The space and header of the sweep the options describe (the same for a sweep and its merge).
void BuildSweep(const SweepOptions& o, SweepSpace& space, SweepHeader& header) {
  space.modules = Modules(o);
  std::vector<std::string> slotNames;
  if (!o.slots.empty()) {
    // --slots replaces the default set of slots: all four are cleared first, then the named ones
    // switched on. The values index the array unchecked here; the range check on the option keeps
    // them within 0 to 3.
    space.slotUsed = {false, false, false, false};
    for (int slot : o.slots) space.slotUsed[static_cast<size_t>(slot)] = true;
  }
  // Names are read back from `slotUsed`, not from the option, so they come out ascending and
  // without repeats: --slots 2,0,2 gives "0,2".
  for (int slot = 0; slot < 4; ++slot) {
    if (space.slotUsed[slot]) slotNames.push_back(std::to_string(slot));
  }
  // Has to come before Size() and the lists below, because a preset can fix the bus rate or the
  // revision and so remove that dimension from the space.
  space.ApplyPresets(o.board.Presets());

  header.spaceSize = space.Size();
  header.moduleCount = space.modules.size();
  header.slots = Join(slotNames);
  std::vector<std::string> buses, revisions;
  for (uint8_t index : space.busIndexes) buses.push_back(std::to_string(BusRateTable[index]));
  for (uint8_t revision : space.revisions) revisions.push_back(fmt::format("0x{:02x}", revision));
  // An empty list means the value is not swept, so the header says so in words.
  header.busRates = buses.empty() ? "as preset" : Join(buses);
  header.revisions = revisions.empty() ? "as preset" : Join(revisions);
  // Comes last, since the plan needs the final size of the space.
  header.plan = Plan(o, header.spaceSize);
}

// What a sweep writes, gathered row by row in row order, and written once every row is in.
struct SweepSinks {
  static constexpr uint64_t kRowsPerWriteCheck = 4096;

  // Owns the output streams, including the one `csv` points to, so it must live as long as that
  // pointer is used.
  Outputs outputs;
  // Null when no --csv was asked for.
  std::ostream* csv = nullptr;
  SweepTally tally;
  SweepMatrix matrix;
  // Null without --report, so a sweep that wants no picture does not collect one.
  std::unique_ptr<SweepPicture> picture;

  explicit SweepSinks(const SweepOptions& o) {
    // Every output is checked before the first row, and each file is written whole.
    outputs.Add("--csv", o.csvFile);
    outputs.Add("--json", o.jsonFile);
    outputs.Add("--report", o.reportFile);
    // The CSV is written as the rows arrive, unlike the JSON and the report, which need the
    // complete counts and wait for Finish.
    csv = outputs.Has("--csv") ? &outputs.Stream("--csv") : nullptr;
    if (csv) WriteCsvHeader(*csv);
    if (!o.reportFile.empty()) picture = std::make_unique<SweepPicture>();
  }
  // Takes one finished row. Rows must arrive in row order, because the CSV is written in the order
  // of the calls, and calls must not overlap, because nothing here takes a lock.
  void Add(const SweepSpace& space, const SweepRow& row) {
    // The tally is updated first, so its total already includes this row when the write check
    // below uses it: the check falls on rows 4096, 8192 and so on.
    tally.Add(row);
    matrix.Add(row);
    if (picture) picture->Add(row);
    if (csv) {
      WriteCsvRow(*csv, space, row);
      // A CSV that can no longer be written (a full disk) ends the sweep now, not hours later.
      if (tally.Total() % kRowsPerWriteCheck == 0) outputs.CheckWritten();
    }
  }
  // Call once, after the last row. Each output is filled first and Commit comes last, so an
  // exception while the JSON or the report is being made means Commit is not reached.
  void Finish(const SweepHeader& header, const SweepSpace& space) {
    if (outputs.Has("--json")) {
      outputs.Write("--json", SweepJson(header, space, tally, matrix).dump(2) + "\n");
    }
    if (picture) outputs.Write("--report", picture->Html(header, space, matrix));
    outputs.Text(SweepTable(header, space, tally));
    outputs.Commit();
  }
};

// Runs the checks from cheap to costly: listing modules, building the space, the engine, the size
// limit, the outputs, and then the boots. The boots' own outcomes do not change the exit status.
int Sweep(const SweepOptions& o) {
  SweepSpace space;
  SweepHeader header;
  // Handled before BuildSweep, so listing needs no valid slots, presets or shard. The number
  // printed is the module's index in `space.modules`.
  if (o.listModules) {
    space.modules = Modules(o);
    for (size_t i = 0; i < space.modules.size(); ++i) {
      std::cout << fmt::format("{:4}  {}\n", i, space.modules[i].name);
    }
    return kExitReturned;
  }
  BuildSweep(o, space, header);

  const int jobs = WorkerCount(o.jobs);
  RequireEngine(o.board.engine);
  const uint64_t rows = header.plan.Rows();
  // The limit looks at the rows of this plan, not at the size of the space, so a small sample of a
  // huge space runs without --all. Exactly 10,000,000 rows still pass.
  if (rows > kLargestWithoutAll && !o.all) {
    // The message names the size of the space separately when the plan covers less than all of it.
    const std::string sweep = rows == header.spaceSize
                                  ? fmt::format("this space holds {} sets", Thousands(rows))
                                  : fmt::format("this sweep runs {} sets of a space of {}",
                                                Thousands(rows), Thousands(header.spaceSize));
    throw ToolError(kExitUsage,
                    fmt::format("{}, more than {}: give --all to boot every one, or --count N to "
                                "draw a sample (--count 100000 takes about {})",
                                sweep, Thousands(kLargestWithoutAll),
                                Duration(EstimatedSeconds(100000, jobs))));
  }

  // Made after the size check, so a sweep that is refused never gets as far as its output files.
  SweepSinks sinks(o);
  std::cerr << fmt::format("meminit: sweep of {} sets{} on {} job{}, about {}\n", Thousands(rows),
                           rows == header.spaceSize
                               ? ""
                               : fmt::format(" (of a space of {})", Thousands(header.spaceSize)),
                           jobs, jobs == 1 ? "" : "s", Duration(EstimatedSeconds(rows, jobs)));
  ProgressBar progress(header.plan.Rows());
  const auto start = std::chrono::steady_clock::now();
  RunSweep(
      space, header.plan, jobs,
      [&](const SweepRow& row) {
        // The row is added before the bar is updated, because the bar takes its count from the
        // tally.
        sinks.Add(space, row);
        progress.Update(sinks.tally.Total());
      },
      o.board.engine);
  progress.Finish();
  // Measured before the outputs are finished, so the boots per second leave out the time spent
  // making the JSON, the report and the table.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sinks.Finish(header, space);
  const SweepTally& tally = sinks.tally;
  std::cerr << fmt::format("meminit: {} boots in {:.2f} s on {} job{} ({:.0f} boots/s)\n",
                           tally.Total(), seconds, jobs, jobs == 1 ? "" : "s",
                           seconds > 0 ? tally.Total() / seconds : 0.0);
  return kExitReturned;
}

// ---- sweep merge ----

// A shard that cannot be read (a folder, a read error), in the system's words.
ToolError ReadError(const std::string& path) {
  // Reads errno, so callers set it to 0 before the operation that may fail. A value left over from
  // an earlier call would otherwise be reported as the cause; 0 falls back to "read error".
  return ToolError(kExitNoInput,
                   fmt::format("{}: {}", path, errno != 0 ? std::strerror(errno) : "read error"));
}

// One shard's CSV, read a row at a time.
class ShardReader {
 public:
  // Opens the file, checks its header and moves to the first row. A constructed reader is
  // therefore either Done(), as with a file that holds just the header, or has a row ready.
  explicit ShardReader(const std::string& path) : path_(path) {
    RequireRegularFile(path);
    errno = 0;
    in_.open(path);
    if (!in_) throw ReadError(path);
    std::string header;
    const bool read = static_cast<bool>(std::getline(in_, header));
    // Tested before the header is compared, so that a failing disk is not reported as a file of
    // the wrong kind.
    if (in_.bad()) throw ReadError(path);
    if (!read || header != CsvHeader()) {
      throw ToolError(kExitDataError,
                      fmt::format("{}:1: not the CSV of a sweep (expected the header '{}')", path,
                                  CsvHeader()));
    }
    line_ = 1;
    Next();
  }
  bool Done() const { return done_; }
  // Meaningful only while Done() is false: at the end of the file the number of the last row stays
  // in place. Callers ask Done() first.
  uint64_t Row() const { return row_; }
  const std::vector<std::string>& Fields() const { return fields_; }
  const std::string& Line() const { return text_; }
  std::string Where() const { return fmt::format("{}:{}", path_, line_); }
  // Moves to the next row and checks its form. At a plain end of file it sets `done_`; a read
  // error throws, so a shard cut short by one is not mistaken for a complete one.
  void Next() {
    errno = 0;
    if (!std::getline(in_, text_)) {
      if (in_.bad()) throw ReadError(path_);
      done_ = true;
      return;
    }
    // Counted before the checks, so that Where() names the line being checked.
    ++line_;
    fields_ = SplitCsvLine(text_);
    const uint64_t previous = row_;
    // The field count is settled here once, because ParseField and RowOf index up to field 16
    // without a check of their own.
    if (fields_.size() != 17) {
      throw ToolError(kExitDataError,
                      fmt::format("{}: {} fields, a sweep row has 17", Where(), fields_.size()));
    }
    row_ = ParseField(0, UINT64_MAX, "row");
    if (line_ > 2 && row_ <= previous) {
      throw ToolError(kExitDataError,
                      fmt::format("{}: row {} after row {}: a shard's rows come in row order",
                                  Where(), row_, previous));
    }
  }
  // Reads field `i` of the current row as a number up to `max`. An error from ParseNumber is
  // thrown again as a data error with file and line in front, because the bad value is in a file
  // and not on the command line.
  uint64_t ParseField(size_t i, uint64_t max, const char* what) const {
    try {
      return ParseNumber(fields_[i], max, what);
    } catch (const ToolError& e) {
      throw ToolError(kExitDataError, fmt::format("{}: {}", Where(), e.what()));
    }
  }

 private:
  std::string path_;
  std::ifstream in_;
  size_t line_ = 0;
  std::string text_;
  std::vector<std::string> fields_;
  uint64_t row_ = 0;
  bool done_ = false;
};

// Finds the outcome by comparing with OutcomeName, so reading and writing share one spelling. An
// outcome that is not in this list cannot be read back from a shard.
sim::Outcome OutcomeNamed(const std::string& name, const std::string& where) {
  for (sim::Outcome o :
       {sim::Outcome::kReturned, sim::Outcome::kFatal, sim::Outcome::kNoMemory,
        sim::Outcome::kStopped, sim::Outcome::kReset, sim::Outcome::kHang, sim::Outcome::kFault}) {
    if (name == sim::OutcomeName(o)) return o;
  }
  throw ToolError(kExitDataError, fmt::format("{}: '{}' is not an outcome", where, name));
}

// The row a shard's CSV line stands for, checked against the set this sweep has at that row.
SweepRow RowOf(const SweepSpace& space, const SweepPlan& plan, const ShardReader& shard) {
  const std::vector<std::string>& f = shard.Fields();
  SweepRow row;
  row.row = shard.Row();
  // The set is computed from the row number and this sweep's plan, not read from the CSV; the text
  // of the line then has to agree with it.
  row.set = space.At(plan.SetIndex(row.row));
  const std::string expected = ExpectedCsvPrefix(space, row);
  // The comma after the prefix matters: without it an expected prefix ending in "1" would also
  // accept a line that has "12" there. The length is compared first, so the index stays inside the
  // line.
  if (shard.Line().compare(0, expected.size(), expected) != 0 ||
      shard.Line().size() <= expected.size() || shard.Line()[expected.size()] != ',') {
    throw ToolError(kExitDataError,
                    fmt::format("{}: row {} is not the set this sweep has there ({}): the shard "
                                "comes from another sweep (other modules, slots, presets, count "
                                "or seed)",
                                shard.Where(), row.row, expected));
  }
  row.outcome = OutcomeNamed(f[8], shard.Where());
  // An empty field means there was no value, and the row keeps its default.
  if (!f[9].empty()) row.fatalCode = static_cast<uint8_t>(shard.ParseField(9, 0xFF, "code"));
  // Kept as a flag of its own, so that an empty field and a code of 0 stay distinct.
  row.anyPost = !f[10].empty();
  if (row.anyPost) row.lastPost = static_cast<uint8_t>(shard.ParseField(10, 0xFF, "last_post"));
  // These four columns are read for a boot that returned and ignored for any other outcome.
  if (row.outcome == sim::Outcome::kReturned) {
    row.rate = static_cast<uint16_t>(shard.ParseField(11, 0xFFFF, "rate"));
    row.cl = static_cast<uint8_t>(shard.ParseField(12, 0xFF, "cl"));
    row.channels = static_cast<uint8_t>(shard.ParseField(13, 2, "channels"));
    row.mib = static_cast<uint32_t>(shard.ParseField(14, UINT32_MAX, "mib"));
  }
  if (!f[15].empty()) row.failedSlot = static_cast<int8_t>(shard.ParseField(15, 3, "failed_slot"));
  // Field 16 is one column for two kinds of text; the outcome decides whether it says where the
  // boot hung or what the fault was.
  if (row.outcome == sim::Outcome::kHang) row.hangAt = f[16];
  if (row.outcome == sim::Outcome::kFault) row.faultWhat = f[16];
  return row;
}

// A --json file's whole text.
std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path, size_t{1} << 30);
  return std::string(bytes.begin(), bytes.end());
}

// A --json file starts with '{', a --csv file with its header.
bool IsJsonFile(const std::string& path) {
  RequireRegularFile(path);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  char c = 0;
  // Stops at the first character that is not white space. An empty file leaves `c` at 0, counts as
  // CSV, and is then refused by the header check of ShardReader.
  while (in.get(c) && (c == ' ' || c == '\n' || c == '\t' || c == '\r')) {
  }
  // Asked after the loop, since reading from a stream that did not open simply fails at once.
  if (!in.is_open() || in.bad()) throw ReadError(path);
  return c == '{';
}

// The class an outcome of a sweep's --json stands for, read back.
OutcomeKey KeyFromJson(const nlohmann::json& o, const std::string& where) {
  // Which members are read depends on the outcome; the rest of the key keeps its defaults, so
  // outcomes of one kind compare by what matters for that kind.
  OutcomeKey key;
  const sim::Outcome outcome = OutcomeNamed(o.value("outcome", ""), where);
  key.kind = static_cast<int>(outcome);
  // A member that is absent reads as 0.
  auto number = [&](const char* name) { return o.value(name, uint64_t{0}); };
  switch (outcome) {
    case sim::Outcome::kReturned:
      key.rate = static_cast<uint16_t>(number("rate"));
      key.cl = static_cast<uint8_t>(number("cl"));
      key.channels = static_cast<uint8_t>(number("channels"));
      key.mib = static_cast<uint32_t>(number("mib"));
      break;
    case sim::Outcome::kFatal:
      key.code = static_cast<uint8_t>(number("code"));
      key.post = static_cast<uint8_t>(number("last_post"));
      break;
    case sim::Outcome::kStopped:
    case sim::Outcome::kReset:
      // For these two the last POST code goes into `code`, and `post` is left alone; for a fatal
      // outcome, `code` holds the error and `post` the last POST code.
      key.code = static_cast<uint8_t>(number("last_post"));
      break;
    case sim::Outcome::kHang:
      key.where = o.value("hang_at", "");
      break;
    case sim::Outcome::kFault:
      key.where = o.value("fault", "");
      break;
    case sim::Outcome::kNoMemory:
      break;
  }
  return key;
}

// The shards' --json files summed: the counts, the first example of each class and the module
// matrices; every shard of one split once, each of this sweep.
void MergeJson(const SweepOptions& o, const std::vector<std::string>& files,
               const SweepSpace& space, const SweepHeader& header) {
  if (!o.reportFile.empty() || !o.csvFile.empty()) {
    throw ToolError(kExitUsage,
                    "sweep merge: --report and --csv need every row: merge the shards' CSV files");
  }
  // A JSON of this sweep with nothing counted, made just to compare its describing members with
  // those of each file.
  const nlohmann::json expected = SweepJson(header, space, SweepTally{}, SweepMatrix{});
  SweepTally tally;
  SweepMatrix matrix;
  // Filled from the outcomes and used to turn the class texts of the matrices back into keys.
  std::map<std::string, OutcomeKey> classes;  // class text -> class
  std::map<uint64_t, std::string> seen;       // shard index -> file
  // 0 until a file has given the size of the split.
  uint64_t shardCount = 0;
  for (const std::string& file : files) {
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(ReadText(file));
    } catch (const nlohmann::json::exception& e) {
      throw ToolError(kExitDataError, fmt::format("{}: not JSON: {}", file, e.what()));
    }
    // These members describe the whole sweep and must be equal in every shard. The shard's own I/N
    // differs by nature and is checked separately below. A member absent on one side compares as
    // null.
    for (const char* key : {"space", "sampled", "count", "seed"}) {
      const nlohmann::json mine = j.value(key, nlohmann::json());
      const nlohmann::json want = expected.value(key, nlohmann::json());
      if (mine != want) {
        throw ToolError(kExitDataError,
                        fmt::format("{}: its {} is {}, this sweep's {}: a shard of another sweep",
                                    file, key, mine.dump(), want.dump()));
      }
    }
    const std::string shard = j.value("shard", "");
    const size_t slash = shard.find('/');
    if (slash == std::string::npos) {
      throw ToolError(kExitDataError, fmt::format("{}: no shard I/N: not a sweep's --json", file));
    }
    const uint64_t index = ParseNumber(shard.substr(0, slash), UINT64_MAX, file + ": shard");
    const uint64_t count = ParseNumber(shard.substr(slash + 1), UINT64_MAX, file + ": shard");
    // All files must come from one split: shard 0/2 and shard 1/3 together would count some rows
    // twice and miss others.
    if (shardCount != 0 && count != shardCount) {
      throw ToolError(kExitDataError,
                      fmt::format("{}: shard {} of a split into {}, {} is of a split into {}", file,
                                  shard, count, seen.begin()->second, shardCount));
    }
    shardCount = count;
    // emplace leaves an existing entry alone, so on a repeat `seen` still holds the file that gave
    // this shard first, and the message can name both.
    if (!seen.emplace(index, file).second) {
      throw ToolError(kExitDataError, fmt::format("{}: shard {} is {} too: a shard given twice",
                                                  file, shard, seen.at(index)));
    }
    for (const auto& outcome : j.value("outcomes", nlohmann::json::array())) {
      const OutcomeKey key = KeyFromJson(outcome, file);
      OutcomeKey cls = key;
      // The matrices tell classes apart without channels and size, so these are cleared before the
      // text is made. Outcomes that differ just there share one entry, while the tally below still
      // gets the full key.
      cls.channels = 0;
      cls.mib = 0;
      classes.emplace(ClassText(cls), cls);
      SweepRow example;
      example.row = outcome["example"].value("row", uint64_t{0});
      // The example's set is rebuilt from its index in this sweep's space and then compared slot
      // by slot. That catches shards made from other modules even when the space has the same
      // size.
      example.set = space.At(outcome["example"].value("index", uint64_t{0}));
      for (int slot = 0; slot < 4; ++slot) {
        if (outcome["example"]["slots"][slot] != space.SlotName(example.set, slot)) {
          throw ToolError(kExitDataError,
                          fmt::format("{}: its example of row {} holds {} in slot {}, where this "
                                      "sweep has {}: a shard of another sweep",
                                      file, example.row, outcome["example"]["slots"][slot].dump(),
                                      slot, space.SlotName(example.set, slot)));
        }
      }
      tally.AddCounted(key, outcome.value("count", uint64_t{0}), example);
    }
    auto classOf = [&](const nlohmann::json& c) {
      const auto it = classes.find(c.value("class", ""));
      if (it == classes.end()) {
        throw ToolError(kExitDataError, fmt::format("{}: class '{}' is none of its outcomes", file,
                                                    c.value("class", "")));
      }
      return it->second;
    };
    // The three matrices come after the outcomes, because classOf can find a class only once the
    // outcomes have filled `classes`.
    for (const auto& m : j.value("modules", nlohmann::json::array())) {
      for (const auto& c : m["classes"]) matrix.AddModule(m["module"], classOf(c), c["count"]);
      matrix.AddPartnerRefused(m["module"], m["refused_with_another"]);
    }
    for (const auto& a : j.value("alone", nlohmann::json::array())) {
      for (const auto& c : a["classes"]) matrix.AddAlone(a["module"], classOf(c), c["count"]);
    }
    for (const auto& p : j.value("pairs", nlohmann::json::array())) {
      for (const auto& c : p["classes"]) {
        matrix.AddPair(p["modules"][0], p["modules"][1], classOf(c), c["count"]);
      }
    }
  }
  // With shards 0 and 2 of a split into 3, this stops at "shard 1/3 is missing".
  for (uint64_t i = 0; i < shardCount; ++i) {
    if (!seen.count(i)) {
      throw ToolError(kExitDataError, fmt::format("shard {}/{} is missing", i, shardCount));
    }
  }
  // The last check on the sums: the counts of all shards together must give the rows of the
  // unsharded plan.
  if (tally.Total() != header.plan.Rows()) {
    throw ToolError(kExitDataError, fmt::format("the shards hold {} sets, the sweep {}",
                                                tally.Total(), header.plan.Rows()));
  }
  // Set up after every check has passed, so a failed merge does not touch the output file.
  Outputs outputs;
  outputs.Add("--json", o.jsonFile);
  if (outputs.Has("--json")) {
    outputs.Write("--json", SweepJson(header, space, tally, matrix).dump(2) + "\n");
  }
  outputs.Text(SweepTable(header, space, tally));
  outputs.Commit();
}

// The shards' rows, merged in row order, go through the outputs of the unsharded sweep: every
// row of the sweep must be in exactly one shard, and each must be the set this sweep has there.
// The shards' --json files merge into the counts alone.
int Merge(const SweepOptions& o, const std::vector<std::string>& files) {
  SweepSpace space;
  SweepHeader header;
  // The merge refuses --shard, so the plan made here is that of the whole sweep.
  BuildSweep(o, space, header);
  size_t json = 0;
  // Each JSON file adds 1, so any total other than 0 or the number of files means the two kinds
  // are mixed.
  for (const std::string& file : files) json += IsJsonFile(file);
  if (json != 0 && json != files.size()) {
    throw ToolError(kExitUsage,
                    "sweep merge: give the shards' CSV files or their JSON files, not both");
  }
  if (json != 0) {
    MergeJson(o, files, space, header);
    return kExitReturned;
  }
  const uint64_t rows = header.plan.Rows();
  std::vector<std::unique_ptr<ShardReader>> shards;
  // Opens every shard and checks its header and first row before the outputs below are set up.
  for (const std::string& file : files) shards.push_back(std::make_unique<ShardReader>(file));
  SweepSinks sinks(o);
  // Goes through the row numbers from 0 and looks for the one shard whose current row is `next`.
  // With two shards holding rows 0, 2, 4 and 1, 3 the rows are taken from them in turn. The search
  // runs over all shards even after a match, which is how a row held twice is noticed.
  for (uint64_t next = 0;; ++next) {
    ShardReader* holder = nullptr;
    for (const auto& shard : shards) {
      if (shard->Done() || shard->Row() != next) continue;
      if (holder) {
        throw ToolError(kExitDataError,
                        fmt::format("{}: row {} is in {} too: a shard given twice, or shards of "
                                    "two different splits",
                                    shard->Where(), next, holder->Where()));
      }
      holder = shard.get();
    }
    if (holder == nullptr) {
      // The smallest row still waiting in any shard; UINT64_MAX stands for every shard being at
      // its end.
      uint64_t later = UINT64_MAX;
      for (const auto& shard : shards) {
        if (!shard->Done()) later = std::min(later, shard->Row());
      }
      // The one way out of the loop without an error: all shards are used up exactly when every
      // row has been taken.
      if (later == UINT64_MAX && next == rows) break;
      if (later == UINT64_MAX) {
        throw ToolError(kExitDataError,
                        fmt::format("rows {} to {} of the sweep's {} are in no file: a shard is "
                                    "missing",
                                    next, rows - 1, rows));
      }
      // Whatever is left lies past the end of the sweep, which points to a foreign shard and not
      // to a missing one.
      if (later >= rows) {
        throw ToolError(kExitDataError,
                        fmt::format("row {} is beyond the sweep's {} rows: the shard comes from "
                                    "another sweep",
                                    later, rows));
      }
      // A gap in the middle: for example, row 7 is wanted and the nearest row in any shard is 8.
      throw ToolError(kExitDataError,
                      fmt::format("row {} of the sweep is in no file: a shard is missing", next));
    }
    // Has to come before RowOf, which asks the plan for the set at this row.
    if (next >= rows) {
      throw ToolError(kExitDataError,
                      fmt::format("{}: row {} is beyond the sweep's {} rows: the shard comes from "
                                  "another sweep",
                                  holder->Where(), next, rows));
    }
    // RowOf reads the holder's current line, so the row is added before the reader moves on.
    sinks.Add(space, RowOf(space, header.plan, *holder));
    holder->Next();
  }
  sinks.Finish(header, space);
  return kExitReturned;
}

}  // namespace

namespace {

// The options that say which sweep it is, and its outputs: the same for a sweep and its merge.
void AddSweepOptions(CLI::App* cmd, SweepOptions* o) {
  // The options write straight into `o`, so it must stay alive until parsing is over;
  // AddSweepCommand sees to that with shared pointers held by the callbacks.
  cmd->add_option("--modules", o->modulesDir,
                  "Modules from the SPD dumps in DIR instead of the built-in grid")
      ->option_text("DIR");
  // Adds one numeric axis as a single comma-separated argument. Extra arguments are turned off so
  // that in `sweep merge --rows 13,14 a.csv` the file name is left for the merge and not taken as
  // another value.
  auto axis = [&](const char* name, std::vector<int>& values, int low, int high, const char* help) {
    cmd->add_option(name, values, fmt::format("{} ({} to {})", help, low, high))
        ->delimiter(',')
        ->option_text("N,...")
        ->allow_extra_args(false)
        ->check(CLI::Range(low, high));
  };
  axis("--rows", o->rows, 0, 255, "Grid axis: row-address bits (SPD byte 3), e.g. 13,14");
  axis("--cols", o->cols, 0, 255, "Grid axis: column-address bits (SPD byte 4)");
  axis("--banks", o->banks, 0, 255, "Grid axis: banks per device (SPD byte 17)");
  axis("--width", o->width, 0, 255, "Grid axis: device width (SPD byte 13), e.g. 8,16");
  axis("--ranks", o->ranks, 1, 8, "Grid axis: ranks per module");
  cmd->add_option("--speed", o->speed,
                  "Grid axis: speed grade: 800 (CL4-6), 667 (CL3-5), 533 (CL3-4), 400 (CL3), "
                  "cl7 (CL7 only)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->option_text("GRADE,...");
  axis("--ecc", o->ecc, 0, 1, "Grid axis: data ECC, SPD byte 11 bit 1");
  axis("--module-type", o->moduleType, 0, 255,
       "Grid axis: SPD byte 20: 4 SO-DIMM, 1 registered, 2 unbuffered");
  axis("--burst", o->burst, 0, 255, "Grid axis: SPD byte 16: 0x0C bursts of 4 and 8, 0x04 only 4");
  axis("--mem-type", o->memoryType, 0, 255, "Grid axis: SPD byte 2: 8 DDR2, 7 DDR1");
  // The range check is what allows BuildSweep to use these values as indexes.
  cmd->add_option("--slots", o->slots, "Slots that take modules, 0 to 3 (the others stay empty)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->option_text("N,...")
      ->check(CLI::Range(0, 3));
  o->board
      .AddPresets(*cmd,
                  "Preset a register before every boot, REG=VALUE; MC+0xC00 fixes the bus rate "
                  "and HB+0x08 the host-bridge revision instead of sweeping them")
      ->allow_extra_args(false);
  // Starts at 1, which keeps 0 free to mean that no count was given. The upper end is 2^40, about
  // 1.1 million million sets.
  cmd->add_option("--count", o->count, "Draw N sets at random instead of running them all")
      ->option_text("N")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
  cmd->add_option("--seed", o->seed, "Seed of the draw")->option_text("S=1");
  AddOutputOption(*cmd, "--json", o->jsonFile, "Write the counts as JSON to FILE ('-' for stdout)");
  AddOutputOption(*cmd, "--csv", o->csvFile,
                  "Write one CSV row per DIMM set to FILE ('-' for stdout)");
  AddOutputOption(*cmd, "--report", o->reportFile,
                  "Write the outcomes as a self-contained HTML picture to FILE ('-' for stdout)");
}

// How a sweep runs: options of `sweep` alone. Its merge takes none of them: there they are
// left out of --help and refused (`refused` collects them).
void AddRunOptions(CLI::App* cmd, SweepOptions* o,
                   std::vector<std::pair<CLI::Option*, std::string>>* refused = nullptr) {
  // The merge registers these too, so that giving one there leads to an explanation instead of an
  // unknown-option error.
  std::vector<CLI::Option*> added = {
      cmd->add_option("--shard", o->shard, "Run only share I of N (rows r with r % N == I)")
          ->option_text("I/N"),
      AddJobsOption(*cmd, o->jobs, "Boots run in parallel, 1 to 4096 (default: every core)"),
      cmd->add_flag("--all", o->all,
                    "Boot every set even when there are more than ten million (hours of work)"),
      cmd->add_flag("--list-modules", o->listModules, "List the modules a slot can hold and stop"),
      o->board.AddEngine(*cmd),
  };
  if (refused == nullptr) return;
  for (CLI::Option* option : added) {
    refused->emplace_back(option, option->get_name());  // a hidden option has no name to show
    option->group("");
  }
}

}  // namespace

// Adds both commands to `app`. `action` is captured by reference and assigned during parsing, so
// it must outlive the parse; the caller runs it afterwards.
void AddSweepCommand(CLI::App& app, std::function<int()>& action) {
  // Shared with the callbacks below, which keep the options alive after this function returns.
  auto o = std::make_shared<SweepOptions>();
  CLI::App* sweep = app.add_subcommand(
      "sweep", "Boot every DIMM set of a space on the simulated board and count the outcomes");
  AddSweepOptions(sweep, o.get());
  AddRunOptions(sweep, o.get());
  sweep->footer(ExitStatusHelp({{kExitOk, "the sweep ran (whatever the boots' outcomes)"}}));
  // The merge has its own options, so values given to one command do not show up in the other.
  auto m = std::make_shared<SweepOptions>();
  auto files = std::make_shared<std::vector<std::string>>();
  CLI::App* merge = sweep->add_subcommand(
      "merge",
      "Merge the CSV (or JSON) files of a sweep's shards into what the unsharded sweep writes "
      "(give the sweep's own options, without --shard)");
  AddSweepOptions(merge, m.get());
  auto refused = std::make_shared<std::vector<std::pair<CLI::Option*, std::string>>>();
  AddRunOptions(merge, m.get(), refused.get());
  merge->add_option("FILE", *files, "The --csv file of each shard, or the --json file of each")
      ->required()
      ->option_text("FILE...");
  merge->footer(ExitStatusHelp({{kExitOk, "the shards merged"}}));
  // Which options were given is known only after parsing, so they are collected here. The error
  // itself is thrown when the action runs, along with any other error of the merge.
  merge->callback([m, files, refused, &action] {
    std::vector<std::string> given;
    for (const auto& [option, name] : *refused) {
      if (option->count() > 0) given.push_back(name);
    }
    action = [m, files, given] {
      if (!given.empty()) {
        throw ToolError(kExitUsage,
                        fmt::format("sweep merge: {} {} how a sweep runs, not which sweep it is: "
                                    "give the merge the options of the whole sweep, without "
                                    "--shard, --jobs, --all, --list-modules or --engine",
                                    fmt::join(given, ", "), given.size() == 1 ? "says" : "say"));
      }
      return Merge(*m, *files);
    };
  });
  sweep->callback([o, merge, &action] {
    // The callback of `sweep` also runs when its subcommand `merge` was parsed; without this test
    // it could put a full sweep in place of the merge's action.
    if (!merge->parsed()) action = [o] { return Sweep(*o); };
  });
}

}  // namespace tools
