// The register catalogue (platform/register_catalogue.h) as the tools read it: a register's
// fields by name at compile time and their values in a register image or on a board at run time;
// which catalogued register holds a byte of a space, the fields of a register, the kind of each
// of its bits, and the notation of an instance ("MC+0x658", "CMOS image word 1").
#ifndef MEMINIT_TOOLS_DECODE_CATALOGUE_LOOKUP_H_
#define MEMINIT_TOOLS_DECODE_CATALOGUE_LOOKUP_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/registers.h"
#include "sim/board.h"
#include "tools/formats/register_image.h"

namespace tools {

// ---- Fields by name ----------------------------------------------------------------------------
// A decoder names the field it reads; where the field sits, how wide its register is and whether
// the register has a copy per channel all come from the catalogue. A name the catalogue lacks, or
// one that names two fields of the space, does not compile.

struct NamedField {
  const CatalogueRegister* reg;
  const CatalogueField* field;
  constexpr BitField Bits() const { return field->bits; }
};

namespace catalogue_lookup_detail {
void NoSuchFieldOrNotOne();  // not constexpr: reached only by a lookup that must not compile
consteval const CatalogueRegister* RegisterOfField(const CatalogueField& f) {
  for (const CatalogueRegister& r : kRegisterCatalogue) {
    if (r.space == f.space && r.offset == f.offset) return &r;
  }
  NoSuchFieldOrNotOne();
  return nullptr;
}
}  // namespace catalogue_lookup_detail

// The field `field` of the register named `reg` of `space`.
consteval NamedField Named(RegSpace space, const char* reg, const char* field) {
  const CatalogueField* found = nullptr;
  for (const CatalogueField& f : kFieldCatalogue) {
    if (f.space != space || !catalogue_detail::SameText(f.name, field)) continue;
    const CatalogueRegister* r = catalogue_lookup_detail::RegisterOfField(f);
    if (!catalogue_detail::SameText(r->name, reg)) continue;
    if (found != nullptr) catalogue_lookup_detail::NoSuchFieldOrNotOne();
    found = &f;
  }
  if (found == nullptr) catalogue_lookup_detail::NoSuchFieldOrNotOne();
  return {catalogue_lookup_detail::RegisterOfField(*found), found};
}
// The field `field` of `space`, where no other field of the space has that name.
consteval NamedField Named(RegSpace space, const char* field) {
  const CatalogueField* found = nullptr;
  for (const CatalogueField& f : kFieldCatalogue) {
    if (f.space != space || !catalogue_detail::SameText(f.name, field)) continue;
    if (found != nullptr) catalogue_lookup_detail::NoSuchFieldOrNotOne();
    found = &f;
  }
  if (found == nullptr) catalogue_lookup_detail::NoSuchFieldOrNotOne();
  return {catalogue_lookup_detail::RegisterOfField(*found), found};
}

// A register's value at its catalogued width, in channel `channel`'s copy (0 for a register
// with one copy), as a register image or a board holds it. The saved image's words are read from
// the CMOS bytes at CmosImageIndexTable.
uint32_t RegisterValue(const RegisterImage& regs, const CatalogueRegister& reg, int channel = 0);
uint32_t RegisterValue(const sim::Board& board, const CatalogueRegister& reg, int channel = 0);
// A field's value, in channel `channel`'s copy of its register.
inline uint32_t Read(const RegisterImage& regs, NamedField f, int channel = 0) {
  return f.Bits().Get(RegisterValue(regs, *f.reg, channel));
}
inline uint32_t Read(const sim::Board& board, NamedField f, int channel = 0) {
  return f.Bits().Get(RegisterValue(board, *f.reg, channel));
}
// Where channel `channel`'s copy of a register starts in its space; a channel the register has
// no copy for is refused.
[[noreturn]] void NoCopyOf(const CatalogueRegister& reg, int channel);
constexpr uint32_t OffsetOfCopy(const CatalogueRegister& reg, int channel = 0) {
  if (channel < 0 || channel > 1 || (channel != 0 && !reg.perChannel)) NoCopyOf(reg, channel);
  return reg.offset + kChannelStride * static_cast<uint32_t>(channel);
}
// The memory address of channel `channel`'s copy of a register (not for the saved image).
constexpr uint32_t AddressOfCopy(const CatalogueRegister& reg, int channel = 0) {
  if (reg.space == RegSpace::kImage) NoCopyOf(reg, channel);
  return AddressOf(reg.space, OffsetOfCopy(reg, channel));
}

// "MC+0x658", "HB+0xB0": the register copy a field sits in, as notes say it.
std::string Notation(NamedField f, int channel = 0);
// "MC+0xC00 bits 2:0", "HB+0xE3 bits 7:6", "MC+0xF14 bit 8": where a field sits.
std::string FieldNotation(NamedField f, int channel = 0);

// One copy of a catalogued register: channel 0 or 1 for a per-channel register, -1 otherwise.
struct RegisterInstance {
  const CatalogueRegister* reg = nullptr;
  int channel = -1;
  // Where the copy starts in its space (the image's byte index for the saved image).
  uint32_t Offset() const {
    return reg->offset + (channel > 0 ? kChannelStride * static_cast<uint32_t>(channel) : 0u);
  }
};

// Every copy of every catalogued register, in catalogue order (channel 0 before channel 1).
const std::vector<RegisterInstance>& CatalogueInstances();

// The first catalogued register copy of `space` whose bytes hold `offset`; reg is null when
// none does.
RegisterInstance InstanceHolding(RegSpace space, uint32_t offset);

// The catalogue space and offset of a memory address the board decodes (false for DRAM, ports,
// CMOS and addresses outside the catalogued spaces).
bool CatalogueSpaceOf(uint32_t address, RegSpace& space, uint32_t& offset);

// The named fields of a register, in catalogue order.
std::vector<const CatalogueField*> FieldsOf(const CatalogueRegister& reg);

// The field a bit of the register is shown in: the widest that holds it (null outside every
// named field).
const CatalogueField* FieldHolding(const CatalogueRegister& reg, uint32_t bit);

// How the module comes by a bit of the register: its field's kind, or the register's own.
FieldKind KindOfBit(const CatalogueRegister& reg, uint32_t bit);

const char* FieldKindName(FieldKind kind);  // "decided", "measured", "status"

// "MC+0x658", "HB+0xA0", "D31F0+0xA2", "STATUS", "CMOS image word 1".
std::string InstanceNotation(const RegisterInstance& instance);
// The notation of a byte of a space that no catalogued register holds ("MC+0x7F0").
std::string OffsetNotation(RegSpace space, uint32_t offset);
// "channel 1 read and write timings", "DRAM total".
std::string InstanceTitle(const RegisterInstance& instance);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_CATALOGUE_LOOKUP_H_
