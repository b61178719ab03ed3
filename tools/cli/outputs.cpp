/*
 * Collects a run's outputs and replaces the real files only at the end. Add checks a path and
 * opens its stream, callers write through Stream or the pointer Add returned, and Commit closes
 * the streams and renames the temporary files into place. What was not committed is removed by the
 * destructor, or by a signal handler that reads a process-wide table of pending paths.
 */
#include "tools/cli/outputs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "tools/cli/cli_common.h"

namespace tools {

namespace {

// The temporary files of this process, for the signal handler: an interrupted run removes them
// and leaves every output as it was. Fixed slots of plain characters, since a handler may only
// read memory and call unlink.
constexpr int kPendingSlots = 16;
// Includes the terminating zero, so the longest path held is 4095 characters.
constexpr size_t kPathBytes = 4096;
char pendingPaths[kPendingSlots][kPathBytes];
// A set flag means that the path in the same slot is complete and may be unlinked.
std::atomic<bool> pendingUsed[kPendingSlots];

// Restoring the default action and raising the signal again makes the process end by that signal,
// so its parent sees the real cause.
extern "C" void RemovePendingAndDie(int signal) {
  for (int i = 0; i < kPendingSlots; ++i) {
    if (pendingUsed[i].load()) unlink(pendingPaths[i]);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The static initializer runs once per process, however many Outputs objects are made.
void InstallHandlers() {
  static const bool installed = [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, RemovePendingAndDie);
    return true;
  }();
  (void)installed;
}

// Returns the slot, or -1 when the path is too long or all 16 slots are taken. That is not an
// error for the caller: the destructor still removes the file, only the signal handler does not
// know of it.
int HoldPending(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    if (pendingUsed[i].load()) continue;
    // The path is copied before the flag is set, so that a signal arriving in between never finds
    // a half-written name.
    std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
    pendingUsed[i].store(true);
    return i;
  }
  return -1;
}

void ReleasePending(int slot) {
  if (slot >= 0) pendingUsed[slot].store(false);
}

// "out/a.json" gives "out", "a.json" gives "." and "/a.json" gives "/".
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Three kinds share this record. Standard output has no stream of its own, a device or pipe has a
// stream but no temporary, and a regular file has both until Commit clears the temporary name.
struct Outputs::Output {
  std::string option;
  std::string path;  // "-" for standard output
  std::string temporary;
  int pending = -1;
  std::unique_ptr<std::ofstream> stream;
};

Outputs::Outputs() {
  InstallHandlers();
}

// A non-empty temporary name marks a file that was not committed. Its slot is released last, so
// the signal handler covers the file until it is gone.
Outputs::~Outputs() {
  for (const auto& output : outputs_) {
    if (output->temporary.empty()) continue;
    output->stream.reset();
    std::remove(output->temporary.c_str());
    ReleasePending(output->pending);
  }
}

std::ostream* Outputs::Add(const std::string& option, const std::string& path, bool stdoutAllowed) {
  if (path.empty()) return nullptr;
  auto output = std::make_unique<Output>();
  output->option = option;
  output->path = path;
  if (path == "-") {
    if (!stdoutAllowed) {
      throw ToolError(kExitUsage, fmt::format("{} -: this output needs a file", option));
    }
    for (const auto& other : outputs_) {
      if (other->path == "-") {
        throw ToolError(kExitUsage,
                        fmt::format("{} - and {} -: at most one output can go to standard output",
                                    other->option, option));
      }
    }
    outputs_.push_back(std::move(output));
    return &std::cout;
  }
  // Two outputs on one path would each be renamed over it, and only the last would survive.
  for (const auto& other : outputs_) {
    if (other->path == path) {
      throw ToolError(kExitUsage,
                      fmt::format("{} and {} both name {}", other->option, option, path));
    }
  }
  // A failing stat is no error here: the output may simply not exist yet.
  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    throw ToolError(kExitCantCreate, fmt::format("{} {}: is a folder", option, path));
  }
  if (exists && !S_ISREG(info.st_mode)) {
    // A device or a pipe (/dev/null, a FIFO) takes the output as it comes: no file to replace.
    output->stream = std::make_unique<std::ofstream>(path, std::ios::binary);
    if (!*output->stream) {
      throw ToolError(kExitCantCreate, fmt::format("{} {}: cannot be written", option, path));
    }
    std::ostream* stream = output->stream.get();
    outputs_.push_back(std::move(output));
    return stream;
  }
  // The temporary file sits beside the output, so that the rename stays in one file system.
  std::string temporary = path + ".tmp.XXXXXX";
  // mkstemp fills in the X characters in place and creates the file, so the final name is known
  // only after this call.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    throw ToolError(kExitCantCreate, fmt::format("{} {}: cannot be written in {}: {}", option, path,
                                                 Folder(path), std::strerror(errno)));
  }
  output->temporary = temporary;
  output->pending = HoldPending(temporary);
  // The reference outlives the move below, because the vector takes over the pointer and the
  // Output itself stays where it is.
  Output& added = *output;
  outputs_.push_back(std::move(output));  // from here on the destructor removes the file
  // An existing output keeps its permissions; a new one gets the usual ones.
  const mode_t mask = umask(0);
  // The umask can be read only by setting it, so the old value is put back at once.
  umask(mask);
  // mkstemp creates the file with mode 0600, which the rename would carry over to the output. With
  // a umask of 022 a new output gets 0644 instead.
  const bool changed =
      fchmod(fd, stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0666 & ~mask) == 0;
  close(fd);
  added.stream = std::make_unique<std::ofstream>(temporary, std::ios::binary | std::ios::trunc);
  if (!changed || !*added.stream) {
    throw ToolError(kExitCantCreate, fmt::format("{} {}: cannot be written", option, path));
  }
  return added.stream.get();
}

bool Outputs::UsesStdout() const {
  for (const auto& output : outputs_) {
    if (output->path == "-") return true;
  }
  return false;
}

bool Outputs::Has(const std::string& option) const {
  for (const auto& output : outputs_) {
    if (output->option == option) return true;
  }
  return false;
}

// Returns the first match. When one option names several files, the others are reachable only
// through the pointers Add returned.
Outputs::Output& Outputs::Find(const std::string& option) {
  for (const auto& output : outputs_) {
    if (output->option == option) return *output;
  }
  throw ToolError(kExitUsage, fmt::format("{}: no such output", option));
}

// Throws for an option that was never added or had an empty path, so ask Has first when the output
// is optional.
std::ostream& Outputs::Stream(const std::string& option) {
  Output& output = Find(option);
  return output.path == "-" ? std::cout : *output.stream;
}

// Call it once, after the last write: the file streams are closed here, and closing them a second
// time counts as a failure.
void Outputs::Commit() {
  for (const auto& output : outputs_) {
    if (output->path == "-") {
      std::cout.flush();
      continue;
    }
    // Closing writes out what is still buffered, so a full disk can show up only here. All streams
    // are closed before the first rename for that reason.
    output->stream->close();
    if (!*output->stream) {
      throw ToolError(kExitCantCreate,
                      fmt::format("{} {}: cannot be written", output->option, output->path));
    }
  }
  for (const auto& output : outputs_) {
    if (output->temporary.empty()) continue;
    if (std::rename(output->temporary.c_str(), output->path.c_str()) != 0) {
      throw ToolError(kExitCantCreate,
                      fmt::format("{} {}: {}", output->option, output->path, std::strerror(errno)));
    }
    ReleasePending(output->pending);
    // Tells the destructor that nothing is left to remove.
    output->temporary.clear();
  }
}

void CheckOutputFolder(const std::string& option, const std::string& dir) {
  if (dir.empty()) return;
  struct stat info {};
  const bool exists = stat(dir.c_str(), &info) == 0;
  if (exists && !S_ISDIR(info.st_mode)) {
    throw ToolError(kExitCantCreate, fmt::format("{} {}: not a folder", option, dir));
  }
  // A missing folder is judged by its parent, so only the last part of the path may be absent.
  // Nothing is created here.
  const std::string where = exists ? dir : Folder(dir);
  if (access(where.c_str(), W_OK | X_OK) != 0) {
    throw ToolError(kExitCantCreate,
                    fmt::format("{} {}: cannot be written: {}", option, dir, std::strerror(errno)));
  }
}

}  // namespace tools
