/*
 * Converts between a RegisterImage and its hex-dump text, one dump for each of four register sets.
 * Writing goes from the image's arrays through LspciDump or XxdDump into an Outputs batch, which
 * has to be committed. Reading parses one dump, checks its size against the table for its kind and
 * then fills that kind's part of the image, so several loads can build up one image. The size
 * check has to stay ahead of the copies, which do no bounds checks of their own.
 */
#include "tools/formats/register_dump.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "boot/config_image.h"
#include "tools/base/cli_common.h"
#include "tools/base/outputs.h"
#include "tools/formats/spd_file.h"

namespace tools {

namespace {

constexpr size_t kRow = 16;

struct KindInfo {
  const char* what;
  size_t sizes[2];        // the sizes a dump of this kind may have (the same twice when only one)
  const char* dump;       // "a controller-window dump"
  const char* sizesText;  // the sizes in words, "4096 bytes"
  const char* holds;      // the sentence a dump of another size is refused with
};

// CMOS leaves the switch and takes the return below it, so a new DumpKind without a case here
// would get the CMOS sizes and wording.
KindInfo InfoOf(DumpKind kind) {
  switch (kind) {
    case DumpKind::kHostBridge:
      return {"host-bridge configuration",
              {kConfigHeaderSize, kPciFunctionSize},
              "a configuration-space dump",
              "256 or 4096 bytes",
              "a configuration-space dump holds 256 or 4096 bytes"};
    case DumpKind::kMcWindow:
      return {"controller window",
              {kMcSize, kMcSize},
              "a controller-window dump",
              "4096 bytes",
              "a controller-window dump holds 4096 bytes"};
    case DumpKind::kD31f0:
      return {"device 31 function 0 configuration",
              {kConfigHeaderSize, kPciFunctionSize},
              "a configuration-space dump",
              "256 or 4096 bytes",
              "a configuration-space dump holds 256 or 4096 bytes"};
    case DumpKind::kCmos:
      break;
  }
  return {"CMOS",
          {kSavedImageBytes, kCmosSize},
          "a CMOS dump",
          "16 or 256 bytes",
          "a CMOS dump holds the 16 image bytes or the 256-byte bank"};
}

// A configuration space of 256 or 4096 bytes; the bytes a 256-byte dump leaves out read 0.
uint32_t PlaceConfigSpace(const std::vector<uint8_t>& bytes,
                          std::array<uint8_t, kPciFunctionSize>& space) {
  // Clears what an earlier load into the same image may have left beyond a 256-byte dump.
  space.fill(0);
  std::copy(bytes.begin(), bytes.end(), space.begin());
  // The count tells a caller where dumped bytes end and filled zeros begin: 256 means offsets from
  // 0x100 up were not in the dump.
  return static_cast<uint32_t>(bytes.size());
}

}  // namespace

std::string LspciDump(const std::string& deviceLine, const uint8_t* bytes, size_t size) {
  std::string out = deviceLine + "\n";
  for (size_t row = 0; row < size; row += kRow) {
    // Two digits is a minimum width: the row after f0 is labelled 100, so a 4096-byte space ends
    // with row ff0.
    out += fmt::format("{:02x}:", row);
    for (size_t i = row; i < std::min(size, row + kRow); ++i)
      out += fmt::format(" {:02x}", bytes[i]);
    out += "\n";
  }
  return out + "\n";
}

std::string XxdDump(const uint8_t* bytes, size_t size) {
  std::string out;
  for (size_t row = 0; row < size; row += kRow) {
    const size_t end = std::min(size, row + kRow);
    std::string hex, ascii;
    for (size_t i = row; i < end; ++i) {
      hex += fmt::format("{:02x}", bytes[i]);
      // A space follows each second byte, so a full row is 8 groups of 5 characters, 40 in all,
      // and the resize below leaves it unchanged.
      if ((i - row) % 2 == 1) hex += ' ';
      ascii += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    }
    // xxd pads a short last row so that the text column stays in place.
    hex.resize(kRow / 2 * 5, ' ');
    out += fmt::format("{:08x}: {} {}\n", row, hex, ascii);
  }
  return out;
}

// Writes all four arrays at full size without looking at hasMc, hasCmos or the byte counts, so a
// part that was never loaded is dumped as it stands. The caller commits the outputs.
void AddRegisterDumps(Outputs& outputs, const std::string& dir, const RegisterImage& image) {
  // An existing path is accepted; mkdir creates one level only, so a missing parent ends in the
  // error.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    throw ToolError(kExitCantCreate, fmt::format("{}: cannot be created", dir));
  }
  const std::string base = dir + "/";
  const std::pair<const char*, std::string> dumps[] = {
      {kHbDumpName,
       LspciDump("00:00.0 Host bridge: meminit simulated board", image.hb.data(), image.hb.size())},
      {kMcDumpName, XxdDump(image.mc.data(), image.mc.size())},
      {kD31f0DumpName, LspciDump("00:1f.0 ISA bridge: meminit simulated board", image.d31f0.data(),
                                 image.d31f0.size())},
      {kCmosDumpName, XxdDump(image.cmos.data(), image.cmos.size())}};
  for (const auto& [name, text] : dumps) {
    *outputs.Add("--dump-registers", base + name, false) << text;
  }
}

void WriteRegisterDumps(const std::string& dir, const RegisterImage& image) {
  Outputs outputs;
  AddRegisterDumps(outputs, dir, image);
  outputs.Commit();
}

void ParseRegisterDump(DumpKind kind, const std::vector<uint8_t>& contents, const std::string& name,
                       RegisterImage& image) {
  const KindInfo info = InfoOf(kind);
  // Every byte of a register dump matters: an unreadable one refuses it.
  const HexDumpLimits limits{
      info.sizes[0], info.sizes[1], info.sizes[1], info.what, info.dump, info.dump, "",
      info.sizesText};
  size_t line = 0;
  const std::vector<uint8_t> bytes = ParseHexDump(contents, name, limits, &line).bytes;
  // A kind with two sizes allows nothing between them: 300 bytes of configuration space is
  // refused. Throwing here leaves the image untouched.
  if (bytes.size() != info.sizes[0] && bytes.size() != info.sizes[1]) {
    const std::string where = line == 0 ? name : fmt::format("{}:{}", name, line);
    throw ToolError(kExitDataError,
                    fmt::format("{}: {} bytes; {}", where, bytes.size(), info.holds));
  }
  switch (kind) {
    case DumpKind::kHostBridge:
      image.hbBytes = PlaceConfigSpace(bytes, image.hb);
      break;
    case DumpKind::kMcWindow:
      std::copy(bytes.begin(), bytes.end(), image.mc.begin());
      image.hasMc = true;
      break;
    case DumpKind::kD31f0:
      image.d31f0Bytes = PlaceConfigSpace(bytes, image.d31f0);
      break;
    case DumpKind::kCmos:
      image.cmos.fill(0);
      if (bytes.size() == kSavedImageBytes) {
        // Byte i of a 16-byte image goes to the CMOS index the table gives, the same places
        // SavedImageProblem reads; the rest of the bank stays 0.
        for (int i = 0; i < kSavedImageBytes; ++i) image.cmos[CmosImageIndexTable[i]] = bytes[i];
      } else {
        std::copy(bytes.begin(), bytes.end(), image.cmos.begin());
      }
      image.hasCmos = true;
      break;
  }
}

void LoadRegisterDump(DumpKind kind, const std::string& path, RegisterImage& image) {
  ParseRegisterDump(kind, ReadDumpInput(path), DumpInputName(path), image);
}

}  // namespace tools
