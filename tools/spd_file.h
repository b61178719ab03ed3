// SPD dump files, as people have them.
#ifndef MEMINIT_TOOLS_SPD_FILE_H_
#define MEMINIT_TOOLS_SPD_FILE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace tools {

// The SPD bytes of a dump file. ToolError(66) when the file cannot be read, ToolError(65) naming
// the file (and line) when its contents are not an SPD dump.
std::vector<uint8_t> LoadSpdFile(const std::string& path);

}  // namespace tools

#endif  // MEMINIT_TOOLS_SPD_FILE_H_
