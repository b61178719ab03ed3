// SPD dump files, as people have them.
//
// Accepted forms:
//  - raw binary, as read from the EEPROM (sysfs `eeprom` files, `dd` of the device): 48 to 256
//    bytes. A file holding any control byte other than white space is taken as raw binary.
//  - `i2cdump` output: the header line of column numbers, rows "OO: xx xx ...", an ASCII column.
//    An entry `XX` (a byte the bus could not read) refuses the dump.
//  - `hexdump -C` output: rows "OOOOOOOO  xx xx ...  |ASCII|", a `*` line for repeated rows,
//    and the closing offset-only line.
//  - `xxd` output (any grouping, with `-a` a `*` line for repeated rows), and the "OO: xx xx ..."
//    rows of collected dumps.
//  - plain hex bytes separated by white space or commas, each with an optional 0x, and `#`
//    comments to the end of a line.
//  - before the rows, the device line lspci prints ("00:00.0 Host bridge: ...").
// Rows with offsets must follow one another without gaps; a `*` line repeats the row before it up
// to the next row's offset. An SPD dump holds at most 256 bytes, at least 48 (the bytes the
// module reads); other dumps (register files) give their own limits.
#ifndef MEMINIT_TOOLS_SPD_SPD_FILE_H_
#define MEMINIT_TOOLS_SPD_SPD_FILE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace tools {

inline constexpr size_t kSpdDumpMinBytes = 48;
inline constexpr size_t kSpdDumpMaxBytes = 256;

// How many bytes a kind of dump holds, and its words for messages: "only 3 {what} bytes",
// "{dumpOf} holds 48 to 256", "more than 256 bytes: not {tooLongFor}".
struct HexDumpLimits {
  size_t minBytes, maxBytes;
  const char* what;
  const char* dumpOf;
  const char* tooLongFor;
};

// The bytes of a dump in any of the forms above. ToolError(65) naming the file and, for text, the
// line when the contents are not such a dump. `lastLine`, when given, receives the number of the
// last line that held data (0 for raw bytes), for messages about the dump as a whole.
std::vector<uint8_t> ParseHexDump(const std::vector<uint8_t>& contents, const std::string& name,
                                  const HexDumpLimits& limits, size_t* lastLine = nullptr);

// The SPD bytes of a file's contents; `name` is used in messages. ToolError(65) naming the file
// and, for text, the line when the contents are not an SPD dump. Never reads past `contents`.
std::vector<uint8_t> ParseSpdDump(const std::vector<uint8_t>& contents, const std::string& name);

// The SPD bytes of a dump file. ToolError(66) when the file cannot be read, ToolError(65) naming
// the file (and line) when its contents are not an SPD dump.
std::vector<uint8_t> LoadSpdFile(const std::string& path);

}  // namespace tools

#endif  // MEMINIT_TOOLS_SPD_SPD_FILE_H_
