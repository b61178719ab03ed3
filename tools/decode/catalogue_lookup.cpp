#include "tools/decode/catalogue_lookup.h"

#include <fmt/format.h>

#include "sim/regions.h"

namespace tools {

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
  return {};
}

bool CatalogueSpaceOf(uint32_t address, RegSpace& space, uint32_t& offset) {
  const sim::Location at = sim::Locate(sim::Space::kMem, address);
  if (at.region == nullptr) return false;
  switch (at.region->id) {
    case sim::RegionId::kMc:
      space = RegSpace::kMc;
      break;
    case sim::RegionId::kHb:
      space = RegSpace::kHb;
      break;
    case sim::RegionId::kD31F0:
      space = RegSpace::kD31F0;
      break;
    case sim::RegionId::kD31F3:
      space = RegSpace::kD31F3;
      break;
    case sim::RegionId::kStatus:
      space = RegSpace::kStatus;
      break;
    default:
      return false;
  }
  offset = at.offset;
  return true;
}

std::vector<const CatalogueField*> FieldsOf(const CatalogueRegister& reg) {
  std::vector<const CatalogueField*> fields;
  for (const CatalogueField& f : kFieldCatalogue) {
    if (f.space == reg.space && f.offset == reg.offset) fields.push_back(&f);
  }
  return fields;
}

const CatalogueField* FieldHolding(const CatalogueRegister& reg, uint32_t bit) {
  const CatalogueField* widest = nullptr;
  for (const CatalogueField* f : FieldsOf(reg)) {
    if (bit < f->bits.lo || bit > f->bits.hi) continue;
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
  if (i.reg->space == RegSpace::kImage) return fmt::format("CMOS image word {}", i.Offset() / 4);
  return sim::RegisterName(sim::Space::kMem, AddressOf(i.reg->space, i.Offset()));
}

std::string InstanceTitle(const RegisterInstance& i) {
  if (i.channel < 0) return i.reg->name;
  return fmt::format("channel {} {}", i.channel, i.reg->name);
}

}  // namespace tools
