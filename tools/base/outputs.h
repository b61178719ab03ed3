// The outputs of one command run (--json, --trace, --report, --csv, the written-back --state):
// each is checked before the work starts, so a run that could not write one stops with 73 before
// it boots anything; each file is written whole, into a temporary file beside it that is renamed
// over it once every output is complete, so an interrupted or failed run leaves each file as it
// was; '-' is standard output, for at most one output of a run. A write error (a full disk, a
// device that refuses the bytes) on any output, standard output included, ends the command with
// 74 naming the output, and then no file is replaced.
#ifndef MEMINIT_TOOLS_BASE_OUTPUTS_H_
#define MEMINIT_TOOLS_BASE_OUTPUTS_H_

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tools {

class Outputs {
 public:
  Outputs();
  ~Outputs();  // removes the temporary files of outputs not committed
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // Adds the output of `option` (e.g. "--json") at `path`; nothing when `path` is empty.
  // `stdoutAllowed`: whether '-' means standard output for this option (otherwise it is refused).
  // Refuses (64) a second '-' of the run, and (73) a path whose temporary file cannot be created
  // beside it or that names a folder. Returns where the output goes (nullptr for no output), for
  // outputs of one option that name several files.
  std::ostream* Add(const std::string& option, const std::string& path, bool stdoutAllowed = true);
  // Whether any output goes to standard output.
  bool UsesStdout() const;
  // Whether the output of `option` was asked for.
  bool Has(const std::string& option) const;
  // Where to write the output of `option` (standard output, or its temporary file).
  std::ostream& Stream(const std::string& option);
  void Write(const std::string& option, const std::string& text) { Stream(option) << text; }
  // The command's text for a person (a summary), on standard output unless an output goes there.
  void Text(const std::string& text);
  // 74 naming the first output a write has already failed on: long work stops there instead of
  // running to an end that cannot be written.
  void CheckWritten() const;
  // Flushes every output, standard output too, and renames each temporary file over its path
  // once all were written; 74 naming the output when one could not be (then no file is
  // replaced), 73 when a rename fails.
  void Commit();

 private:
  struct Output;
  Output& Find(const std::string& option);
  std::vector<std::unique_ptr<Output>> outputs_;
};

// Makes std::cout write straight to file descriptor 1, so that a lost write keeps the system's
// reason; for the command's main, before anything is printed.
void RouteStandardOutput();
// The last check of a command: standard output flushed and closed. The message naming it and
// the system's reason when something written there was lost (74 then), empty when all is well.
std::string CloseStandardOutput();

// A folder the run will write files into (--dump-registers): it exists and takes new files, or
// it can be created. 73 otherwise, before any work.
void CheckOutputFolder(const std::string& option, const std::string& dir);

}  // namespace tools

#endif  // MEMINIT_TOOLS_BASE_OUTPUTS_H_
