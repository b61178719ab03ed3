// Where the DIMMs ended up: the address map the host bridge and the controller were left
// holding after a boot, decoded from their registers.
#ifndef MEMINIT_TOOLS_DECODE_ADDRESS_MAP_VIEW_H_
#define MEMINIT_TOOLS_DECODE_ADDRESS_MAP_VIEW_H_

#include <stdint.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sim/board.h"
#include "tools/decode/catalogue_lookup.h"
#include "tools/formats/register_image.h"

namespace tools {

// The fields the map is decoded from: the host bridge's map and the controller's rank map.
namespace map_fields {
inline constexpr NamedField kTopOfLow = Named(RegSpace::kHb, "top of low memory");
inline constexpr NamedField kDramTotal = Named(RegSpace::kHb, "DRAM total");
inline constexpr NamedField kReachableTop = Named(RegSpace::kHb, "reachable top");
inline constexpr NamedField kRemapBase = Named(RegSpace::kHb, "remap base");
inline constexpr NamedField kRemapLimit = Named(RegSpace::kHb, "remap limit");
inline constexpr NamedField kUpperReserveBase = Named(RegSpace::kHb, "upper reserve base");
inline constexpr NamedField kLowerReserveBase = Named(RegSpace::kHb, "lower reserve base");
inline constexpr NamedField kInterleavedSize = Named(RegSpace::kMc, "interleaved size");
inline constexpr NamedField kSingleChannelSize = Named(RegSpace::kMc, "single-channel size");
inline constexpr NamedField kHalfInterleavedSize = Named(RegSpace::kMc, "half-interleaved size");
inline constexpr NamedField kChannelMode = Named(RegSpace::kMc, "channel mode");
inline constexpr NamedField kRanksPresent = Named(RegSpace::kMc, "ranks present");
// Ranks 0 to 3 of a channel: where each ends, and its geometry code in the rank-attribute
// register.
inline constexpr NamedField kRankBoundary[4] = {
    Named(RegSpace::kMc, "rank 0 boundary"), Named(RegSpace::kMc, "rank 1 boundary"),
    Named(RegSpace::kMc, "rank 2 boundary"), Named(RegSpace::kMc, "rank 3 boundary")};
inline constexpr NamedField kRankGeometry[4] = {
    Named(RegSpace::kMc, "rank 0 geometry"), Named(RegSpace::kMc, "rank 1 geometry"),
    Named(RegSpace::kMc, "rank 2 geometry"), Named(RegSpace::kMc, "rank 3 geometry")};
}  // namespace map_fields

// Rank q's attribute byte: the byte of the rank-attribute register that holds its geometry code.
constexpr uint8_t RankAttributeByte(uint32_t attributes, int q) {
  return static_cast<uint8_t>(attributes >> (map_fields::kRankGeometry[q].Bits().lo / 8u * 8u));
}

struct RankView {
  bool present = false;     // the channel's "ranks present" field
  uint8_t attribute = 0;    // the rank's attribute byte
  uint8_t geometry = 0;     // the rank's geometry code, in the attribute byte
  uint32_t boundaryMb = 0;  // the rank's boundary, in MiB
  uint32_t sizeMb = 0;      // from the geometry code of a present rank; 0 otherwise
};

struct AddressMapView {
  // Each from the map_fields field of its name, in MiB.
  uint32_t topOfLowMb = 0;
  uint32_t totalMb = 0;         // DRAM total
  uint32_t reachableTopMb = 0;  // top of memory counting the remapped range
  bool remapped = false;        // the remap base and limit hold a range at or above 4 GiB
  uint32_t remapBaseMb = 0;
  uint32_t remapLimitMb = 0;  // base of the last 64 MiB block
  uint32_t remapSizeMb = 0;
  uint32_t hiddenMb = 0;  // DRAM below 4 GiB under the device window that is not remapped
  uint64_t upperReserveAddress = 0;  // the upper reserve base register, whole
  uint32_t upperReserveMb = 0;
  uint64_t lowerReserveAddress = 0;  // the lower reserve base register, whole
  uint32_t lowerReserveMb = 0;
  uint32_t interleavedMb = 0;
  uint32_t singleChannelMb = 0;
  uint32_t halfInterleavedMb = 0;
  uint8_t channelMode = 0;
  std::array<RankView, 8> ranks{};
};

AddressMapView DecodeAddressMap(const RegisterImage& regs);
AddressMapView DecodeAddressMap(const sim::Board& board);
// `final`: whether the map is the one the boot placed (false: the provisional map a boot that
// ended before or in the address-map step leaves; nullopt, shown as null: not known, as for
// register dumps).
nlohmann::ordered_json AddressMapJson(const AddressMapView& view,
                                      std::optional<bool> final = std::nullopt);
// A few lines for the human summary of `meminit run`; a map that is not final says so.
std::string AddressMapSummary(const AddressMapView& view, bool final = true);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_ADDRESS_MAP_VIEW_H_
