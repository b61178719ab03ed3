#include "tools/formats/spd_file.h"

#include <fmt/format.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string_view>

#include "tools/base/cli_common.h"
#include "tools/base/hex_text.h"

namespace tools {

namespace {

// Bytes per row of the dump tools; other widths (xxd -c can ask for them) are refused.
constexpr size_t kRowBytes = 16;
// The longest offset parsed (hexdump -C prints eight digits).
constexpr size_t kOffsetDigits = 8;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool IsUnreadable(std::string_view token) {
  return token == "XX" || token == "xx";
}

// A file is text when it holds no control byte other than white space; bytes above 0x7F are
// allowed (UTF-8 in comments). Raw SPD contents always hold such bytes (byte 2 is a small type
// code, and the unused bytes are 0).
bool LooksLikeText(const std::vector<uint8_t>& contents) {
  for (uint8_t b : contents) {
    const bool space = b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == '\v';
    if ((b < 0x20 && !space) || b == 0x7F) return false;
  }
  return true;
}

struct Token {
  std::string_view text;
  size_t gapBefore;  // white space characters before it
};

std::vector<Token> Split(std::string_view line, bool commasSeparate) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    size_t gap = 0;
    while (i < line.size() && (IsSpace(line[i]) || (commasSeparate && line[i] == ','))) {
      ++i;
      ++gap;
    }
    const size_t start = i;
    while (i < line.size() && !IsSpace(line[i]) && !(commasSeparate && line[i] == ',')) ++i;
    if (i > start) tokens.push_back(Token{line.substr(start, i - start), gap});
  }
  return tokens;
}

enum class Form {
  kPlain,    // hex bytes, optional 0x, # comments
  kColon,    // "OO: xx xx ..." rows: i2cdump, xxd, collected dumps
  kHexdump,  // "OOOOOOOO  xx xx ... |ASCII|" rows of hexdump -C
  kOd,       // "OOOOOOO xx xx ..." rows of od -tx1: seven octal digits of offset
};

bool AllOctal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '7') return false;
  }
  return true;
}

// The hint of every refusal of a dump whose byte order or layout cannot be known.
constexpr const char* kWriteBytes =
    "write the dump in bytes with `od -An -tx1`, `xxd` or `hexdump -C`";

// od's offsets are seven octal digits.
constexpr size_t kOdOffsetDigits = 7;

// "BB:DD.F" or "DDDD:BB:DD.F": the device line lspci prints before a configuration-space dump.
bool IsPciAddress(std::string_view text) {
  const size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot + 2 != text.size() || HexDigitValue(text.back()) < 0) {
    return false;
  }
  const std::string_view busDevice = text.substr(0, dot);
  const size_t colon = busDevice.rfind(':');
  if (colon == std::string_view::npos || busDevice.size() - colon != 3) return false;
  const std::string_view bus = busDevice.substr(0, colon);
  const size_t domain = bus.find(':');
  return AllHexDigits(busDevice.substr(colon + 1)) &&
         (domain == std::string_view::npos ? bus.size() == 2 && AllHexDigits(bus)
                                           : domain == 4 && AllHexDigits(bus.substr(0, 4)) &&
                                                 bus.size() == 7 && AllHexDigits(bus.substr(5)));
}

// What i2cdump prints before its dump (on stderr, so a dump pasted from a terminal holds it):
// its note on the access size, its warning and the question it asks without -y.
bool IsI2cdumpMessage(std::string_view line) {
  static constexpr std::string_view kMessages[] = {
      "No size specified",           "WARNING! This program can confuse your I2C bus",
      "I will probe file /dev/i2c-", "Continue? [Y/n]",
      "Probe range limited to",
  };
  while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
  for (std::string_view message : kMessages) {
    if (line.starts_with(message)) return true;
  }
  return false;
}

class DumpParser {
 public:
  // `littleEndianWords`: read the multi-byte groups of the colon form as little-endian words
  // (the second reading of an `xxd -e` dump, once the first has found its ASCII column says so).
  DumpParser(const std::string& name, const HexDumpLimits& limits, bool littleEndianWords)
      : name_(name), limits_(limits), swapWords_(littleEndianWords) {}

  size_t LastLine() const { return line_; }
  // Whether the dump's groups are little-endian words, to be read again with them swapped.
  bool WordsLittleEndian() const { return words_.line != 0 && words_.littleEndianRows > 0; }

  SpdDump Parse(std::string_view text) {
    bool formKnown = false;
    size_t lastContent = 1;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = text.substr(start, end - start);
      start = end + 1;
      ++line_;
      const std::vector<Token> tokens = Split(line, false);
      if (tokens.empty() || tokens[0].text[0] == '#') continue;
      lastContent = line_;
      if (!formKnown && out_.empty() && (IsPciAddress(tokens[0].text) || IsI2cdumpMessage(line))) {
        continue;
      }
      if (!formKnown) {
        formKnown = true;
        form_ = Detect(tokens);
        if (IsI2cdumpHeader(tokens)) continue;
      }
      switch (form_) {
        case Form::kPlain:
          PlainLine(line);
          break;
        case Form::kColon:
          RowLine(line, tokens);
          break;
        case Form::kHexdump:
          RowLine(line.substr(0, line.find('|')), tokens);
          break;
        case Form::kOd:
          RowLine(line, tokens);
          break;
      }
    }
    line_ = lastContent;
    if (words_.line != 0) DecideWordOrder();
    if (form_ == Form::kPlain && plainStarLine_ != 0) ResolvePlainRepeats();
    if (starLine_ != 0) {
      Refuse(starLine_, "'*' with no row after it: the number of repeated rows is unknown");
    }
    if (out_.empty()) Refuse(line_, fmt::format("no {} bytes found", limits_.what));
    if (out_.size() < limits_.minBytes) {
      Refuse(line_, fmt::format("only {} {} bytes; a dump holds at least {}", out_.size(),
                                limits_.what, limits_.minBytes));
    }
    SpdDump dump;
    if (unreadableFrom_) {
      // Unreadable bytes past those that matter (the module reads the first 48 of an SPD) are
      // left out, and the bytes are decoded up to the first unreadable one.
      dump.note =
          fmt::format("{} {} from 0x{:02x} on {} unreadable (XX): the first {} bytes are decoded",
                      unreadableCount_, unreadableCount_ == 1 ? "byte" : "bytes", *unreadableFrom_,
                      unreadableCount_ == 1 ? "is" : "are", *unreadableFrom_);
      out_.resize(*unreadableFrom_);
    }
    dump.bytes = std::move(out_);
    return dump;
  }

 private:
  [[noreturn]] void Refuse(size_t line, const std::string& what) const {
    throw ToolError(kExitDataError, fmt::format("{}:{}: {}", name_, line, what));
  }

  static bool IsI2cdumpHeader(const std::vector<Token>& tokens) {
    if (tokens.size() != kRowBytes && tokens.size() != kRowBytes + 1) return false;
    for (size_t i = 0; i < kRowBytes; ++i) {
      if (tokens[i].text.size() != 1 || HexDigitValue(tokens[i].text[0]) != static_cast<int>(i)) {
        return false;
      }
    }
    return tokens.size() == kRowBytes || tokens[kRowBytes].text == "0123456789abcdef";
  }

  static Form Detect(const std::vector<Token>& tokens) {
    if (IsI2cdumpHeader(tokens)) return Form::kColon;
    const std::string_view first = tokens[0].text;
    if (first.size() >= 2 && first.back() == ':' && first.size() - 1 <= kOffsetDigits &&
        AllHexDigits(first.substr(0, first.size() - 1))) {
      return Form::kColon;
    }
    if (first.size() == kOffsetDigits && AllHexDigits(first)) return Form::kHexdump;
    if (first.size() == kOdOffsetDigits && AllOctal(first)) return Form::kOd;
    return Form::kPlain;
  }

  [[noreturn]] void TooMany() const {
    Refuse(line_, fmt::format("more than {} bytes: not {}", limits_.maxBytes, limits_.tooLongFor));
  }

  void Append(uint8_t value) {
    if (out_.size() >= limits_.maxBytes) TooMany();
    out_.push_back(value);
  }

  // A line of plain bytes. A token of more than two hex digits (xxd -p writes 30 bytes a line)
  // holds one byte per pair. A '*' line (od -An) repeats the line before it.
  void PlainLine(std::string_view line) {
    line = line.substr(0, line.find('#'));
    const std::vector<Token> tokens = Split(line, true);
    if (tokens.size() == 1 && tokens[0].text == "*") {
      if (plainStarLine_ != 0) {
        Refuse(line_,
               "a second '*' line: without offsets the number of repeated lines is unknown "
               "(write the dump with od -v)");
      }
      if (previousLine_.empty()) Refuse(line_, "'*' must follow a line of bytes");
      plainStarLine_ = line_;
      plainStarAt_ = out_.size();
      previousLineAtStar_ = previousLine_;
      return;
    }
    // A line of several groups of 2, 4 or 8 bytes is `od -An -x` (or -tx4, -tx8): words in the
    // machine's byte order, refused like od's rows with offsets. A run of hex pairs alone on its
    // line (`xxd -p`) stays bytes in file order.
    const auto unprefixedHex = [](std::string_view t) {
      return AllHexDigits(t) && !(t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'));
    };
    size_t words = 0;
    for (const Token& token : tokens) {
      const size_t n = token.text.size();
      if ((n == 4 || n == 8 || n == 16) && unprefixedHex(token.text)) ++words;
    }
    if (words >= 2) {
      for (const Token& token : tokens) {
        if (token.text.size() > 2) Refuse(line_, MachineOrderWords(token.text));
      }
    }
    // `od -Ax -tx1` rows: a hex offset of several digits, then single bytes. Without this the
    // offset would be read as bytes.
    if (tokens.size() >= 2 && tokens[0].text.size() > 2 && unprefixedHex(tokens[0].text)) {
      bool bytesAfter = true;
      for (size_t i = 1; i < tokens.size(); ++i) {
        bytesAfter = bytesAfter && tokens[i].text.size() == 2 && AllHexDigits(tokens[i].text);
      }
      if (bytesAfter) {
        Refuse(line_, fmt::format("'{}' reads as an offset before the bytes, in a layout this "
                                  "reader does not know; {}",
                                  Shorten(tokens[0].text), kWriteBytes));
      }
    }
    std::vector<uint8_t> bytes;
    for (const Token& token : tokens) {
      std::string_view digits = token.text;
      if (IsUnreadable(digits)) {
        Unreadable(out_.size() + bytes.size());
        bytes.push_back(0);
        continue;
      }
      const bool prefixed = StripHexPrefix(digits);
      const bool run = !prefixed && digits.size() > 2 && digits.size() % 2 == 0;
      if ((digits.size() > 2 && !run) || !AllHexDigits(digits)) {
        Refuse(line_, fmt::format("'{}' is not a hex byte", Shorten(token.text)));
      }
      if (digits.size() == 1) {
        bytes.push_back(static_cast<uint8_t>(HexDigitValue(digits[0])));
        continue;
      }
      const std::vector<uint8_t> pairs = *ParseHexBytes(digits);
      bytes.insert(bytes.end(), pairs.begin(), pairs.end());
    }
    for (uint8_t b : bytes) Append(b);
    if (!bytes.empty()) previousLine_ = std::move(bytes);
  }

  // A '*' of od -An stands for as many copies of the line before it as fill the EEPROM: its size
  // is what byte 1 says for the SDRAM generations that keep the size there (DDR and DDR2: 2^n
  // bytes), and the copies must fill the gap exactly.
  void ResolvePlainRepeats() {
    const uint8_t type = out_.size() > 2 ? out_[2] : 0;
    const uint8_t sizeCode = out_.size() > 1 ? out_[1] : 0;
    const bool sizeKnown = (type == 0x07 || type == 0x08) && sizeCode >= 6 && sizeCode <= 8;
    const size_t total = sizeKnown ? size_t{1} << sizeCode : 0;
    const size_t row = previousLineAtStar_.size();
    if (!sizeKnown || total < out_.size() || row == 0 || (total - out_.size()) % row != 0) {
      Refuse(plainStarLine_,
             "'*' without offsets: the number of repeated lines is unknown (write the dump "
             "with od -v)");
    }
    const size_t inserted = total - out_.size();
    if (unreadableFrom_ && *unreadableFrom_ >= plainStarAt_) *unreadableFrom_ += inserted;
    std::vector<uint8_t> filled(out_.begin(), out_.begin() + static_cast<long>(plainStarAt_));
    for (size_t n = inserted / row; n > 0; --n) {
      filled.insert(filled.end(), previousLineAtStar_.begin(), previousLineAtStar_.end());
    }
    filled.insert(filled.end(), out_.begin() + static_cast<long>(plainStarAt_), out_.end());
    out_ = std::move(filled);
  }

  // One line of an offset form: a row, a '*' line, or (hexdump -C) the closing offset alone.
  // `line` has the ASCII column of hexdump -C already cut off; `all` are the tokens of the whole
  // line, used to recognise '*'.
  void RowLine(std::string_view line, const std::vector<Token>& all) {
    if (all.size() == 1 && all[0].text == "*") {
      if (previousRow_.size() != kRowBytes || starLine_ != 0) {
        Refuse(line_, "'*' must follow a full row of 16 bytes");
      }
      starLine_ = line_;
      return;
    }
    if (closed_) Refuse(line_, "data after the closing offset line");
    const std::vector<Token> tokens = Split(line, false);
    if (tokens.empty()) Refuse(line_, "expected a row of hex bytes after an offset");
    std::string_view offsetText = tokens[0].text;
    if (form_ == Form::kColon) {
      if (offsetText.back() != ':') Refuse(line_, "expected a row 'OFFSET: bytes'");
      offsetText.remove_suffix(1);
    }
    const bool octal = form_ == Form::kOd;
    if (offsetText.size() > kOffsetDigits ||
        !(octal ? AllOctal(offsetText) : AllHexDigits(offsetText)) ||
        (form_ == Form::kHexdump && offsetText.size() != kOffsetDigits)) {
      Refuse(line_, fmt::format("'{}' is not an offset", Shorten(tokens[0].text)));
    }
    size_t offset = 0;
    for (char c : offsetText)
      offset = offset * (octal ? 8 : 16) + static_cast<size_t>(HexDigitValue(c));
    if (shortRowLine_ != 0) {
      Refuse(shortRowLine_, "a row of fewer than 16 bytes must be the last one");
    }
    FillRepeats(offset);
    if (offset != out_.size()) {
      Refuse(line_, fmt::format("offset 0x{:x} where 0x{:x} was expected (rows must follow one "
                                "another)",
                                offset, out_.size()));
    }
    std::vector<uint8_t> row;
    std::vector<uint8_t> reversed;  // the same bytes with each group's order reversed
    bool words = false;
    for (size_t i = 1; i < tokens.size() && row.size() < kRowBytes; ++i) {
      const std::string_view group = tokens[i].text;
      // In the colon forms a wide gap or a word that is not hex starts the ASCII column.
      if (form_ == Form::kColon && !row.empty() && tokens[i].gapBefore >= 2) break;
      if (IsUnreadable(group)) {
        Unreadable(offset + row.size());
        row.push_back(0);
        reversed.push_back(0);
        continue;
      }
      const bool isGroup = AllHexDigits(group) && group.size() % 2 == 0 &&
                           row.size() + group.size() / 2 <= kRowBytes;
      if (!isGroup) {
        if (form_ == Form::kColon && !row.empty()) break;
        Refuse(line_, fmt::format("'{}' is not a hex byte", Shorten(group)));
      }
      if (group.size() > 2) {
        // od -x/-tx2/-tx4 and plain hexdump (or hexdump -x) print words in the byte order of
        // the machine they ran on, which their output does not record: refused, never guessed.
        if (form_ != Form::kColon) Refuse(line_, MachineOrderWords(group));
        words = true;
      }
      const size_t start = row.size();
      for (size_t k = 0; k < group.size(); k += 2) {
        row.push_back(static_cast<uint8_t>(*ParseHexDigits(group.substr(k, 2))));
      }
      reversed.insert(reversed.end(), row.rbegin(), row.rend() - static_cast<long>(start));
    }
    if (words) {
      NoteWordRow(line, row, reversed, tokens[1].text.size() / 2);
      if (swapWords_) row = reversed;
    }
    if (row.empty()) {
      if (form_ == Form::kHexdump || form_ == Form::kOd) {
        closed_ = true;  // hexdump's last line: the length of the dump
        return;
      }
      Refuse(line_, "a row without bytes");
    }
    for (uint8_t b : row) Append(b);
    if (row.size() < kRowBytes) shortRowLine_ = line_;
    previousRow_ = std::move(row);
  }

  static std::string WordName(std::string_view group) {
    return fmt::format("'{}' is a {}-bit word", Shorten(group), group.size() * 4);
  }

  static std::string MachineOrderWords(std::string_view group) {
    return WordName(group) +
           ": od and hexdump print words in the byte order of the machine they ran on, which "
           "the dump does not record; " +
           kWriteBytes;
  }

  // A row of the colon form whose groups hold more than one byte. xxd prints them in file order
  // (`xxd`, `xxd -g4`) or, with -e, as little-endian words; the layout is the same, but its ASCII
  // column always shows the bytes in file order. A row votes for the order its ASCII column
  // matches when only one of the two does (a printable byte where the orders differ).
  void NoteWordRow(std::string_view line, const std::vector<uint8_t>& asPrinted,
                   const std::vector<uint8_t>& reversed, size_t groupBytes) {
    if (words_.line == 0) {
      words_.line = line_;
      words_.groupBytes = groupBytes;
      words_.firstGroup = std::string(Split(line, false)[1].text);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < asPrinted.size()) return;
    const std::string_view ascii = line.substr(line.size() - asPrinted.size());
    auto shows = [&ascii](const std::vector<uint8_t>& bytes) {
      for (size_t i = 0; i < bytes.size(); ++i) {
        const bool printable = bytes[i] >= 0x20 && bytes[i] < 0x7F;
        if (ascii[i] != (printable ? static_cast<char>(bytes[i]) : '.')) return false;
      }
      return true;
    };
    const bool fileOrder = shows(asPrinted);
    const bool littleEndian = shows(reversed);
    if (fileOrder == littleEndian) return;
    (fileOrder ? words_.fileOrderRows : words_.littleEndianRows)++;
    (fileOrder ? words_.fileOrderLine : words_.littleEndianLine) = line_;
  }

  // The order of an xxd dump in words, from the rows' votes. Rows that disagree, or 4- and
  // 8-byte groups that no row decides (xxd -e groups 4 bytes unless told otherwise, xxd -g4 is
  // rarely asked for), refuse the dump. Two-byte groups no row decides are read in file order:
  // that is xxd's default grouping, and the one `run --dump-registers` writes; `xxd -e -g2` is
  // the only way to get little-endian pairs.
  void DecideWordOrder() const {
    if (words_.fileOrderRows > 0 && words_.littleEndianRows > 0) {
      Refuse(words_.littleEndianLine,
             fmt::format("the ASCII column shows little-endian words here but bytes in file order "
                         "on line {}; {}",
                         words_.fileOrderLine, kWriteBytes));
    }
    if (words_.fileOrderRows == 0 && words_.littleEndianRows == 0 && words_.groupBytes > 2) {
      Refuse(words_.line,
             WordName(words_.firstGroup) +
                 " and no row's ASCII column tells whether the words are in file order (xxd "
                 "-g4) or little-endian (xxd -e); " +
                 kWriteBytes);
    }
  }

  // After a '*' line: repeats the row before it until `offset`.
  void FillRepeats(size_t offset) {
    if (starLine_ == 0) return;
    if (offset < out_.size() || (offset - out_.size()) % kRowBytes != 0) {
      Refuse(line_, fmt::format("offset 0x{:x} does not continue the repeated rows from 0x{:x}",
                                offset, out_.size()));
    }
    if (offset > limits_.maxBytes) TooMany();
    while (out_.size() < offset) {
      for (uint8_t b : previousRow_) Append(b);
    }
    starLine_ = 0;
  }

  // An `XX` entry: the bus could not read the byte. Within the bytes that matter (the bytes the
  // module reads of an SPD, every byte of a register dump) the dump is of no use; beyond them the
  // dump is decoded up to it.
  void Unreadable(size_t offset) {
    if (offset < limits_.unreadableFrom) {
      Refuse(line_,
             fmt::format("byte 0x{:02x} is unreadable (XX){}", offset, limits_.unreadableWhy));
    }
    if (!unreadableFrom_) unreadableFrom_ = offset;
    ++unreadableCount_;
  }

  // A token for a message, cut short so that a huge line stays a readable message.
  static std::string Shorten(std::string_view token) {
    constexpr size_t kShown = 20;
    std::string shown;
    for (char c : token.substr(0, kShown)) {
      shown +=
          (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) ? '?' : c;
    }
    return token.size() > kShown ? shown + "..." : shown;
  }

  const std::string& name_;
  const HexDumpLimits& limits_;
  Form form_ = Form::kPlain;
  size_t line_ = 0;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> previousRow_;
  size_t starLine_ = 0;                      // line of a '*' not yet resolved by the next offset
  size_t shortRowLine_ = 0;                  // line of a row with fewer than 16 bytes
  bool closed_ = false;                      // hexdump -C's closing offset line was seen
  std::vector<uint8_t> previousLine_;        // plain form: the bytes of the last line
  std::vector<uint8_t> previousLineAtStar_;  // plain form: the line a '*' repeats
  size_t plainStarLine_ = 0;                 // plain form: line of the '*', if any
  size_t plainStarAt_ = 0;                   // plain form: bytes before the '*'
  std::optional<size_t> unreadableFrom_;     // first XX entry
  size_t unreadableCount_ = 0;
  bool swapWords_ = false;
  struct {
    size_t line = 0;  // first row with multi-byte groups, 0 for none
    size_t groupBytes = 0;
    std::string firstGroup;
    size_t fileOrderRows = 0, littleEndianRows = 0;
    size_t fileOrderLine = 0, littleEndianLine = 0;
  } words_;
};

}  // namespace

SpdDump ParseHexDump(const std::vector<uint8_t>& contents, const std::string& name,
                     const HexDumpLimits& limits, size_t* lastLine) {
  if (lastLine != nullptr) *lastLine = 0;
  if (!LooksLikeText(contents)) {
    if (contents.size() < limits.minBytes || contents.size() > limits.maxBytes) {
      const std::string sizes = limits.sizes != nullptr
                                    ? std::string(limits.sizes)
                                    : fmt::format("{} to {}", limits.minBytes, limits.maxBytes);
      throw ToolError(kExitDataError, fmt::format("{}: raw dump of {} bytes; {} holds {}", name,
                                                  contents.size(), limits.dumpOf, sizes));
    }
    return SpdDump{contents, ""};
  }
  std::string_view text(reinterpret_cast<const char*>(contents.data()), contents.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 mark from an editor
  DumpParser parser(name, limits, false);
  SpdDump dump = parser.Parse(text);
  if (parser.WordsLittleEndian()) {
    // `xxd -e`: read again with each word's bytes in file order.
    DumpParser swapped(name, limits, true);
    dump = swapped.Parse(text);
    dump.note = "read as little-endian words (xxd -e), as the ASCII column shows" +
                (dump.note.empty() ? std::string() : "; " + dump.note);
  }
  if (lastLine != nullptr) *lastLine = parser.LastLine();
  return dump;
}

SpdDump ReadSpdDump(const std::vector<uint8_t>& contents, const std::string& name) {
  static constexpr HexDumpLimits kSpd{
      kSpdDumpMinBytes,
      kSpdDumpMaxBytes,
      kSpdDumpMinBytes,
      "SPD",
      "an SPD EEPROM dump",
      "an SPD dump of a DDR2-era EEPROM",
      ": the EEPROM did not answer for it, and the module reads bytes 0 to 0x2f",
  };
  return ParseHexDump(contents, name, kSpd);
}

std::vector<uint8_t> ParseSpdDump(const std::vector<uint8_t>& contents, const std::string& name) {
  return ReadSpdDump(contents, name).bytes;
}

std::vector<uint8_t> ReadDumpInput(const std::string& path) {
  if (path != "-") return ReadFileBytes(path);
  // Standard input, bounded like a file: a dump in any form is a few tens of kilobytes.
  constexpr size_t kLargest = 1 << 20;
  std::vector<uint8_t> contents;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    contents.insert(contents.end(), buffer, buffer + n);
    if (contents.size() > kLargest) {
      throw ToolError(kExitDataError, "standard input: more than 1 MiB is too large");
    }
  }
  if (std::ferror(stdin)) throw ToolError(kExitNoInput, "standard input: read error");
  return contents;
}

std::string DumpInputName(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

SpdDump LoadSpdDump(const std::string& path) {
  return ReadSpdDump(ReadDumpInput(path), DumpInputName(path));
}

std::vector<uint8_t> LoadSpdFile(const std::string& path) {
  return LoadSpdDump(path).bytes;
}

}  // namespace tools
