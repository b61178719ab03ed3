#include "tools/base/outputs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "tools/base/cli_common.h"

namespace tools {

namespace {

// The temporary files of this process, for the signal handler: an interrupted run removes them
// and leaves every output as it was. Fixed slots of plain characters, since a handler may only
// read memory and call unlink.
constexpr int kPendingSlots = 16;
constexpr size_t kPathBytes = 4096;
char pendingPaths[kPendingSlots][kPathBytes];
std::atomic<bool> pendingUsed[kPendingSlots];

extern "C" void RemovePendingAndDie(int signal) {
  for (int i = 0; i < kPendingSlots; ++i) {
    if (pendingUsed[i].load()) unlink(pendingPaths[i]);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void InstallHandlers() {
  static const bool installed = [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, RemovePendingAndDie);
    return true;
  }();
  (void)installed;
}

int HoldPending(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    if (pendingUsed[i].load()) continue;
    std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
    pendingUsed[i].store(true);
    return i;
  }
  return -1;
}

void ReleasePending(int slot) {
  if (slot >= 0) pendingUsed[slot].store(false);
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An output file written through its descriptor, so that a failed write keeps the system's
// reason (a file stream keeps only that something failed) and closing it reports every loss.
class FileSink : public std::streambuf {
 public:
  explicit FileSink(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // The first write error, 0 while every byte went out.
  int Error() const { return error_; }
  // Writes what is buffered and closes the file; false when anything was lost.
  bool Close() {
    Drain();
    if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_ == 0;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    const char* at = pbase();
    while (error_ == 0 && at < pptr()) {
      const ssize_t n = ::write(fd_, at, static_cast<size_t>(pptr() - at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        break;
      }
      at += n;
    }
    setp(buffer_, buffer_ + sizeof buffer_);  // after an error the rest is dropped
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

// Why a write failed, in the system's words when it left them.
std::string WriteFailure(int error) {
  return error > 0 ? std::strerror(error) : "write error";
}

// Standard output through a FileSink once RouteStandardOutput ran (the command itself), else
// through the C library's stream (tests that call commands' parts).
FileSink* standardOutput = nullptr;

// Standard output flushed: 0, or the system's reason (-1 when it left none) for a loss.
int FlushStandardOutput() {
  errno = 0;
  std::cout.flush();
  if (standardOutput != nullptr) return standardOutput->Error() != 0 ? standardOutput->Error() : 0;
  const bool lost = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  return lost ? (errno != 0 ? errno : -1) : 0;
}

}  // namespace

struct Outputs::Output {
  std::string option;
  std::string path;  // "-" for standard output
  std::string temporary;
  int pending = -1;
  std::unique_ptr<FileSink> sink;
  std::unique_ptr<std::ostream> stream;

  void Open(int fd) {
    sink = std::make_unique<FileSink>(fd);
    stream = std::make_unique<std::ostream>(sink.get());
  }
};

Outputs::Outputs() {
  InstallHandlers();
}

Outputs::~Outputs() {
  for (const auto& output : outputs_) {
    if (output->temporary.empty()) continue;
    output->stream.reset();
    output->sink.reset();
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
  for (const auto& other : outputs_) {
    if (other->path == path) {
      throw ToolError(kExitUsage,
                      fmt::format("{} and {} both name {}", other->option, option, path));
    }
  }
  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    throw ToolError(kExitCantCreate, fmt::format("{} {}: is a folder", option, path));
  }
  if (exists && !S_ISREG(info.st_mode)) {
    // A device or a pipe (/dev/null, a FIFO) takes the output as it comes: no file to replace.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
      throw ToolError(kExitCantCreate, fmt::format("{} {}: cannot be written: {}", option, path,
                                                   std::strerror(errno)));
    }
    output->Open(fd);
    std::ostream* stream = output->stream.get();
    outputs_.push_back(std::move(output));
    return stream;
  }
  // The temporary file sits beside the output, so that the rename stays in one file system.
  std::string temporary = path + ".tmp.XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    throw ToolError(kExitCantCreate, fmt::format("{} {}: cannot be written in {}: {}", option, path,
                                                 Folder(path), std::strerror(errno)));
  }
  output->temporary = temporary;
  output->pending = HoldPending(temporary);
  Output& added = *output;
  outputs_.push_back(std::move(output));  // from here on the destructor removes the file
  // An existing output keeps its permissions; a new one gets the usual ones.
  const mode_t mask = umask(0);
  umask(mask);
  const bool changed =
      fchmod(fd, stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0666 & ~mask) == 0;
  const int error = errno;
  added.Open(fd);
  if (!changed) {
    throw ToolError(kExitCantCreate, fmt::format("{} {}: cannot be written: {}", option, path,
                                                 std::strerror(error)));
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

Outputs::Output& Outputs::Find(const std::string& option) {
  for (const auto& output : outputs_) {
    if (output->option == option) return *output;
  }
  throw ToolError(kExitUsage, fmt::format("{}: no such output", option));
}

std::ostream& Outputs::Stream(const std::string& option) {
  Output& output = Find(option);
  return output.path == "-" ? std::cout : *output.stream;
}

void Outputs::Text(const std::string& text) {
  if (!UsesStdout()) std::cout << text;
}

void Outputs::CheckWritten() const {
  for (const auto& output : outputs_) {
    if (output->path == "-") {
      if (std::cout.good()) continue;
      throw ToolError(kExitIoError, fmt::format("{} -: standard output: {}", output->option,
                                                WriteFailure(FlushStandardOutput())));
    }
    if (output->sink->Error() == 0) continue;
    throw ToolError(kExitIoError, fmt::format("{} {}: cannot be written: {}", output->option,
                                              output->path, WriteFailure(output->sink->Error())));
  }
}

void Outputs::Commit() {
  // Standard output first (the text, or the output that goes there): the files are replaced
  // only when it too holds everything.
  if (const int error = FlushStandardOutput()) {
    std::string where = "standard output";
    for (const auto& output : outputs_) {
      if (output->path == "-") where = output->option + " -: " + where;
    }
    throw ToolError(kExitIoError, fmt::format("{}: {}", where, WriteFailure(error)));
  }
  for (const auto& output : outputs_) {
    if (output->path == "-") continue;
    output->stream->flush();
    if (!output->sink->Close()) {
      throw ToolError(kExitIoError, fmt::format("{} {}: cannot be written: {}", output->option,
                                                output->path, WriteFailure(output->sink->Error())));
    }
  }
  for (const auto& output : outputs_) {
    if (output->temporary.empty()) continue;
    if (std::rename(output->temporary.c_str(), output->path.c_str()) != 0) {
      throw ToolError(kExitCantCreate,
                      fmt::format("{} {}: {}", output->option, output->path, std::strerror(errno)));
    }
    ReleasePending(output->pending);
    output->temporary.clear();
  }
}

void RouteStandardOutput() {
  if (standardOutput != nullptr) return;
  // Kept until the process ends (the C++ library flushes std::cout at exit).
  standardOutput = new FileSink(STDOUT_FILENO);
  std::cout.rdbuf(standardOutput);
}

std::string CloseStandardOutput() {
  const int lost = FlushStandardOutput();
  if (lost != 0) return "standard output: " + WriteFailure(lost);
  // Closing reports what a flush cannot (a file system that writes on close). A standard output
  // that was never open is no loss when nothing was written to it.
  errno = 0;
  const bool closed =
      standardOutput != nullptr ? standardOutput->Close() : std::fclose(stdout) == 0;
  const int error = standardOutput != nullptr ? standardOutput->Error() : errno;
  if (closed || error == EBADF) return "";
  return "standard output: " + WriteFailure(error);
}

void CheckOutputFolder(const std::string& option, const std::string& dir) {
  if (dir.empty()) return;
  struct stat info {};
  const bool exists = stat(dir.c_str(), &info) == 0;
  if (exists && !S_ISDIR(info.st_mode)) {
    throw ToolError(kExitCantCreate, fmt::format("{} {}: not a folder", option, dir));
  }
  const std::string where = exists ? dir : Folder(dir);
  if (access(where.c_str(), W_OK | X_OK) != 0) {
    throw ToolError(kExitCantCreate,
                    fmt::format("{} {}: cannot be written: {}", option, dir, std::strerror(errno)));
  }
}

}  // namespace tools
