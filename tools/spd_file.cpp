/*
 * Reads a dump file whole and returns its bytes unparsed, provided their number lies between 48
 * and 256, both ends included.
 */
#include "tools/spd_file.h"

#include <fmt/format.h>

#include "tools/cli_common.h"

namespace tools {

std::vector<uint8_t> LoadSpdFile(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (bytes.size() < 48 || bytes.size() > 256) {
    throw ToolError(kExitDataError, fmt::format("{}: {} bytes is not an SPD dump (48 to 256 bytes)",
                                                path, bytes.size()));
  }
  return bytes;
}

}  // namespace tools
