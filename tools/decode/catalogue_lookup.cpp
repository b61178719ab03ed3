/*
 * Looks up registers and fields in constant tables and turns the answers into values, offsets and
 * text for the decoding tools. A value read goes through OffsetOfCopy, which rejects a bad
 * channel, and then takes its bytes from a dump image or a simulated board. In the other
 * direction, CatalogueSpaceOf turns an address into a space and offset, and InstanceHolding turns
 * those into a register copy. The only state kept is the list of copies, built on first use.
 */
#include "tools/decode/catalogue_lookup.h"

#include <fmt/format.h>

#include <stdexcept>

#include "sim/regions.h"

namespace tools {

// Since this is not constexpr, a bad channel in a constant expression fails to compile instead of
// throwing. An image register gets the first message even when the channel was the problem.
void NoCopyOf(const CatalogueRegister& reg, int channel) {
  if (reg.space == RegSpace::kImage) {
    throw std::logic_error(fmt::format("{} has no memory address", reg.name));
  }
  throw std::logic_error(fmt::format("{} has no copy for channel {}", reg.name, channel));
}

uint32_t RegisterValue(const RegisterImage& regs, const CatalogueRegister& reg, int channel) {
  const uint32_t offset = OffsetOfCopy(reg, channel);
  switch (reg.space) {
    case RegSpace::kMc:
      return regs.Mc(offset, reg.width);
    case RegSpace::kHb:
      return regs.Hb(offset, reg.width);
    case RegSpace::kD31F0:
      return regs.D31f0(offset, reg.width);
    case RegSpace::kImage: {
      uint32_t value = 0;
      // Counting down leaves the lowest index in the low bits: with offset 4 and width 4, table
      // entries 7, 6, 5 and 4 are read in turn and entry 4 ends in bits 7:0.
      for (uint32_t i = reg.width; i-- > 0;) {
        value = (value << 8) | regs.Cmos(CmosImageIndexTable[offset + i]);
      }
      return value;
    }
    case RegSpace::kD31F3:
    case RegSpace::kStatus:
      break;
  }
  throw std::logic_error(fmt::format("a register image holds no copy of {}", reg.name));
}

uint32_t RegisterValue(const sim::Board& board, const CatalogueRegister& reg, int channel) {
  const uint32_t offset = OffsetOfCopy(reg, channel);
  // Spaces the image overload throws for, kD31F3 and kStatus, are read here through their memory
  // address.
  if (reg.space != RegSpace::kImage) {
    return board.Peek(sim::Space::kMem, AddressOf(reg.space, offset), reg.width);
  }
  uint32_t value = 0;
  for (uint32_t i = reg.width; i-- > 0;) {
    value = (value << 8) | board.Peek(sim::Space::kCmos, CmosImageIndexTable[offset + i], 1);
  }
  return value;
}

std::string Notation(NamedField f, int channel) {
  OffsetOfCopy(*f.reg, channel);  // refuses a channel the register has no copy for
  return InstanceNotation({f.reg, f.reg->perChannel ? channel : -1});
}

std::string FieldNotation(NamedField f, int channel) {
  const std::string where = Notation(f, channel);
  const BitField b = f.Bits();
  if (b.hi == b.lo) return fmt::format("{} bit {}", where, b.lo);
  return fmt::format("{} bits {}:{}", where, b.hi, b.lo);
}

const std::vector<RegisterInstance>& CatalogueInstances() {
  static const std::vector<RegisterInstance> instances = [] {
    std::vector<RegisterInstance> all;
    for (const CatalogueRegister& r : kRegisterCatalogue) {
      if (!r.perChannel) {
        all.push_back({&r, -1});
        continue;
      }
      for (int ch = 0; ch < 2; ++ch) all.push_back({&r, ch});
    }
    return all;
  }();
  return instances;
}

RegisterInstance InstanceHolding(RegSpace space, uint32_t offset) {
  for (const RegisterInstance& i : CatalogueInstances()) {
    if (i.reg->space == space && offset >= i.Offset() && offset < i.Offset() + i.reg->width)
      return i;
  }
  // Callers must test reg before calling Offset(), which dereferences it.
  return {};
}

bool CatalogueSpaceOf(uint32_t address, RegSpace& space, uint32_t& offset) {
  for (const CatalogueSpace& s : kCatalogueSpaces) {
    // The saved image has no prefix: its bytes are CMOS bytes, at no memory address.
    if (s.prefix == nullptr || address < s.base || address - s.base >= s.size) continue;
    // The outputs are written only on a match, so after false they hold what the caller put there.
    space = s.space;
    offset = address - s.base;
    return true;
  }
  return false;
}

std::vector<const CatalogueField*> FieldsOf(const CatalogueRegister& reg) {
  std::vector<const CatalogueField*> fields;
  for (const CatalogueField& f : kFieldCatalogue) {
    // Fields are matched by the register's catalogued start, so both channels' copies share one
    // list.
    if (f.space == reg.space && f.offset == reg.offset) fields.push_back(&f);
  }
  return fields;
}

const CatalogueField* FieldHolding(const CatalogueRegister& reg, uint32_t bit) {
  const CatalogueField* widest = nullptr;
  for (const CatalogueField* f : FieldsOf(reg)) {
    if (bit < f->bits.lo || bit > f->bits.hi) continue;
    // For bit 2, a field 7:0 wins over a field 3:0. The strict comparison keeps the earlier field
    // when widths are equal.
    if (widest == nullptr || f->bits.hi - f->bits.lo > widest->bits.hi - widest->bits.lo)
      widest = f;
  }
  return widest;
}

FieldKind KindOfBit(const CatalogueRegister& reg, uint32_t bit) {
  const CatalogueField* f = FieldHolding(reg, bit);
  return f != nullptr ? f->kind : reg.kind;
}

const char* FieldKindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::kDecided:
      return "decided";
    case FieldKind::kMeasured:
      return "measured";
    case FieldKind::kStatus:
      return "status";
  }
  return "?";
}

std::string InstanceNotation(const RegisterInstance& i) {
  // Image offsets count bytes and words are 4 bytes, so offset 4 is word 1.
  if (i.reg->space == RegSpace::kImage) return fmt::format("CMOS image word {}", i.Offset() / 4);
  return OffsetNotation(i.reg->space, i.Offset());
}

std::string OffsetNotation(RegSpace space, uint32_t offset) {
  return sim::RegisterName(sim::Space::kMem, AddressOf(space, offset));
}

std::string InstanceTitle(const RegisterInstance& i) {
  if (i.channel < 0) return i.reg->name;
  return fmt::format("channel {} {}", i.channel, i.reg->name);
}

}  // namespace tools
