// The board's address regions: where each block of registers sits, what it is called in the
// register notation and whether the board keeps bytes for it. Every address the board stores,
// hands to a model, names in a trace or reads from the notation ("MC+0xF14", "D31F0+0xA2") is
// decoded by this one table.
#ifndef MEMINIT_SIM_REGIONS_H_
#define MEMINIT_SIM_REGIONS_H_

#include <stdint.h>

#include <optional>
#include <span>
#include <string>

#include "platform/registers.h"
#include "sim/trace.h"

namespace sim {

enum class RegionId : uint8_t { kDram, kMc, kStatus, kHb, kD31F0, kD31F3, kCmos, kIo, kMem };
inline constexpr int kRegionCount = 9;

struct Region {
  RegionId id;
  Space space;
  uint32_t base;
  uint64_t size;
  const char* name;  // in the register notation
  // Hex digits an offset is written with ("MC+0xF14": 3); 0: the name alone names the region,
  // and it is not read back from the notation.
  uint8_t digits;
  bool named;     // trace lines name the accesses that land in it
  bool decoded;   // accesses land in it (MEM only reads the notation: any physical address)
  bool keptWarm;  // a warm reset leaves it as it was
};

// A region that is a space of the register catalogue takes its place and its notation from it.
constexpr Region CataloguedRegion(RegionId id, RegSpace space, bool keptWarm) {
  const CatalogueSpace& s = SpaceOf(space);
  return Region{id, Space::kMem, s.base, s.size, s.prefix, s.digits, true, true, keptWarm};
}

// The more particular regions come before the ones that hold them (an address belongs to the
// first that holds it); DRAM, which overlaps none and is reached most, comes first.
inline constexpr Region kRegions[kRegionCount] = {
    // clang-format off
    // id               space         base                size               name   digits named decoded keptWarm
    {RegionId::kDram,   Space::kMem,  0,                  kPciConfigBase,    "DRAM",   0, false, true,  false},
    CataloguedRegion(RegionId::kMc,     RegSpace::kMc,     true),
    CataloguedRegion(RegionId::kStatus, RegSpace::kStatus, false),
    CataloguedRegion(RegionId::kHb,     RegSpace::kHb,     false),
    CataloguedRegion(RegionId::kD31F0,  RegSpace::kD31F0,  false),
    CataloguedRegion(RegionId::kD31F3,  RegSpace::kD31F3,  false),
    {RegionId::kCmos,   Space::kCmos, 0,                  0x100,             "CMOS",   2, true,  true,  false},
    {RegionId::kIo,     Space::kIo,   0,                  0x10000,           "IO",     4, false, true,  false},
    {RegionId::kMem,    Space::kMem,  0,                  0x100000000ull,    "MEM",    8, false, false, false},
    // clang-format on
};
static_assert([] {
  for (int i = 0; i < kRegionCount; ++i) {
    if (static_cast<int>(kRegions[i].id) != i) return false;
  }
  return true;
}());

constexpr const Region& RegionOf(RegionId id) {
  return kRegions[static_cast<int>(id)];
}

// The spans of the memory space the board answers, for a processor that maps what the board
// decodes (the firmware engine): each decoded memory region rounded out to whole pages, and for a
// PCI function the whole configuration window (an access to a function no region holds still
// reaches the board, which answers it as an unmapped address), overlapping spans made one. In
// address order.
struct BoardWindow {
  uint64_t begin, end;
};
inline constexpr uint64_t kBoardPage = 0x1000;
namespace regions_detail {
struct Windows {
  BoardWindow window[kRegionCount]{};
  int count = 0;
};
constexpr Windows BoardWindowsOf(const Region* regions, int n) {
  Windows w;
  for (int i = 0; i < n; ++i) {
    const Region& r = regions[i];
    if (!r.decoded || r.space != Space::kMem) continue;
    BoardWindow span{r.base & ~(kBoardPage - 1),
                     (r.base + r.size + kBoardPage - 1) & ~(kBoardPage - 1)};
    if (r.base >= kPciConfigBase && r.base - kPciConfigBase < kPciConfigSize)
      span = {kPciConfigBase, uint64_t{kPciConfigBase} + kPciConfigSize};
    w.window[w.count++] = span;
  }
  // Sorted by start, then each span that overlaps the one before joined to it.
  for (int i = 1; i < w.count; ++i) {
    for (int k = i; k > 0 && w.window[k].begin < w.window[k - 1].begin; --k) {
      const BoardWindow t = w.window[k];
      w.window[k] = w.window[k - 1];
      w.window[k - 1] = t;
    }
  }
  int kept = 0;
  for (int i = 0; i < w.count; ++i) {
    if (kept > 0 && w.window[i].begin < w.window[kept - 1].end) {
      if (w.window[i].end > w.window[kept - 1].end) w.window[kept - 1].end = w.window[i].end;
    } else {
      w.window[kept++] = w.window[i];
    }
  }
  w.count = kept;
  return w;
}
inline constexpr Windows kWindows = BoardWindowsOf(kRegions, kRegionCount);
}  // namespace regions_detail
inline constexpr std::span<const BoardWindow> kBoardWindows{
    regions_detail::kWindows.window, static_cast<size_t>(regions_detail::kWindows.count)};
inline constexpr size_t kBoardWindowCount = kBoardWindows.size();
static_assert([] {
  for (const Region& r : kRegions) {
    if (!r.decoded || r.space != Space::kMem) continue;
    bool held = false;
    for (const BoardWindow& w : kBoardWindows)
      held |= w.begin <= r.base && r.base + r.size <= w.end;
    if (!held) return false;
  }
  return true;
}());

// An address decoded: its region (null when nothing decodes it) and the offset within.
struct Location {
  const Region* region = nullptr;
  uint32_t offset = 0;
};

constexpr Location Locate(Space space, uint32_t address) {
  for (const Region& r : kRegions) {
    if (r.decoded && r.space == space && address >= r.base && address - r.base < r.size) {
      return Location{&r, address - r.base};
    }
  }
  return {};
}

// An access of `width` bytes at `offset` lies whole inside the region.
constexpr bool Fits(const Region& region, uint32_t offset, int width) {
  return offset + static_cast<uint64_t>(width) <= region.size;
}

// The register notation for an address: "MC+0xF14", "HB+0x48", "D31F0+0xA2", "D31F3+0x40",
// "CMOS+0x85", "STATUS", or an empty string for ports, DRAM and unmapped addresses.
std::string RegisterName(Space space, uint32_t address);

// Reads "MC+0xC00", "HB+0x08", "D31F0+0xA2", "D31F3+0x40", "CMOS+0x85", "IO+0x61",
// "MEM+0xFED40000" (the prefix in any case). Returns the space and address (CMOS indexes are
// returned with space kCmos).
struct ParsedRegister {
  Space space;
  uint32_t address;
};
std::optional<ParsedRegister> ParseRegisterName(const std::string& text);

// The forms the notation takes, for a usage message: "MC+0xNNN, HB+0xNN, ..., or MEM+0xNNNNNNNN".
std::string RegisterNotationForms();

}  // namespace sim

#endif  // MEMINIT_SIM_REGIONS_H_
