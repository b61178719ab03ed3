// The register catalogue (platform/register_catalogue.h) read at run time: which catalogued
// register holds a byte of a space, the fields of a register, the kind of each of its bits,
// and the notation of an instance ("MC+0x658", "CMOS image word 1").
#ifndef MEMINIT_TOOLS_DECODE_CATALOGUE_LOOKUP_H_
#define MEMINIT_TOOLS_DECODE_CATALOGUE_LOOKUP_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/registers.h"

namespace tools {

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
// "channel 1 read and write timings", "DRAM total".
std::string InstanceTitle(const RegisterInstance& instance);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_CATALOGUE_LOOKUP_H_
