#include "tools/spd/spd_file.h"

#include <fmt/format.h>

#include <string_view>

#include "tools/cli/cli_common.h"

namespace tools {

namespace {

// Bytes per row of the dump tools; xxd -c can ask for other widths, which we do not accept.
constexpr size_t kRowBytes = 16;
// Longest offset we parse (hexdump -C prints eight digits).
constexpr size_t kOffsetDigits = 8;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AllHex(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (HexValue(c) < 0) return false;
  }
  return true;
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
};

// "BB:DD.F" or "DDDD:BB:DD.F": the device line lspci prints before a configuration-space dump.
bool IsPciAddress(std::string_view text) {
  const size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot + 2 != text.size() || HexValue(text.back()) < 0) {
    return false;
  }
  const std::string_view busDevice = text.substr(0, dot);
  const size_t colon = busDevice.rfind(':');
  if (colon == std::string_view::npos || busDevice.size() - colon != 3) return false;
  const std::string_view bus = busDevice.substr(0, colon);
  const size_t domain = bus.find(':');
  return AllHex(busDevice.substr(colon + 1)) &&
         (domain == std::string_view::npos ? bus.size() == 2 && AllHex(bus)
                                           : domain == 4 && AllHex(bus.substr(0, 4)) &&
                                                 bus.size() == 7 && AllHex(bus.substr(5)));
}

class DumpParser {
 public:
  DumpParser(const std::string& name, const HexDumpLimits& limits) : name_(name), limits_(limits) {}

  size_t LastLine() const { return line_; }

  std::vector<uint8_t> Parse(std::string_view text) {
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
      if (!formKnown && out_.empty() && IsPciAddress(tokens[0].text)) continue;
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
      }
    }
    line_ = lastContent;
    if (starLine_ != 0) {
      Refuse(starLine_, "'*' with no row after it: the number of repeated rows is unknown");
    }
    if (out_.empty()) Refuse(line_, fmt::format("no {} bytes found", limits_.what));
    if (out_.size() < limits_.minBytes) {
      Refuse(line_, fmt::format("only {} {} bytes; a dump holds at least {}", out_.size(),
                                limits_.what, limits_.minBytes));
    }
    return out_;
  }

 private:
  [[noreturn]] void Refuse(size_t line, const std::string& what) const {
    throw ToolError(kExitDataError, fmt::format("{}:{}: {}", name_, line, what));
  }

  static bool IsI2cdumpHeader(const std::vector<Token>& tokens) {
    if (tokens.size() != kRowBytes && tokens.size() != kRowBytes + 1) return false;
    for (size_t i = 0; i < kRowBytes; ++i) {
      if (tokens[i].text.size() != 1 || HexValue(tokens[i].text[0]) != static_cast<int>(i)) {
        return false;
      }
    }
    return tokens.size() == kRowBytes || tokens[kRowBytes].text == "0123456789abcdef";
  }

  static Form Detect(const std::vector<Token>& tokens) {
    if (IsI2cdumpHeader(tokens)) return Form::kColon;
    const std::string_view first = tokens[0].text;
    if (first.size() >= 2 && first.back() == ':' && first.size() - 1 <= kOffsetDigits &&
        AllHex(first.substr(0, first.size() - 1))) {
      return Form::kColon;
    }
    if (first.size() == kOffsetDigits && AllHex(first)) return Form::kHexdump;
    return Form::kPlain;
  }

  [[noreturn]] void TooMany() const {
    Refuse(line_, fmt::format("more than {} bytes: not {}", limits_.maxBytes, limits_.tooLongFor));
  }

  void Append(uint8_t value) {
    if (out_.size() >= limits_.maxBytes) TooMany();
    out_.push_back(value);
  }

  void PlainLine(std::string_view line) {
    line = line.substr(0, line.find('#'));
    for (const Token& token : Split(line, true)) {
      std::string_view digits = token.text;
      if (IsUnreadable(digits)) Refuse(line_, UnreadableText(out_.size()));
      if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
      }
      if (digits.size() > 2 || !AllHex(digits)) {
        Refuse(line_, fmt::format("'{}' is not a hex byte", Shorten(token.text)));
      }
      Append(static_cast<uint8_t>(digits.size() == 1
                                      ? HexValue(digits[0])
                                      : HexValue(digits[0]) * 16 + HexValue(digits[1])));
    }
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
    if (offsetText.size() > kOffsetDigits || !AllHex(offsetText) ||
        (form_ == Form::kHexdump && offsetText.size() != kOffsetDigits)) {
      Refuse(line_, fmt::format("'{}' is not an offset", Shorten(tokens[0].text)));
    }
    size_t offset = 0;
    for (char c : offsetText) offset = offset * 16 + static_cast<size_t>(HexValue(c));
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
    for (size_t i = 1; i < tokens.size() && row.size() < kRowBytes; ++i) {
      const std::string_view group = tokens[i].text;
      // In the colon forms a wide gap or a word that is not hex starts the ASCII column.
      if (form_ == Form::kColon && !row.empty() && tokens[i].gapBefore >= 2) break;
      if (IsUnreadable(group)) Refuse(line_, UnreadableText(offset + row.size()));
      const bool isGroup =
          AllHex(group) && group.size() % 2 == 0 && row.size() + group.size() / 2 <= kRowBytes;
      if (!isGroup) {
        if (form_ == Form::kColon && !row.empty()) break;
        Refuse(line_, fmt::format("'{}' is not a hex byte", Shorten(group)));
      }
      for (size_t k = 0; k < group.size(); k += 2) {
        row.push_back(static_cast<uint8_t>(HexValue(group[k]) * 16 + HexValue(group[k + 1])));
      }
    }
    if (row.empty()) {
      if (form_ == Form::kHexdump) {
        closed_ = true;  // hexdump's last line: the length of the dump
        return;
      }
      Refuse(line_, "a row without bytes");
    }
    for (uint8_t b : row) Append(b);
    if (row.size() < kRowBytes) shortRowLine_ = line_;
    previousRow_ = std::move(row);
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

  static std::string UnreadableText(size_t offset) {
    return fmt::format("byte 0x{:02x} is unreadable (XX): the EEPROM did not answer for it",
                       offset);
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
  size_t starLine_ = 0;      // line of a '*' not yet resolved by the next offset
  size_t shortRowLine_ = 0;  // line of a row with fewer than 16 bytes
  bool closed_ = false;      // hexdump -C's closing offset line was seen
};

}  // namespace

std::vector<uint8_t> ParseHexDump(const std::vector<uint8_t>& contents, const std::string& name,
                                  const HexDumpLimits& limits, size_t* lastLine) {
  if (lastLine != nullptr) *lastLine = 0;
  if (!LooksLikeText(contents)) {
    if (contents.size() < limits.minBytes || contents.size() > limits.maxBytes) {
      throw ToolError(kExitDataError, fmt::format("{}: raw dump of {} bytes; {} holds {} to {}",
                                                  name, contents.size(), limits.dumpOf,
                                                  limits.minBytes, limits.maxBytes));
    }
    return contents;
  }
  std::string_view text(reinterpret_cast<const char*>(contents.data()), contents.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 mark from an editor
  DumpParser parser(name, limits);
  std::vector<uint8_t> bytes = parser.Parse(text);
  if (lastLine != nullptr) *lastLine = parser.LastLine();
  return bytes;
}

std::vector<uint8_t> ParseSpdDump(const std::vector<uint8_t>& contents, const std::string& name) {
  static constexpr HexDumpLimits kSpd{kSpdDumpMinBytes, kSpdDumpMaxBytes, "SPD",
                                      "an SPD EEPROM dump", "an SPD dump of a DDR2-era EEPROM"};
  return ParseHexDump(contents, name, kSpd);
}

std::vector<uint8_t> LoadSpdFile(const std::string& path) {
  return ParseSpdDump(ReadFileBytes(path), path);
}

}  // namespace tools
