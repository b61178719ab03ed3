// SPD dump files, as people have them.
//
// Accepted forms:
//  - raw binary, as read from the EEPROM (sysfs `eeprom` files, `dd` of the device): 48 to 256
//    bytes. A file holding any control byte other than white space is taken as raw binary.
//  - `i2cdump` output: the header line of column numbers, rows "OO: xx xx ...", an ASCII column;
//    before them, the lines i2cdump prints first (its warning, "Continue? [Y/n]", "No size
//    specified (using byte-data access)"), as a dump pasted from a terminal holds them.
//    An entry `XX` (a byte the bus could not read) among the 48 bytes the module reads refuses
//    the dump; beyond them the dump ends at the first one, with a note.
//  - `hexdump -C` output: rows "OOOOOOOO  xx xx ...  |ASCII|", a `*` line for repeated rows,
//    and the closing offset-only line.
//  - `xxd` output (any grouping, with `-a` a `*` line for repeated rows; `xxd -e` words are read
//    little-endian when the ASCII column shows that order), and the "OO: xx xx ..."
//    rows of collected dumps.
//  - `od -tx1` output (seven octal digits of offset, `*` lines, the closing offset line).
//  - plain hex bytes separated by white space or commas, each with an optional 0x, and `#`
//    comments to the end of a line; runs of hex pairs without separators (`xxd -p`); one `*` line
//    repeating the line before it (`od -An -tx1`), as often as fills the EEPROM size of byte 1.
//  - before the rows, the device line lspci prints ("00:00.0 Host bridge: ...").
// Refused with a hint to write bytes, never guessed: words in the byte order of the machine that
// printed them (`od -x`, `od -tx2`/`-tx4`/`-tx8`, `od -An -x`, plain `hexdump` and `hexdump -x`),
// xxd groups of 4 or 8 bytes whose order no row's ASCII column shows, and hex offsets before plain
// bytes (`od -Ax -tx1`).
// Rows with offsets must follow one another without gaps; a `*` line repeats the row before it up
// to the next row's offset. An SPD dump holds at most 256 bytes, at least 48 (the bytes the
// module reads); other dumps (register files) give their own limits.
#ifndef MEMINIT_TOOLS_FORMATS_SPD_FILE_H_
#define MEMINIT_TOOLS_FORMATS_SPD_FILE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace tools {

inline constexpr size_t kSpdDumpMinBytes = 48;
inline constexpr size_t kSpdDumpMaxBytes = 256;

// The bytes of a dump and what a reader should know about them (empty, or one line).
struct SpdDump {
  std::vector<uint8_t> bytes;
  std::string note;
};

// How many bytes a kind of dump holds, from which offset an unreadable (XX) entry only cuts the
// dump short instead of refusing it, and its words for messages: "only 3 {what} bytes",
// "{dumpOf} holds 48 to 256" (or "holds {sizes}" when given), "more than 256 bytes: not
// {tooLongFor}", "byte 0x2d is unreadable (XX){unreadableWhy}".
struct HexDumpLimits {
  size_t minBytes, maxBytes, unreadableFrom;
  const char* what;
  const char* dumpOf;
  const char* tooLongFor;
  const char* unreadableWhy;
  const char* sizes = nullptr;  // "256 or 4096 bytes", for dumps of a few sizes only
};

// The bytes of a dump in any of the forms above. ToolError(65) naming the file and, for text, the
// line when the contents are not such a dump. `lastLine`, when given, receives the number of the
// last line that held data (0 for raw bytes), for messages about the dump as a whole.
SpdDump ParseHexDump(const std::vector<uint8_t>& contents, const std::string& name,
                     const HexDumpLimits& limits, size_t* lastLine = nullptr);

// A dump file's contents, `-` for standard input (bounded like a file), and its name in messages.
std::vector<uint8_t> ReadDumpInput(const std::string& path);
std::string DumpInputName(const std::string& path);

// The SPD bytes of a file's contents; `name` is used in messages. ToolError(65) naming the file
// and, for text, the line when the contents are not an SPD dump. Never reads past `contents`.
SpdDump ReadSpdDump(const std::vector<uint8_t>& contents, const std::string& name);
std::vector<uint8_t> ParseSpdDump(const std::vector<uint8_t>& contents, const std::string& name);

// The SPD bytes of a dump file, `-` for standard input. ToolError(66) when the file cannot be
// read, ToolError(65) naming the file (and line) when its contents are not an SPD dump.
SpdDump LoadSpdDump(const std::string& path);
std::vector<uint8_t> LoadSpdFile(const std::string& path);

}  // namespace tools

#endif  // MEMINIT_TOOLS_FORMATS_SPD_FILE_H_
