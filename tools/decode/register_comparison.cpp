/*
 * Compares two register images byte by byte, then reports the differences register by register.
 * CompareRegisters first builds, per space, the set of offsets to compare, taken mostly from the
 * writes in meminit's trace, and then hands each space to CompareSpace. That groups differing
 * bytes into catalogued registers and passes each to AddChanges, which splits the bits by kind and
 * names their fields. The remaining functions render the resulting changes as a line of text or as
 * JSON. Offsets a dump does not reach are left out of the comparison, and spaces the trace shows
 * as short are listed as not compared.
 */
#include "tools/decode/register_comparison.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "sim/regions.h"

namespace tools {

namespace {

// A space's bytes as the board and meminit hold them, and which of them are compared.
struct SpaceBytes {
  RegSpace space;
  // Both pointers are borrowed, so the images must outlive this struct, and both must be readable
  // for `size` bytes.
  const uint8_t* board;
  const uint8_t* meminit;
  uint32_t size;  // bytes the board's dump holds
  std::set<uint32_t> compared;
};

// Assembles a little-endian value by going from the highest byte down: bytes 00 5A 06 00 give
// 0x00065A00. Bytes past the end of the dump read as zero, which lets a register straddle that
// end; `width` may be 4 at most.
uint32_t Load(const uint8_t* bytes, uint32_t size, uint32_t offset, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    const uint32_t at = offset + static_cast<uint32_t>(i);
    value = (value << 8) | (at < size ? bytes[at] : 0u);
  }
  return value;
}

// The change of one register copy [offset, offset + width), given the bits compared in it.
void AddChanges(const SpaceBytes& s, const RegisterInstance& at, uint32_t offset, int width,
                uint32_t comparedBits, std::vector<RegisterChange>& out) {
  const uint32_t board = Load(s.board, s.size, offset, width);
  const uint32_t mine = Load(s.meminit, s.size, offset, width);
  // The full values are kept for display, but only compared bits count as differences, so bytes
  // meminit never wrote do not raise a change.
  const uint32_t differing = (board ^ mine) & comparedBits;
  if (differing == 0) return;
  // One pass for decided bits and one for the others. A register that differs in both kinds yields
  // two changes with the same values but separate `differing` masks.
  for (const bool decided : {true, false}) {
    RegisterChange c;
    c.space = s.space;
    c.offset = offset;
    c.width = width;
    c.channel = at.channel;
    c.board = board;
    c.meminit = mine;
    c.decided = decided;
    if (at.reg != nullptr) {
      c.notation = InstanceNotation(at);
      c.title = InstanceTitle(at);
    } else {
      c.notation = OffsetNotation(s.space, offset);
    }
    std::map<const CatalogueField*, bool> shown;
    for (uint32_t bit = 0; bit < 8u * static_cast<uint32_t>(width); ++bit) {
      if ((differing >> bit & 1u) == 0) continue;
      // A byte without a catalogue entry has no kind to look up and is treated as decided, so it
      // is not passed over as a mere measurement.
      const FieldKind kind = at.reg ? KindOfBit(*at.reg, bit) : FieldKind::kDecided;
      if ((kind == FieldKind::kDecided) != decided) continue;
      c.differing |= 1u << bit;
      const CatalogueField* f = at.reg ? FieldHolding(*at.reg, bit) : nullptr;
      if (f == nullptr) {
        c.unnamedBits.push_back(bit);
      } else if (!shown[f]) {
        shown[f] = true;
        c.fields.push_back({f, f->bits.Get(board), f->bits.Get(mine)});
      }
    }
    if (c.differing != 0) out.push_back(std::move(c));
  }
}

void CompareSpace(const SpaceBytes& s, RegisterComparison& out) {
  std::set<uint32_t> differing;
  for (uint32_t o : s.compared) {
    if (o < s.size && s.board[o] != s.meminit[o]) differing.insert(o);
  }
  // Counts every compared byte within the dump, whether it differs or not, so the total shows how
  // much the comparison covered.
  out.comparedBytes += static_cast<uint32_t>(
      std::count_if(s.compared.begin(), s.compared.end(), [&](uint32_t o) { return o < s.size; }));
  // Catalogued registers may overlap. Once a register is reported its bytes are claimed, so a
  // later one cannot report the same difference again.
  std::set<uint32_t> claimed;
  // Each differing byte is shown in the first catalogued register that holds it, with the
  // compared bytes of that register.
  for (const RegisterInstance& at : CatalogueInstances()) {
    if (at.reg->space != s.space) continue;
    const uint32_t first = at.Offset(), width = at.reg->width;
    bool touched = false;
    uint32_t comparedBits = 0;
    for (uint32_t i = 0; i < width; ++i) {
      const uint32_t o = first + i;
      if (differing.count(o) && !claimed.count(o)) touched = true;
      // Builds a bit mask from the compared bytes: in a four-byte register with only bytes 0 and 1
      // compared it is 0x0000FFFF.
      if (s.compared.count(o) && !claimed.count(o)) comparedBits |= 0xFFu << (8 * i);
    }
    // Registers with no unclaimed differing byte claim nothing, which leaves their bytes open to a
    // later register that does differ.
    if (!touched) continue;
    for (uint32_t i = 0; i < width; ++i) claimed.insert(first + i);
    AddChanges(s, at, first, static_cast<int>(width), comparedBits, out.changes);
  }
  // Bytes outside the catalogue are shown byte by byte, their bits decided.
  for (uint32_t o : differing) {
    if (claimed.count(o)) continue;
    AddChanges(s, {}, o, 1, 0xFFu, out.changes);
  }
}

std::string Value(const CatalogueField& f, uint32_t value) {
  if (f.unit[0] == '\0') return fmt::format("{}", value);
  return fmt::format("{} {}", value, f.unit);
}

// Joins consecutive bits into ranges and lists the highest first: 0, 1, 2, 5 becomes "5, 2:0". The
// input must be ascending, as BitsOf and AddChanges produce it.
std::string BitList(const std::vector<uint32_t>& bits) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < bits.size();) {
    size_t j = i;
    while (j + 1 < bits.size() && bits[j + 1] == bits[j] + 1) ++j;
    parts.push_back(j == i ? fmt::format("{}", bits[i]) : fmt::format("{}:{}", bits[j], bits[i]));
    i = j + 1;
  }
  std::reverse(parts.begin(), parts.end());
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::vector<uint32_t> BitsOf(uint32_t mask) {
  std::vector<uint32_t> bits;
  for (uint32_t b = 0; b < 32; ++b) {
    if (mask >> b & 1u) bits.push_back(b);
  }
  return bits;
}

}  // namespace

size_t RegisterComparison::DecidedCount() const {
  return static_cast<size_t>(std::count_if(changes.begin(), changes.end(),
                                           [](const RegisterChange& c) { return c.decided; }));
}

size_t RegisterComparison::OtherCount() const {
  return changes.size() - DecidedCount();
}

RegisterComparison CompareRegisters(const RegisterImage& board, const RegisterImage& meminit,
                                    const sim::Trace& meminitTrace) {
  // A missing controller dump gets size 0, so none of its bytes are compared and any write to it
  // is noted as not compared.
  SpaceBytes mc{RegSpace::kMc, board.mc.data(), meminit.mc.data(), board.hasMc ? kMcSize : 0u, {}};
  SpaceBytes hb{RegSpace::kHb, board.hb.data(), meminit.hb.data(), board.hbBytes, {}};
  SpaceBytes d31f0{
      RegSpace::kD31F0, board.d31f0.data(), meminit.d31f0.data(), board.d31f0Bytes, {}};
  std::set<std::string> missing;
  for (const sim::TraceEntry& e : meminitTrace.entries) {
    // Only memory writes of event 0 choose what is compared; reads and accesses in other spaces
    // add nothing.
    if (e.event != 0 || !e.write || e.space != sim::Space::kMem) continue;
    RegSpace space;
    uint32_t offset;
    if (!CatalogueSpaceOf(e.address, space, offset)) continue;
    SpaceBytes* s = space == RegSpace::kMc      ? &mc
                    : space == RegSpace::kHb    ? &hb
                    : space == RegSpace::kD31F0 ? &d31f0
                                                : nullptr;
    // Goes byte by byte because a write can cross the end of a dump: the bytes inside are compared
    // and the rest are noted as missing.
    for (uint32_t i = 0; i < e.width; ++i) {
      if (s != nullptr && offset + i < s->size) {
        s->compared.insert(offset + i);
      } else if (s != nullptr) {  // the SMBus controller's setup is not among the dumps
        // A set keeps each missing source to a single mention however many writes hit it.
        missing.insert(space == RegSpace::kMc   ? "the controller window (--mc)"
                       : space == RegSpace::kHb ? "the host bridge (--hb)"
                                                : "device 31 function 0 (--d31f0)");
      }
    }
  }
  // The host bridge's address map, whether meminit's boot wrote it or not: a map the board has
  // and meminit would not program differs too.
  for (const CatalogueRegister& r : kRegisterCatalogue) {
    if (r.space != RegSpace::kHb || r.kind != FieldKind::kDecided) continue;
    for (uint32_t i = 0; i < r.width; ++i) {
      if (r.offset + i < hb.size) hb.compared.insert(r.offset + i);
    }
  }
  RegisterComparison out;
  // This order, with the saved image after it, is the order of the changes in the result.
  for (const SpaceBytes* s : {&hb, &mc, &d31f0}) CompareSpace(*s, out);
  // The saved image, through the CMOS indexes of its bytes.
  if (board.hasCmos) {
    // The image bytes are scattered over CMOS indexes. Copying them into image order makes each
    // offset the image's own byte index.
    std::array<uint8_t, kSavedImageBytes> theirs{}, mine{};
    for (int i = 0; i < kSavedImageBytes; ++i) {
      theirs[i] = board.Cmos(CmosImageIndexTable[i]);
      mine[i] = meminit.Cmos(CmosImageIndexTable[i]);
    }
    SpaceBytes image{RegSpace::kImage, theirs.data(), mine.data(), kSavedImageBytes, {}};
    // All image bytes are compared without consulting the trace.
    for (uint32_t i = 0; i < kSavedImageBytes; ++i) image.compared.insert(i);
    CompareSpace(image, out);
  } else {
    missing.insert("the saved image in CMOS (--cmos)");
  }
  out.notCompared.assign(missing.begin(), missing.end());
  return out;
}

std::string RegisterChangeLine(const RegisterChange& c) {
  std::string line = c.notation + (c.title.empty() ? "" : " " + c.title);
  // Values are padded to two hex digits per byte, so a four-byte register shows eight. Clearing
  // the lowest set bit leaves something only when several bits differ, which selects the plural.
  line += fmt::format(": board 0x{:0{}x}, meminit 0x{:0{}x}, bit{} {}", c.board, 2 * c.width,
                      c.meminit, 2 * c.width, c.differing & (c.differing - 1) ? "s" : "",
                      BitList(BitsOf(c.differing)));
  for (const FieldChange& f : c.fields) {
    line += fmt::format("; {}: board {}, meminit {}", f.field->name, Value(*f.field, f.board),
                        Value(*f.field, f.meminit));
    if (!c.decided) line += fmt::format(" ({})", FieldKindName(f.field->kind));
  }
  // Without named fields, the bit list at the start of the line already shows these bits, so they
  // are repeated only to set them apart from fields.
  if (!c.unnamedBits.empty() && !c.fields.empty()) {
    line += fmt::format("; bit{} {} outside the named fields", c.unnamedBits.size() > 1 ? "s" : "",
                        BitList(c.unnamedBits));
  }
  return line;
}

nlohmann::ordered_json RegisterChangeJson(const RegisterChange& c) {
  nlohmann::ordered_json j;
  j["register"] = c.notation;
  j["name"] = c.title;
  j["channel"] =
      c.channel >= 0 ? nlohmann::ordered_json(c.channel) : nlohmann::ordered_json(nullptr);
  j["kind"] = c.decided ? "decided" : "measured_or_status";
  j["width"] = c.width;
  j["board"] = c.board;
  j["meminit"] = c.meminit;
  j["differing_bits"] = BitsOf(c.differing);
  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  for (const FieldChange& f : c.fields) {
    // The list of name and value pairs becomes one JSON object per field.
    fields.push_back({{"name", f.field->name},
                      {"bits", fmt::format("{}:{}", f.field->bits.hi, f.field->bits.lo)},
                      {"kind", FieldKindName(f.field->kind)},
                      {"unit", f.field->unit},
                      {"board", f.board},
                      {"meminit", f.meminit}});
  }
  j["fields"] = fields;
  j["unnamed_bits"] = c.unnamedBits;
  return j;
}

}  // namespace tools
