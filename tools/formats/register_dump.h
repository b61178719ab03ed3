// Register dumps in the forms people take them on a running machine: `lspci -xxxx` for a PCI
// configuration space and `xxd` (or `hexdump -C`, or raw bytes) for the controller window and the
// CMOS bank. `meminit run --dump-registers` writes them from the simulated board; `meminit
// inspect` reads them back through the same hex-dump parser as SPD files.
#ifndef MEMINIT_TOOLS_FORMATS_REGISTER_DUMP_H_
#define MEMINIT_TOOLS_FORMATS_REGISTER_DUMP_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/formats/register_image.h"

namespace tools {

// The file names in a dump folder.
inline constexpr const char* kHbDumpName = "hb.txt";
inline constexpr const char* kMcDumpName = "mc.txt";
inline constexpr const char* kD31f0DumpName = "d31f0.txt";
inline constexpr const char* kCmosDumpName = "cmos.txt";

class Outputs;

// `lspci -xxxx -s SLOT` output: the device line, then rows "OO: xx xx ..." of 16 bytes.
std::string LspciDump(const std::string& deviceLine, const uint8_t* bytes, size_t size);
// `xxd` output: rows "OOOOOOOO: xxxx xxxx ...  ASCII".
std::string XxdDump(const uint8_t* bytes, size_t size);

// Adds hb.txt, mc.txt, d31f0.txt and cmos.txt in `dir` (created when missing) to `outputs`,
// which writes them with the command's other outputs; ToolError(73) when `dir` cannot be made.
void AddRegisterDumps(Outputs& outputs, const std::string& dir, const RegisterImage& image);
// The same four files on their own, replaced together or not at all.
void WriteRegisterDumps(const std::string& dir, const RegisterImage& image);

// Which dump goes where in a register image.
enum class DumpKind { kHostBridge, kMcWindow, kD31f0, kCmos };

// Loads one dump file (`-` for standard input) into `image`. A configuration space holds 256 or
// 4096 bytes, the controller window 4096, CMOS either the 16 image bytes (in image order) or the
// whole 256-byte bank by index. ToolError(66) for an unreadable file, ToolError(65) with FILE:LINE
// for a dump of another size or with unreadable rows.
void LoadRegisterDump(DumpKind kind, const std::string& path, RegisterImage& image);
// The same from a file's contents; `name` is used in messages.
void ParseRegisterDump(DumpKind kind, const std::vector<uint8_t>& contents, const std::string& name,
                       RegisterImage& image);

}  // namespace tools

#endif  // MEMINIT_TOOLS_FORMATS_REGISTER_DUMP_H_
