/*
 * Reads the host bridge's address-map registers into a view in MiB and renders that view as JSON
 * or as a short text. Decoding does all the arithmetic, and both renderers only format the result,
 * so they cannot disagree about sizes. The caller says whether the map is final, because the
 * registers alone do not show it. Block-counted registers are scaled by 64 MiB, and sizes become
 * byte addresses only when they are printed or compared with a reserve's base.
 */
#include "tools/decode/address_map_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/registers.h"
#include "spd/spd.h"
#include "tools/decode/catalogue_lookup.h"

namespace tools {

namespace {

constexpr uint32_t k4GiBInMb = 4096;
constexpr uint32_t kBlockMb = 64;

using namespace map_fields;

// Eight digits is a minimum, not a limit: 4 GiB prints as 0x100000000.
std::string Address(uint64_t address) {
  return fmt::format("0x{:08x}", address);
}
// The 64-bit parameter matters: 4096 MiB shifted by 20 is 2^32, which would wrap to 0 in 32 bits.
uint64_t MbToAddress(uint64_t mb) {
  return mb << 20;
}

}  // namespace

// The remap is decoded before the hidden size, which subtracts it, and the top of low memory
// before the reserves, which are measured down from it.
AddressMapView DecodeAddressMap(const RegisterImage& regs) {
  AddressMapView v;
  v.topOfLowMb = Read(regs, kTopOfLow);
  v.totalMb = Read(regs, kDramTotal) * kBlockMb;
  v.reachableTopMb = Read(regs, kReachableTop);
  const uint32_t remapBase = Read(regs, kRemapBase) * kBlockMb;
  const uint32_t remapLimit = Read(regs, kRemapLimit) * kBlockMb;
  // The host bridge remaps only a range that starts at or above 4 GiB and does not end below
  // its start; the registers are left alone when nothing is remapped.
  v.remapped = remapBase >= k4GiBInMb && remapLimit >= remapBase;
  if (v.remapped) {
    v.remapBaseMb = remapBase;
    v.remapLimitMb = remapLimit;
    // The limit names the last block itself, so one block is added: registers 64 and 79 give base
    // 4096 and limit 5056, and 5056 + 64 - 4096 = 1024 MiB.
    v.remapSizeMb = remapLimit + kBlockMb - remapBase;
  }
  // The device window covers the DRAM between the top of low memory and 4 GiB; DRAM above 4 GiB
  // answers at its own address. What the window covers and the remap does not bring back is lost.
  const uint32_t covered = std::min(v.totalMb, k4GiBInMb) - std::min(v.topOfLowMb, v.totalMb);
  // With 4096 MiB of DRAM, low memory ending at 3072 and 512 remapped, 1024 are covered and 512
  // stay hidden. The comparison keeps the unsigned subtraction from wrapping.
  v.hiddenMb = covered > v.remapSizeMb ? covered - v.remapSizeMb : 0;

  // The reserves' first addresses: the whole registers, whose named fields count whole MiB.
  const uint32_t upperBase = RegisterValue(regs, *kUpperReserveBase.reg);
  const uint32_t lowerBase = RegisterValue(regs, *kLowerReserveBase.reg);
  v.upperReserveAddress = upperBase;
  v.lowerReserveAddress = lowerBase;
  const uint64_t top = MbToAddress(v.topOfLowMb);
  // The upper reserve runs from its base to the top of low memory, and the lower one from its base
  // to the upper base. A top of 3072 MiB (0xC0000000) and an upper base of 0xBF800000 give 8 MiB.
  // Bases out of order give 0 instead of a wrapped size.
  v.upperReserveMb = top >= upperBase ? static_cast<uint32_t>((top - upperBase) >> 20) : 0;
  v.lowerReserveMb = upperBase >= lowerBase ? (upperBase - lowerBase) >> 20 : 0;

  v.interleavedMb = Read(regs, kInterleavedSize);
  v.singleChannelMb = Read(regs, kSingleChannelSize);
  v.halfInterleavedMb = Read(regs, kHalfInterleavedSize);
  v.channelMode = static_cast<uint8_t>(Read(regs, kChannelMode));

  for (int ch = 0; ch < 2; ++ch) {
    const uint32_t present = Read(regs, kRanksPresent, ch);
    // One read serves all four ranks of the channel: the loop takes each rank's geometry bits from
    // this value, so the four fields must lie in the same register.
    const uint32_t attributes = RegisterValue(regs, *kRankGeometry[0].reg, ch);
    for (int q = 0; q < 4; ++q) {
      // Ranks are stored channel by channel, so rank 2 of channel 1 is entry 6.
      RankView& rank = v.ranks[4 * ch + q];
      rank.present = (present >> q) & 1;
      rank.attribute = RankAttributeByte(attributes, q);
      rank.boundaryMb = Read(regs, kRankBoundary[q], ch) * kBlockMb;
      rank.geometry = static_cast<uint8_t>(kRankGeometry[q].Bits().Get(attributes));
      // The geometry code indexes a table, so it is bounded first. An absent rank gets no size
      // even if its code bits are set.
      if (rank.present && rank.geometry < kGeometryCodes) {
        rank.sizeMb = RankGeometryTable[rank.geometry].rankSize64M * kBlockMb;
      }
    }
  }
  return v;
}

// An empty `final` is written as null, which keeps "not known" apart from false.
nlohmann::ordered_json AddressMapJson(const AddressMapView& v, std::optional<bool> final) {
  nlohmann::ordered_json j;
  j["final"] = final ? nlohmann::ordered_json(*final) : nlohmann::ordered_json(nullptr);
  j["total_dram_mb"] = v.totalMb;
  j["top_of_low_memory_mb"] = v.topOfLowMb;
  j["top_of_low_memory_address"] = Address(MbToAddress(v.topOfLowMb));
  j["top_of_memory_with_remap_mb"] = v.reachableTopMb;
  nlohmann::ordered_json remap;
  remap["active"] = v.remapped;
  remap["size_mb"] = v.remapSizeMb;
  // The four remap keys are created as null first, so they are present, and in the same order,
  // whether or not a remap is active.
  remap["base_mb"] = nullptr;
  remap["limit_mb"] = nullptr;
  remap["first_address"] = nullptr;
  remap["last_address"] = nullptr;
  if (v.remapped) {
    remap["base_mb"] = v.remapBaseMb;
    remap["limit_mb"] = v.remapLimitMb;
    remap["first_address"] = Address(MbToAddress(v.remapBaseMb));
    // Widened before the addition and shift, then reduced by one to give the last byte: a limit of
    // 5056 MiB gives 0x13fffffff.
    remap["last_address"] = Address(MbToAddress(uint64_t{v.remapLimitMb} + kBlockMb) - 1);
  }
  j["remap"] = remap;
  j["hidden_under_device_window_mb"] = v.hiddenMb;
  j["upper_reserve"] = {{"first_address", Address(v.upperReserveAddress)},
                        {"size_mb", v.upperReserveMb}};
  j["lower_reserve"] = {{"first_address", Address(v.lowerReserveAddress)},
                        {"size_mb", v.lowerReserveMb}};
  j["interleaved_mb"] = v.interleavedMb;
  j["single_channel_mb"] = v.singleChannelMb;
  j["interleaved_per_channel_mb"] = v.halfInterleavedMb;
  j["channel_mode"] = fmt::format("0x{:02x}", v.channelMode);
  nlohmann::ordered_json ranks = nlohmann::ordered_json::array();
  for (size_t r = 0; r < v.ranks.size(); ++r) {
    const RankView& rank = v.ranks[r];
    // Channel and slot follow from the index, with four ranks to a channel and two to a slot: rank
    // 5 is channel 1, slot 2.
    ranks.push_back({{"rank", r},
                     {"channel", r / 4},
                     {"slot", r / 2},
                     {"present", rank.present},
                     {"geometry_code", rank.geometry},
                     {"size_mb", rank.sizeMb},
                     {"boundary_mb", rank.boundaryMb}});
  }
  j["ranks"] = ranks;
  return j;
}

std::string AddressMapSummary(const AddressMapView& v, bool final) {
  if (v.topOfLowMb == 0 && v.totalMb == 0) {
    return "address map: none programmed (the host bridge holds no memory)\n";
  }
  // Low memory ends one byte below its top. A top of 0 prints address 0, because subtracting one
  // would wrap to the largest 64-bit value.
  std::string out = fmt::format(
      "address map{}: {} MiB of DRAM; low memory 0x00000000 to {} ({} MiB)",
      final ? ""
            : " (provisional: the boot did not finish the address-map step, this is "
              "the map of the calibration steps)",
      v.totalMb, Address(v.topOfLowMb ? MbToAddress(v.topOfLowMb) - 1 : 0), v.topOfLowMb);
  if (v.remapped) {
    out += fmt::format("; {} MiB remapped to {} to {}", v.remapSizeMb,
                       Address(MbToAddress(v.remapBaseMb)),
                       Address(MbToAddress(uint64_t{v.remapLimitMb} + kBlockMb) - 1));
  }
  if (v.hiddenMb != 0) out += fmt::format("; {} MiB hidden under the device window", v.hiddenMb);
  out += "\n";
  out +=
      fmt::format("reserved: {} MiB at {} (upper), {} MiB at {} (lower)\n", v.upperReserveMb,
                  Address(v.upperReserveAddress), v.lowerReserveMb, Address(v.lowerReserveAddress));
  out += fmt::format("channels: {} MiB interleaved, {} MiB single-channel (mode 0x{:02x})\n",
                     v.interleavedMb, v.singleChannelMb, v.channelMode);
  out += "ranks:";
  bool any = false;
  for (size_t r = 0; r < v.ranks.size(); ++r) {
    // Absent ranks are skipped but the printed numbers stay those of the JSON, so the list can
    // have gaps; `any` selects the " none" ending.
    if (!v.ranks[r].present) continue;
    any = true;
    out +=
        fmt::format(" {} ({} MiB, boundary {} MiB)", r, v.ranks[r].sizeMb, v.ranks[r].boundaryMb);
  }
  out += any ? "\n" : " none\n";
  return out;
}

// Takes a register image of the board first, so a live board and a saved image go through the same
// decoding.
AddressMapView DecodeAddressMap(const sim::Board& board) {
  return DecodeAddressMap(RegisterImageOf(board));
}

}  // namespace tools
