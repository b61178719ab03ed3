// The outputs of one command run (--json, --trace, --report, --csv, the written-back --state):
// each is checked before the work starts, so a run that could not write one stops with 73 before
// it boots anything; each file is written whole, into a temporary file beside it that is renamed
// over it once every output is complete, so an interrupted or failed run leaves each file as it
// was; '-' is standard output, for at most one output of a run.
#ifndef MEMINIT_TOOLS_CLI_OUTPUTS_H_
#define MEMINIT_TOOLS_CLI_OUTPUTS_H_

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
  // Flushes every output and renames each temporary file over its path; 73 naming the output
  // when one cannot be written (then no file is replaced).
  void Commit();

 private:
  struct Output;
  Output& Find(const std::string& option);
  std::vector<std::unique_ptr<Output>> outputs_;
};

// A folder the run will write files into (--dump-registers): it exists and takes new files, or
// it can be created. 73 otherwise, before any work.
void CheckOutputFolder(const std::string& option, const std::string& dir);

}  // namespace tools

#endif  // MEMINIT_TOOLS_CLI_OUTPUTS_H_
