// The register catalogue: one description of every register the module reads or writes.
//
// Each register is given once: its space and offset (channel 0's for a per-channel register,
// whose channel 1 copy sits kChannelStride above), its width as the module programs it, the
// value a reset leaves, the bits kept across every reset, and how the module comes by the bits
// outside its named fields. Each field is given once: its register, its bits, its name and
// meaning, and its kind:
//   - decided: the module works it out from the configuration (the SPD, the caller's
//     parameters, the straps), so the same DIMMs on the same board give the same value;
//   - measured: the module measures it on the board (receive enable, group delays, phase,
//     compensation), so two boards with the same DIMMs may differ;
//   - status: the module only reads it, or it reports what happened (a warm start, a reset).
//
// The tables are constant data and hold text. The module takes offsets, widths and fields out of
// them at compile time only, through the register handles below (bound to an entry by name, in
// consteval constructors), so neither tables nor text reach the firmware image; the board, the
// tools and the tests read the same tables at run time for names, meanings, reset values and
// kept bits. The catalogue is the one place a register's offset is written
// (tests/scripts/check_register_offsets.py holds src/ to that).
#ifndef MEMINIT_PLATFORM_REGISTER_CATALOGUE_H_
#define MEMINIT_PLATFORM_REGISTER_CATALOGUE_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/registers.h"

// The spaces a catalogued register lives in. kImage is the saved configuration image: four
// little-endian words whose sixteen bytes sit in upper CMOS at the indexes of
// CmosImageIndexTable.
enum class RegSpace : uint8_t { kMc, kHb, kD31F0, kD31F3, kStatus, kImage };

enum class FieldKind : uint8_t { kDecided, kMeasured, kStatus };

// Upper-bank CMOS index of each byte of the saved configuration image, in image order.
inline constexpr int kSavedImageBytes = 16;
inline constexpr uint8_t CmosImageIndexTable[kSavedImageBytes] = {
    0x85, 0x86, 0x87, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3,
};

// Where a space sits in memory and how the register notation names its registers: the prefix,
// then the offset in hex with at least `digits` digits ("MC+0xF14", "D31F0+0xA2"); a space of
// digits 0 is one register, named by its prefix alone ("STATUS"). The saved image has no address
// of its own (its bytes are CMOS bytes) and no prefix.
struct CatalogueSpace {
  RegSpace space;
  const char* prefix;
  uint32_t base;  // the memory address of offset 0
  uint32_t size;  // bytes
  uint8_t digits;
};
inline constexpr CatalogueSpace kCatalogueSpaces[] = {
    {RegSpace::kMc, "MC", kMcBase, kMcSize, 3},
    {RegSpace::kHb, "HB", HB(0), kPciFunctionSize, 2},
    {RegSpace::kD31F0, "D31F0", D31F0(0), kPciFunctionSize, 2},
    {RegSpace::kD31F3, "D31F3", D31F3(0), kPciFunctionSize, 2},
    {RegSpace::kStatus, "STATUS", kStatusByteAddress, 1, 0},
    {RegSpace::kImage, nullptr, 0, kSavedImageBytes, 0},
};
constexpr const CatalogueSpace& SpaceOf(RegSpace space) {
  return kCatalogueSpaces[static_cast<int>(space)];
}
static_assert([] {
  for (int i = 0; i < static_cast<int>(sizeof(kCatalogueSpaces) / sizeof(kCatalogueSpaces[0])); ++i)
    if (static_cast<int>(kCatalogueSpaces[i].space) != i) return false;
  return true;
}());

struct CatalogueRegister {
  RegSpace space;
  uint16_t offset;  // channel 0's copy for a per-channel register
  uint8_t width;    // bytes
  bool perChannel;  // channel 1's copy at offset + kChannelStride
  FieldKind kind;   // of the bits outside the named fields
  uint32_t reset;   // what a reset leaves
  uint32_t kept;    // bits kept across every reset
  const char* name;
};

struct CatalogueField {
  RegSpace space;
  uint16_t offset;  // the register's (channel 0's)
  BitField bits;
  FieldKind kind;
  const char* name;
  const char* unit;  // what the value counts ("clocks", "MiB blocks"); empty for a code
  const char* meaning;
};

namespace catalogue_detail {
inline constexpr RegSpace MC = RegSpace::kMc;
inline constexpr RegSpace HB = RegSpace::kHb;
inline constexpr RegSpace D0 = RegSpace::kD31F0;
inline constexpr RegSpace D3 = RegSpace::kD31F3;
inline constexpr RegSpace ST = RegSpace::kStatus;
inline constexpr RegSpace IM = RegSpace::kImage;
inline constexpr FieldKind D = FieldKind::kDecided;
inline constexpr FieldKind M = FieldKind::kMeasured;
inline constexpr FieldKind S = FieldKind::kStatus;
inline constexpr bool CH = true;
inline constexpr bool ONE = false;
}  // namespace catalogue_detail

// Every register, by space and offset. Registers overlap where the hardware's do (MC+0x241,
// 0x243 and 0x244 are reached as words and as bytes).
// clang-format off
inline constexpr CatalogueRegister kRegisterCatalogue[] = {
#define R(space, offset, width, channels, kind, reset, kept, name) \
  {catalogue_detail::space, offset, width, catalogue_detail::channels, catalogue_detail::kind, reset, kept, name}
    // ---- host bridge ----
    R(HB, 0x08, 1, ONE, S, 0x03, 0, "revision"),
    R(HB, 0x48, 4, ONE, D, 0, 0, "controller window base"),
    R(HB, 0xA0, 2, ONE, D, 0, 0, "DRAM total"),
    R(HB, 0xA2, 2, ONE, D, 0, 0, "top of reachable memory"),
    R(HB, 0xA4, 4, ONE, D, 0, 0, "upper reserve base"),
    R(HB, 0xA8, 4, ONE, D, 0, 0, "upper reserve limit"),
    R(HB, 0xAC, 4, ONE, D, 0, 0, "lower reserve base"),
    R(HB, 0xB0, 2, ONE, D, 0, 0, "top of low memory"),
    R(HB, 0x98, 2, ONE, D, 0, 0, "remap base"),
    R(HB, 0x9A, 2, ONE, D, 0, 0, "remap limit"),
    R(HB, 0xDF, 1, ONE, D, 0, 0, "device window control"),
    R(HB, 0xE3, 1, ONE, S, 0, 0, "capability: data-rate cap"),
    R(HB, 0xE8, 4, ONE, S, 0, 0, "capability"),
    R(HB, 0xE9, 1, ONE, S, 0, 0, "capability: slots fitted"),
    // ---- controller: address map and channel mode ----
    R(MC, 0x02C, 1, ONE, D, 0, 0, "controller setup 0x02C"),
    R(MC, 0x040, 1, ONE, D, 0, 0, "controller setup 0x040"),
    R(MC, 0x102, 2, ONE, D, 0, 0, "single-channel size"),
    R(MC, 0x104, 4, ONE, D, 0, 0, "interleaved size"),
    R(MC, 0x108, 2, ONE, D, 0, 0, "channel map 0x108"),
    R(MC, 0x10A, 2, ONE, D, 0, 0, "half-interleaved size"),
    R(MC, 0x10E, 2, ONE, D, 0, 0, "channel map 0x10E"),
    R(MC, 0x110, 1, ONE, D, 0, 0, "channel mode"),
    R(MC, 0x111, 1, ONE, D, 0, 0, "rank-map mode"),
    R(MC, 0x120, 4, ONE, D, 0, 0, "controller setup 0x120"),
    // ---- controller: compensation and clocks ----
    R(MC, 0x130, 4, ONE, D, 0, 0, "compensation control"),
    R(MC, 0x134, 4, ONE, D, 0, 0, "compensation setup"),
    R(MC, 0x138, 4, ONE, D, 0, 0, "clock-ratio setup 0x138"),
    R(MC, 0x13C, 4, ONE, D, 0, 0, "clock-ratio setup 0x13C"),
    R(MC, 0x164, 1, ONE, D, 0, 0, "clock setup 0x164"),
    R(MC, 0x168, 1, ONE, D, 0, 0, "clock setup 0x168"),
    R(MC, 0x16C, 1, ONE, D, 0, 0, "clock setup 0x16C"),
    R(MC, 0x170, 1, ONE, D, 0, 0, "clock setup 0x170"),
    R(MC, 0x17C, 1, ONE, D, 0, 0, "clock setup 0x17C"),
    R(MC, 0x180, 2, ONE, D, 0, 0, "clock setup 0x180"),
    R(MC, 0x184, 2, ONE, S, 0, 0, "phase sample low"),
    R(MC, 0x188, 2, ONE, S, 0, 0, "phase sample high"),
    R(MC, 0x18C, 1, ONE, M, 0, 0, "phase detection result"),
    R(MC, 0x190, 2, ONE, M, 0, 0, "clock phase delay"),
    R(MC, 0x199, 1, ONE, D, 0, 0, "phase sample control"),
    R(MC, 0x19C, 2, ONE, D, 0, 0, "clock-crossing setup 0x19C"),
    R(MC, 0x1A0, 2, ONE, D, 0, 0, "clock-crossing setup 0x1A0"),
    R(MC, 0x1A4, 2, ONE, D, 0, 0, "clock-crossing setup 0x1A4"),
    R(MC, 0x1A8, 1, ONE, S, 0, 0, "phase sampler status"),
    R(MC, 0x1AC, 4, ONE, D, 0, 0, "receive-enable setup"),
    R(MC, 0x1B4, 1, ONE, D, 0, 0, "clock setup 0x1B4"),
    R(MC, 0x1B8, 1, ONE, D, 0, 0, "clock setup 0x1B8"),
    R(MC, 0x1BC, 1, ONE, D, 0, 0, "clock setup 0x1BC"),
    R(MC, 0x1C0, 1, ONE, D, 0, 0, "clock setup 0x1C0"),
    R(MC, 0x1C4, 1, ONE, D, 0, 0, "clock setup 0x1C4"),
    R(MC, 0x1C8, 1, ONE, D, 0, 0, "clock setup 0x1C8"),
    R(MC, 0x1CC, 1, ONE, D, 0, 0, "clock setup 0x1CC"),
    R(MC, 0x1D0, 1, ONE, D, 0, 0, "clock setup 0x1D0"),
    R(MC, 0x1E0, 4, ONE, D, 0, 0, "clock setup 0x1E0"),
    R(MC, 0x1E4, 1, ONE, D, 0, 0, "clock setup 0x1E4"),
    R(MC, 0x1E8, 1, ONE, D, 0, 0, "clock setup 0x1E8"),
    R(MC, 0x1F0, 2, ONE, D, 0, 0, "clock setup 0x1F0"),
    R(MC, 0x1F8, 4, ONE, M, 0, 0, "clock phase"),
    R(MC, 0x1FA, 2, ONE, D, 0, 0, "clock setup 0x1FA"),
    // ---- controller, per channel: ranks ----
    R(MC, 0x200, 2, CH, D, 0, 0, "rank 0 boundary"),
    R(MC, 0x202, 2, CH, D, 0, 0, "rank 1 boundary"),
    R(MC, 0x204, 2, CH, D, 0, 0, "rank 2 boundary"),
    R(MC, 0x206, 2, CH, D, 0, 0, "rank 3 boundary"),
    R(MC, 0x208, 4, CH, D, 0, 0, "rank attributes"),
    R(MC, 0x220, 4, CH, D, 0, 0, "rank setup 0x220"),
    R(MC, 0x224, 4, CH, D, 0, 0, "rank setup 0x224"),
    R(MC, 0x228, 4, CH, D, 0, 0, "rank setup 0x228"),
    R(MC, 0x22C, 4, CH, D, 0, 0, "rank setup 0x22C"),
    R(MC, 0x230, 4, CH, D, 0, 0, "rank setup 0x230"),
    R(MC, 0x234, 4, CH, D, 0, 0, "rank setup 0x234"),
    R(MC, 0x238, 4, CH, D, 0, 0, "rank setup 0x238"),
    R(MC, 0x23C, 4, CH, D, 0, 0, "rank setup 0x23C"),
    // ---- controller, per channel: timings and DRAM setup ----
    R(MC, 0x241, 2, CH, D, 0, 0, "DRAM setup 0x241"),
    R(MC, 0x243, 1, CH, D, 0, 0, "DRAM setup 0x243"),
    R(MC, 0x244, 4, CH, D, 0, 0, "DRAM setup 0x244"),
    R(MC, 0x246, 1, CH, D, 0, 0, "DRAM setup 0x246"),
    R(MC, 0x248, 4, CH, D, 0, 0, "receive-enable delay"),
    R(MC, 0x24C, 4, CH, D, 0, 0, "DRAM setup 0x24C"),
    R(MC, 0x250, 2, CH, D, 0, 0, "precharge timings"),
    R(MC, 0x252, 4, CH, D, 0, 0, "refresh and activate timings"),
    R(MC, 0x256, 2, CH, D, 0, 0, "activate-to-read timing"),
    R(MC, 0x258, 4, CH, D, 0, 0, "read and write timings"),
    R(MC, 0x25B, 2, CH, D, 0, 0, "refresh timings copy"),
    R(MC, 0x25E, 2, CH, D, 0, 0, "DRAM setup 0x25E"),
    R(MC, 0x260, 4, CH, D, 0, 0, "DRAM control"),
    R(MC, 0x262, 1, CH, D, 0, 0, "ranks present"),
    R(MC, 0x264, 4, CH, D, 0, 0, "CAS latency timings"),
    R(MC, 0x265, 4, CH, D, 0, 0, "DRAM setup 0x265"),
    R(MC, 0x268, 4, CH, D, 0, 0, "refresh setup"),
    R(MC, 0x269, 4, CH, D, 0, 0, "DRAM setup 0x269"),
    R(MC, 0x26C, 1, CH, D, 0, 0, "DRAM setup 0x26C"),
    R(MC, 0x271, 1, CH, D, 0, 0, "DRAM command"),
    R(MC, 0x272, 2, CH, D, 0, 0, "DRAM setup 0x272"),
    R(MC, 0x274, 4, CH, D, 0, 0, "DRAM setup 0x274"),
    R(MC, 0x278, 4, CH, D, 0, 0, "DRAM setup 0x278"),
    R(MC, 0x27C, 4, CH, D, 0, 0, "DRAM setup 0x27C"),
    R(MC, 0x288, 4, CH, D, 0, 0, "DRAM setup 0x288"),
    R(MC, 0x28C, 4, CH, D, 0, 0, "DRAM setup 0x28C"),
    R(MC, 0x290, 4, CH, D, 0, 0, "DRAM setup 0x290"),
    R(MC, 0x292, 1, CH, D, 0, 0, "DRAM setup 0x292"),
    R(MC, 0x298, 4, CH, D, 0, 0, "population setup"),
    R(MC, 0x29C, 4, CH, D, 0, 0, "CAS latency"),
    R(MC, 0x2C0, 4, CH, D, 0, 0, "DRAM setup 0x2C0"),
    // ---- controller, per channel: pads ----
    R(MC, 0x336, 2, CH, D, 0, 0, "pad group 0 load"),
    R(MC, 0x33B, 1, CH, D, 0, 0, "pad group 0 enable"),
    R(MC, 0x33D, 1, CH, D, 0, 0, "pad group 0 load byte"),
    R(MC, 0x341, 1, CH, D, 0, 0, "pad group 0 termination"),
    R(MC, 0x343, 1, CH, D, 0, 0, "pad group 0 strength X"),
    R(MC, 0x344, 2, CH, D, 0, 0, "pad group 0 strength Y"),
    R(MC, 0x362, 2, CH, D, 0, 0, "pad group 1 load"),
    R(MC, 0x367, 1, CH, D, 0, 0, "pad group 1 enable"),
    R(MC, 0x369, 1, CH, D, 0, 0, "pad group 1 load byte"),
    R(MC, 0x36D, 1, CH, D, 0, 0, "pad group 1 termination"),
    R(MC, 0x36F, 1, CH, D, 0, 0, "pad group 1 strength X"),
    R(MC, 0x370, 2, CH, D, 0, 0, "pad group 1 strength Y"),
    R(MC, 0x38E, 2, CH, D, 0, 0, "pad group 2 load"),
    R(MC, 0x393, 1, CH, D, 0, 0, "pad group 2 enable"),
    R(MC, 0x395, 1, CH, D, 0, 0, "pad group 2 load byte"),
    R(MC, 0x399, 1, CH, D, 0, 0, "pad group 2 termination"),
    R(MC, 0x39B, 1, CH, D, 0, 0, "pad group 2 strength X"),
    R(MC, 0x39C, 2, CH, D, 0, 0, "pad group 2 strength Y"),
    R(MC, 0x3BA, 2, CH, D, 0, 0, "pad group 3 load"),
    R(MC, 0x3BF, 1, CH, D, 0, 0, "pad group 3 enable"),
    R(MC, 0x3C1, 1, CH, D, 0, 0, "pad group 3 load byte"),
    R(MC, 0x3C5, 1, CH, D, 0, 0, "pad group 3 termination"),
    R(MC, 0x3C7, 1, CH, D, 0, 0, "pad group 3 strength X"),
    R(MC, 0x3C8, 2, CH, D, 0, 0, "pad group 3 strength Y"),
    R(MC, 0x3E6, 2, CH, D, 0, 0, "pad group 4 load"),
    R(MC, 0x3EB, 2, CH, D, 0, 0, "pad group 4 enable"),
    R(MC, 0x3ED, 1, CH, D, 0, 0, "pad group 4 load byte"),
    R(MC, 0x3F1, 1, CH, D, 0, 0, "pad group 4 termination"),
    R(MC, 0x3F3, 1, CH, D, 0, 0, "pad group 4 strength X"),
    R(MC, 0x3F4, 2, CH, D, 0, 0, "pad group 4 strength Y"),
    R(MC, 0x412, 2, CH, D, 0, 0, "pad group 5 load"),
    R(MC, 0x417, 2, CH, D, 0, 0, "pad group 5 enable"),
    R(MC, 0x419, 1, CH, D, 0, 0, "pad group 5 load byte"),
    R(MC, 0x41D, 1, CH, D, 0, 0, "pad group 5 termination"),
    R(MC, 0x41F, 1, CH, D, 0, 0, "pad group 5 strength X"),
    R(MC, 0x420, 2, CH, D, 0, 0, "pad group 5 strength Y"),
    R(MC, 0x43E, 2, CH, D, 0, 0, "pad group 6 load"),
    R(MC, 0x443, 1, CH, D, 0, 0, "pad group 6 enable"),
    R(MC, 0x445, 1, CH, D, 0, 0, "pad group 6 load byte"),
    R(MC, 0x449, 1, CH, D, 0, 0, "pad group 6 termination"),
    R(MC, 0x44B, 1, CH, D, 0, 0, "pad group 6 strength X"),
    R(MC, 0x44C, 2, CH, D, 0, 0, "pad group 6 strength Y"),
    R(MC, 0x450, 1, CH, D, 0, 0, "pad setup 0x450"),
    R(MC, 0x454, 1, CH, D, 0, 0, "pad setup 0x454"),
    R(MC, 0x4A8, 4, CH, S, 0, 0, "compensation result"),
    // ---- controller, per channel: calibration ----
    R(MC, 0x508, 2, CH, M, 0, 0, "group coarse delays 11 to 8"),
    R(MC, 0x50C, 2, CH, M, 0, 0, "group coarse delays 7 to 4"),
    R(MC, 0x510, 2, CH, M, 0, 0, "group coarse delays 3 to 0"),
    R(MC, 0x514, 2, CH, M, 0, 0, "group fine delays 11 to 8"),
    R(MC, 0x518, 2, CH, M, 0, 0, "group fine delays 7 to 4"),
    R(MC, 0x51C, 2, CH, M, 0, 0, "group fine delays 3 to 0"),
    R(MC, 0x52C, 4, CH, M, 0, 0, "receive-enable fine delays 3 to 0"),
    R(MC, 0x530, 2, CH, M, 0, 0, "receive-enable fine delays 7 to 4"),
    R(MC, 0x534, 4, CH, D, 0, 0, "receive-enable setup 0x534"),
    R(MC, 0x538, 2, CH, D, 0, 0, "receive-enable setup 0x538"),
    R(MC, 0x53C, 1, CH, D, 0, 0, "receive-enable setup 0x53C"),
    R(MC, 0x53D, 4, CH, D, 0, 0, "receive-enable quarter"),
    R(MC, 0x540, 4, CH, S, 0, 0, "receive-enable sample"),
    R(MC, 0x544, 4, CH, D, 0, 0, "check-byte lane drive"),
    R(MC, 0x54C, 1, CH, D, 0, 0, "check-byte lane strobe"),
    R(MC, 0x550, 1, CH, D, 0, 0, "lane 0 setup"),
    R(MC, 0x554, 4, CH, D, 0, 0, "lane 0 drive"),
    R(MC, 0x55C, 1, CH, D, 0, 0, "lane 0 strobe"),
    R(MC, 0x560, 1, CH, D, 0, 0, "lane 1 setup"),
    R(MC, 0x564, 4, CH, D, 0, 0, "lane 1 drive"),
    R(MC, 0x56C, 1, CH, D, 0, 0, "lane 1 strobe"),
    R(MC, 0x570, 1, CH, D, 0, 0, "lane 2 setup"),
    R(MC, 0x574, 4, CH, D, 0, 0, "lane 2 drive"),
    R(MC, 0x57C, 1, CH, D, 0, 0, "lane 2 strobe"),
    R(MC, 0x580, 1, CH, D, 0, 0, "lane 3 setup"),
    R(MC, 0x584, 4, CH, D, 0, 0, "lane 3 drive"),
    R(MC, 0x58C, 1, CH, D, 0, 0, "lane 3 strobe"),
    R(MC, 0x590, 1, CH, D, 0, 0, "lane 4 setup"),
    R(MC, 0x594, 4, CH, D, 0, 0, "lane 4 drive"),
    R(MC, 0x59C, 1, CH, D, 0, 0, "lane 4 strobe"),
    R(MC, 0x5A0, 1, CH, D, 0, 0, "lane 5 setup"),
    R(MC, 0x5A4, 4, CH, D, 0, 0, "lane 5 drive"),
    R(MC, 0x5AC, 1, CH, D, 0, 0, "lane 5 strobe"),
    R(MC, 0x5B0, 1, CH, D, 0, 0, "lane 6 setup"),
    R(MC, 0x5B4, 4, CH, D, 0, 0, "lane 6 drive"),
    R(MC, 0x5BC, 1, CH, D, 0, 0, "lane 6 strobe"),
    R(MC, 0x5C0, 1, CH, D, 0, 0, "lane 7 setup"),
    R(MC, 0x5C4, 4, CH, D, 0, 0, "lane 7 drive"),
    R(MC, 0x5CC, 1, CH, D, 0, 0, "lane 7 strobe"),
    R(MC, 0x5D0, 4, CH, D, 0, 0, "group 3 flags"),
    R(MC, 0x5D8, 4, CH, D, 0, 0, "group 1 flags"),
    R(MC, 0x5D9, 1, CH, D, 0, 0, "group setup 0x5D9"),
    R(MC, 0x5DC, 4, CH, D, 0, 0, "group 0 and 2 flags"),
    R(MC, 0x5E0, 4, CH, D, 0, 0, "group 4 to 11 flags"),
    R(MC, 0x5E8, 2, CH, D, 0, 0, "clock-crossing setup 0x5E8"),
    R(MC, 0x5F4, 4, CH, D, 0, 0, "clock-crossing setup 0x5F4"),
    R(MC, 0x5F8, 1, CH, D, 0, 0, "clock-crossing setup 0x5F8"),
    R(MC, 0x5FF, 1, ONE, D, 0, 0, "controller ready"),
    R(MC, 0x9FF, 1, ONE, D, 0, 0, "controller ready 0x9FF"),
    // ---- controller: kept state, clock select ----
    R(MC, 0xA0C, 1, ONE, D, 0, 0xFF, "channel 0 kept receive enable"),
    R(MC, 0xA0D, 1, ONE, D, 0, 0xFF, "channel 1 kept receive enable"),
    R(MC, 0xC00, 4, ONE, D, 0, 0, "clock select"),
    R(MC, 0xC04, 4, ONE, D, 0, 0, "clock setup 0xC04"),
    R(MC, 0xC08, 2, ONE, D, 0, 0, "clock setup 0xC08"),
    R(MC, 0xC1C, 2, ONE, D, 0, 0, "clock setup 0xC1C"),
    R(MC, 0xC20, 1, ONE, S, 0, 0xFF, "warm-start reset"),
    R(MC, 0xC30, 1, ONE, D, 0, 0, "clock setup 0xC30"),
    R(MC, 0xF14, 4, ONE, D, 0, 0xFFFFFFFF, "bring-up state"),
    R(MC, 0xFA0, 1, ONE, D, 0, 0, "controller setup 0xFA0"),
    R(MC, 0xFA4, 4, ONE, D, 0, 0, "controller setup 0xFA4"),
    R(MC, 0xFA8, 4, ONE, D, 0, 0, "controller setup 0xFA8"),
    // ---- device 31 ----
    R(D0, 0x08, 1, ONE, S, 0x02, 0, "revision"),
    R(D0, 0xA0, 2, ONE, D, 0, 0xFFFF, "kept 0xA0"),
    R(D0, 0xA2, 1, ONE, D, 0, 0xFF, "initialisation status"),
    R(D0, 0xA3, 1, ONE, D, 0, 0xFF, "kept 0xA3"),
    R(D0, 0xA4, 4, ONE, D, 0, 0xFFFFFFFF, "reset options"),
    R(D0, 0xA8, 4, ONE, D, 0, 0xFFFFFFFF, "kept 0xA8"),
    R(D0, 0xAC, 4, ONE, D, 0, 0xFFFFFFFF, "reset control"),
    R(D3, 0x40, 1, ONE, D, 0, 0, "SMBus host configuration"),
    R(ST, 0x00, 1, ONE, S, 0x80, 0, "platform status"),
    // ---- the saved configuration image in CMOS ----
    R(IM, 0x0, 4, ONE, D, 0, 0, "saved image word 0 (configuration)"),
    R(IM, 0x4, 4, ONE, D, 0, 0, "saved image word 1 (timings)"),
    R(IM, 0x8, 4, ONE, D, 0, 0, "saved image word 2 (channel 0 rank attributes)"),
    R(IM, 0xC, 4, ONE, D, 0, 0, "saved image word 3 (channel 1 rank attributes)"),
#undef R
};

// Every named field, by register. A field may name a part of another (the coarse part of a
// delay); comparisons show the widest.
inline constexpr CatalogueField kFieldCatalogue[] = {
#define F(space, offset, hi, lo, kind, name, unit, meaning) \
  {catalogue_detail::space, offset, BitField{hi, lo}, catalogue_detail::kind, name, unit, meaning}
    F(HB, 0x48, 0, 0, D, "window enable", "", "the controller window decodes"),
    F(HB, 0x48, 31, 12, D, "window base", "4 KiB pages", "where the controller window sits"),
    F(HB, 0xA0, 15, 0, D, "DRAM total", "64 MiB blocks", "all DRAM"),
    F(HB, 0xA2, 15, 0, D, "reachable top", "MiB", "top of the memory the processor reaches"),
    F(HB, 0x98, 15, 0, D, "remap base", "64 MiB blocks", "start of the DRAM remapped above 4 GiB"),
    F(HB, 0x9A, 15, 0, D, "remap limit", "64 MiB blocks", "last block of the remapped DRAM"),
    F(HB, 0xB0, 15, 4, D, "top of low memory", "MiB", "where the device window starts"),
    F(HB, 0xA4, 31, 20, D, "upper reserve base", "MiB", "where the upper reserve starts, below the top of low memory"),
    F(HB, 0xAC, 31, 20, D, "lower reserve base", "MiB", "where the lower reserve starts, below the upper one"),
    F(HB, 0xE3, 7, 6, S, "data-rate cap", "", "0 or 1: 800, 2: 667, 3: 533 MT/s"),
    F(HB, 0xE8, 11, 11, S, "no status poll", "", "the status byte need not be polled"),
    F(HB, 0xE9, 4, 4, S, "slots 1 and 3 absent", "", "slots 1 and 3 are not fitted"),
    F(HB, 0xE9, 5, 5, S, "slots 2 and 3 absent", "", "slots 2 and 3 are not fitted"),
    F(MC, 0x102, 15, 0, D, "single-channel size", "MiB", "memory only one channel holds"),
    F(MC, 0x104, 15, 0, D, "interleaved size", "MiB", "memory the channels interleave"),
    F(MC, 0x10A, 15, 0, D, "half-interleaved size", "MiB", "half the interleaved memory"),
    F(MC, 0x110, 7, 0, D, "channel mode", "", "how the channels share the address space"),
    F(MC, 0x111, 7, 2, D, "address mode", "", "by the ranks of the examined channel"),
    F(MC, 0x111, 1, 1, D, "provisional rank map", "", "set while the calibration steps run"),
    F(MC, 0x130, 0, 0, S, "compensation busy", "", "a write of 1 starts a cycle; reads 1 until it ends"),
    F(MC, 0x180, 4, 4, S, "phase sample start", "", "a write of 1 takes a sample; it clears itself"),
    F(MC, 0x180, 8, 8, S, "phase sample done", "", "the sample words hold the sample taken"),
    F(MC, 0x1AC, 4, 1, D, "clock-crossing select", "", "by bus rate, or the 533 MT/s setting"),
    F(MC, 0x1AC, 11, 7, D, "receive-enable setup", "", "by data rate"),
    F(MC, 0x190, 3, 0, M, "phase coarse", "steps", "clock phase delay, coarse steps"),
    F(MC, 0x190, 6, 4, M, "phase fine", "steps", "clock phase delay, fine steps"),
    F(MC, 0x1F8, 19, 19, M, "phase step", "", "each write of 1 steps the clock phase"),
    F(MC, 0x200, 15, 0, D, "rank 0 boundary", "64 MiB blocks", "top of rank 0"),
    F(MC, 0x202, 15, 0, D, "rank 1 boundary", "64 MiB blocks", "top of rank 1"),
    F(MC, 0x204, 15, 0, D, "rank 2 boundary", "64 MiB blocks", "top of rank 2"),
    F(MC, 0x206, 15, 0, D, "rank 3 boundary", "64 MiB blocks", "top of rank 3, the channel's size"),
    F(MC, 0x208, 6, 0, D, "rank 0 geometry", "", "rank 0's geometry code"),
    F(MC, 0x208, 14, 8, D, "rank 1 geometry", "", "rank 1's geometry code"),
    F(MC, 0x208, 22, 16, D, "rank 2 geometry", "", "rank 2's geometry code"),
    F(MC, 0x208, 30, 24, D, "rank 3 geometry", "", "rank 3's geometry code"),
    F(MC, 0x248, 3, 0, M, "return delay mask", "", "the lane pairs that return before the latest"),
    F(MC, 0x248, 12, 8, M, "return delay", "bus clocks", "read-return delay: the CAS latency in bus clocks, or at a 1066 MT/s bus with 667 or 800 MT/s memory the one the calibrated receive enable gives"),
    F(MC, 0x248, 20, 16, M, "receive enable", "clocks", "receive-enable delay"),
    F(MC, 0x248, 19, 16, M, "receive enable coarse", "clocks", "bits 19:16 of the delay"),
    F(MC, 0x250, 0, 0, D, "timed", "", "the channel's timings are programmed"),
    F(MC, 0x250, 5, 2, D, "tRTP", "clocks", "read to precharge, tRTP + 2"),
    F(MC, 0x250, 10, 6, D, "tWR", "clocks", "write to precharge, CL + tWR + 3"),
    F(MC, 0x250, 15, 11, D, "tRAS", "clocks", "activate to precharge"),
    F(MC, 0x252, 8, 0, D, "tRFC", "clocks", "refresh cycle"),
    F(MC, 0x252, 12, 9, D, "tRP all", "clocks", "precharge all: tRP, one more with an 8-bank DIMM"),
    F(MC, 0x252, 16, 13, D, "tRP", "clocks", "precharge"),
    F(MC, 0x252, 20, 17, D, "tRRD", "clocks", "activate to activate"),
    F(MC, 0x252, 21, 21, D, "all 4-bank", "", "no 8-bank DIMM on the board"),
    F(MC, 0x252, 31, 22, D, "tFAW", "clocks", "four-activate window"),
    F(MC, 0x256, 15, 12, D, "tRCD", "clocks", "activate to read"),
    F(MC, 0x258, 15, 11, D, "tWTR", "clocks", "write to read, CL + tWTR + 3"),
    F(MC, 0x258, 19, 16, D, "tRCD", "clocks", "activate to read"),
    F(MC, 0x260, 0, 0, D, "DRAM enabled", "", "the channel's DRAM interface runs"),
    F(MC, 0x262, 7, 4, D, "ranks present", "", "one bit per rank of the channel"),
    F(MC, 0x264, 21, 16, D, "CL + 9", "clocks", "CAS latency plus nine"),
    F(MC, 0x268, 21, 8, D, "refresh interval", "", "the refresh setting for the data rate"),
    // The command a DRAM command read issues. What the register holds after a boot is the last
    // command of the path the boot took (a resume issues none of the power-up sequence), not a
    // setting: status.
    F(MC, 0x271, 5, 1, S, "command", "", "the command the next command read issues"),
    F(MC, 0x271, 3, 1, S, "command type", "", "NOP, precharge all, MRS, EMRS, ..."),
    F(MC, 0x271, 5, 4, S, "command mode register", "", "the mode register of an EMRS"),
    F(MC, 0x29C, 19, 17, D, "CL - 3", "clocks", "CAS latency less three"),
    F(MC, 0x3EB, 15, 2, M, "slew", "", "pad group 4 slew, by the compensation result"),
    F(MC, 0x417, 15, 2, M, "slew", "", "pad group 5 slew, by the compensation result"),
    F(MC, 0x4A8, 17, 12, S, "pull-up code", "", "the compensation cycle's pull-up code"),
    F(MC, 0x4A8, 23, 18, S, "pull-down code", "", "the compensation cycle's pull-down code"),
    F(MC, 0x508, 3, 0, M, "group 8 coarse", "clocks", ""),
    F(MC, 0x508, 7, 4, M, "group 9 coarse", "clocks", ""),
    F(MC, 0x508, 11, 8, M, "group 10 coarse", "clocks", ""),
    F(MC, 0x508, 15, 12, M, "group 11 coarse", "clocks", ""),
    F(MC, 0x50C, 3, 0, M, "group 4 coarse", "clocks", ""),
    F(MC, 0x50C, 7, 4, M, "group 5 coarse", "clocks", ""),
    F(MC, 0x50C, 11, 8, M, "group 6 coarse", "clocks", ""),
    F(MC, 0x50C, 15, 12, M, "group 7 coarse", "clocks", ""),
    F(MC, 0x510, 3, 0, M, "group 0 coarse", "clocks", ""),
    F(MC, 0x510, 7, 4, M, "group 2 coarse", "clocks", ""),
    F(MC, 0x510, 11, 8, M, "group 1 coarse", "clocks", ""),
    F(MC, 0x510, 15, 12, M, "group 3 coarse", "clocks", ""),
    F(MC, 0x514, 2, 0, M, "group 8 fine", "steps", ""),
    F(MC, 0x514, 5, 3, M, "group 9 fine", "steps", ""),
    F(MC, 0x514, 8, 6, M, "group 10 fine", "steps", ""),
    F(MC, 0x514, 11, 9, M, "group 11 fine", "steps", ""),
    F(MC, 0x518, 2, 0, M, "group 4 fine", "steps", ""),
    F(MC, 0x518, 5, 3, M, "group 5 fine", "steps", ""),
    F(MC, 0x518, 8, 6, M, "group 6 fine", "steps", ""),
    F(MC, 0x518, 11, 9, M, "group 7 fine", "steps", ""),
    F(MC, 0x51C, 2, 0, M, "group 0 fine", "steps", ""),
    F(MC, 0x51C, 5, 3, M, "group 2 fine", "steps", ""),
    F(MC, 0x51C, 8, 6, M, "group 1 fine", "steps", ""),
    F(MC, 0x51C, 11, 9, M, "group 3 fine", "steps", ""),
    F(MC, 0x52C, 3, 0, M, "fine 0", "steps", "receive-enable fine delay field 0"),
    F(MC, 0x52C, 7, 4, M, "fine 1", "steps", "receive-enable fine delay field 1"),
    F(MC, 0x52C, 11, 8, M, "fine 2", "steps", "receive-enable fine delay field 2"),
    F(MC, 0x52C, 15, 12, M, "fine 3", "steps", "receive-enable fine delay field 3"),
    F(MC, 0x530, 3, 0, M, "fine 4", "steps", "receive-enable fine delay field 4"),
    F(MC, 0x530, 7, 4, M, "fine 5", "steps", "receive-enable fine delay field 5"),
    F(MC, 0x530, 11, 8, M, "fine 6", "steps", "receive-enable fine delay field 6"),
    F(MC, 0x530, 15, 12, M, "fine 7", "steps", "receive-enable fine delay field 7"),
    F(MC, 0x53D, 3, 2, M, "receive enable quarter", "quarter clocks", "quarter-clock part of the delay"),
    F(MC, 0x5C4, 14, 12, D, "lane fine select", "", "which fine field receive-enable lane 0 uses: field 0 after the calibration"),
    F(MC, 0x5B4, 14, 12, D, "lane fine select", "", "which fine field receive-enable lane 1 uses: field 1 after the calibration"),
    F(MC, 0x5A4, 14, 12, D, "lane fine select", "", "which fine field receive-enable lane 2 uses: field 2 after the calibration"),
    F(MC, 0x594, 14, 12, D, "lane fine select", "", "which fine field receive-enable lane 3 uses: field 3 after the calibration"),
    F(MC, 0x584, 14, 12, D, "lane fine select", "", "which fine field receive-enable lane 4 uses: field 4 after the calibration"),
    F(MC, 0x574, 14, 12, D, "lane fine select", "", "which fine field receive-enable lane 5 uses: field 5 after the calibration"),
    F(MC, 0x564, 14, 12, D, "lane fine select", "", "which fine field receive-enable lane 6 uses: field 6 after the calibration"),
    F(MC, 0x554, 14, 12, D, "lane fine select", "", "which fine field receive-enable lane 7 uses: field 7 after the calibration"),
    F(MC, 0x5CC, 6, 6, S, "strobe level", "", "the strobe level the last data read sampled"),
    F(MC, 0x5D0, 5, 5, M, "group 3 after refresh", "", ""),
    F(MC, 0x5D0, 6, 6, M, "group 3 in window", "", ""),
    F(MC, 0x5D0, 8, 7, M, "group 3 select", "", ""),
    F(MC, 0x5D0, 29, 9, D, "fast-rate bits", "", "set at 800 MT/s"),
    F(MC, 0x5D0, 31, 31, D, "clock-control bit 31", "", "by data rate"),
    F(MC, 0x5D8, 20, 20, M, "group 1 after refresh", "", ""),
    F(MC, 0x5D8, 21, 21, M, "group 1 in window", "", ""),
    F(MC, 0x5D8, 23, 22, M, "group 1 select", "", ""),
    F(MC, 0x5DC, 6, 6, M, "group 0 after refresh", "", ""),
    F(MC, 0x5DC, 7, 7, M, "group 2 after refresh", "", ""),
    F(MC, 0x5DC, 10, 10, M, "group 0 in window", "", ""),
    F(MC, 0x5DC, 11, 11, M, "group 2 in window", "", ""),
    F(MC, 0x5DC, 15, 14, M, "group 0 select", "", ""),
    F(MC, 0x5DC, 17, 16, M, "group 2 select", "", ""),
    F(MC, 0x5E0, 7, 0, M, "groups 4 to 11 after refresh", "", "one bit per group"),
    F(MC, 0x5E0, 15, 8, M, "groups 4 to 11 in window", "", "one bit per group"),
    F(MC, 0x5E0, 31, 16, M, "groups 4 to 11 select", "", "two bits per group"),
    F(MC, 0x5E0, 7, 7, M, "group 7 after refresh", "", ""),
    F(MC, 0x5E0, 6, 6, M, "group 6 after refresh", "", ""),
    F(MC, 0x5E0, 5, 5, M, "group 5 after refresh", "", ""),
    F(MC, 0x5E0, 4, 4, M, "group 4 after refresh", "", ""),
    F(MC, 0x5E0, 3, 3, M, "group 11 after refresh", "", ""),
    F(MC, 0x5E0, 2, 2, M, "group 10 after refresh", "", ""),
    F(MC, 0x5E0, 1, 1, M, "group 9 after refresh", "", ""),
    F(MC, 0x5E0, 0, 0, M, "group 8 after refresh", "", ""),
    F(MC, 0x5E0, 15, 15, M, "group 7 in window", "", ""),
    F(MC, 0x5E0, 14, 14, M, "group 6 in window", "", ""),
    F(MC, 0x5E0, 13, 13, M, "group 5 in window", "", ""),
    F(MC, 0x5E0, 12, 12, M, "group 4 in window", "", ""),
    F(MC, 0x5E0, 11, 11, M, "group 11 in window", "", ""),
    F(MC, 0x5E0, 10, 10, M, "group 10 in window", "", ""),
    F(MC, 0x5E0, 9, 9, M, "group 9 in window", "", ""),
    F(MC, 0x5E0, 8, 8, M, "group 8 in window", "", ""),
    F(MC, 0x5E0, 31, 30, M, "group 7 select", "", ""),
    F(MC, 0x5E0, 29, 28, M, "group 6 select", "", ""),
    F(MC, 0x5E0, 27, 26, M, "group 5 select", "", ""),
    F(MC, 0x5E0, 25, 24, M, "group 4 select", "", ""),
    F(MC, 0x5E0, 23, 22, M, "group 11 select", "", ""),
    F(MC, 0x5E0, 21, 20, M, "group 10 select", "", ""),
    F(MC, 0x5E0, 19, 18, M, "group 9 select", "", ""),
    F(MC, 0x5E0, 17, 16, M, "group 8 select", "", ""),
    F(MC, 0x5FF, 7, 7, D, "controller ready", "", "clear while the controller is reprogrammed"),
    F(MC, 0xA0C, 4, 0, M, "receive enable", "clocks", "the receive-enable delay kept for a warm start"),
    F(MC, 0xA0D, 4, 0, M, "receive enable", "clocks", "the receive-enable delay kept for a warm start"),
    F(MC, 0xC00, 2, 0, S, "bus rate", "", "bus-rate strap: 0 1066, 1 533, 2 800 MT/s"),
    F(MC, 0xC00, 6, 4, D, "data rate", "", "data-rate select: 1 533, 2 667, 3 800 MT/s"),
    F(MC, 0xC00, 10, 10, D, "rate selected", "", "written with the data-rate select"),
    F(MC, 0xC20, 0, 0, S, "warm-start reset pending", "", "a warm-start reset not yet consumed"),
    F(MC, 0xF14, 1, 0, D, "channels brought up", "", "the channels brought up before"),
    F(MC, 0xF14, 8, 8, S, "warm start", "", "the controller kept its state through the last reset"),
    F(D0, 0xA2, 2, 2, S, "reset status", "", "a write of 1 clears it"),
    F(D0, 0xA2, 7, 7, D, "in progress", "", "an initialisation is running"),
    F(ST, 0x00, 7, 7, S, "ready", "", "the controller window may be used"),
    F(IM, 0x0, 2, 0, D, "data rate", "", "data-rate index"),
    F(IM, 0x0, 3, 3, D, "slow clock ok", "", ""),
    F(IM, 0x0, 6, 4, D, "bus rate", "", "bus-rate index"),
    F(IM, 0x0, 7, 7, D, "ECC", "", ""),
    F(IM, 0x0, 8, 8, D, "no interleave", "", ""),
    F(IM, 0x0, 9, 9, D, "fast refresh", "", ""),
    F(IM, 0x0, 14, 12, D, "CAS latency", "", "CL - 3"),
    F(IM, 0x0, 19, 16, D, "channel 0 ranks", "", ""),
    F(IM, 0x0, 23, 20, D, "channel 1 ranks", "", ""),
    F(IM, 0x0, 27, 24, D, "channel 0 population", "", ""),
    F(IM, 0x0, 31, 28, D, "channel 1 population", "", ""),
    F(IM, 0x4, 2, 0, D, "tRCD", "clocks", "less 3"),
    F(IM, 0x4, 5, 3, D, "tRP", "clocks", "less 3"),
    F(IM, 0x4, 9, 6, D, "tRAS", "clocks", "less 9"),
    F(IM, 0x4, 13, 10, D, "tWR", "clocks", ""),
    F(IM, 0x4, 19, 14, D, "tRFC", "clocks", "less 15"),
    F(IM, 0x4, 23, 20, D, "tRRD", "clocks", ""),
    F(IM, 0x4, 27, 24, D, "tRTP", "clocks", ""),
    F(IM, 0x4, 31, 28, D, "tWTR", "clocks", ""),
    F(IM, 0x8, 31, 0, D, "rank attributes", "", "channel 0's rank-attribute word"),
    F(IM, 0xC, 31, 0, D, "rank attributes", "", "channel 1's rank-attribute word"),
#undef F
};
// clang-format on

inline constexpr size_t kRegisterCatalogueSize =
    sizeof(kRegisterCatalogue) / sizeof(kRegisterCatalogue[0]);
inline constexpr size_t kFieldCatalogueSize = sizeof(kFieldCatalogue) / sizeof(kFieldCatalogue[0]);

namespace catalogue_detail {
constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
// Not constexpr: reached only when a compile-time lookup names something the catalogue lacks,
// which then fails to compile.
void NotInTheCatalogue();
}  // namespace catalogue_detail

// The field `name` of the register at `offset` of `space`, at compile time.
consteval BitField FieldOf(RegSpace space, uint16_t offset, const char* name) {
  for (const CatalogueField& f : kFieldCatalogue) {
    if (f.space == space && f.offset == offset && catalogue_detail::SameText(f.name, name))
      return f.bits;
  }
  catalogue_detail::NotInTheCatalogue();
  return BitField{0, 0};
}
consteval BitField McField(uint16_t offset, const char* name) {
  return FieldOf(RegSpace::kMc, offset, name);
}

// The register at `offset` of `space`, at compile time.
consteval const CatalogueRegister& RegisterOf(RegSpace space, uint16_t offset) {
  for (const CatalogueRegister& r : kRegisterCatalogue) {
    if (r.space == space && r.offset == offset) return r;
  }
  catalogue_detail::NotInTheCatalogue();
  return kRegisterCatalogue[0];
}

// The register named `name` in `space`, or none when the space holds no such name or holds it
// twice (a handle must name exactly one register).
constexpr const CatalogueRegister* FindRegisterNamed(RegSpace space, const char* name) {
  const CatalogueRegister* found = nullptr;
  for (const CatalogueRegister& r : kRegisterCatalogue) {
    if (r.space != space || !catalogue_detail::SameText(r.name, name)) continue;
    if (found != nullptr) return nullptr;
    found = &r;
  }
  return found;
}
// The same at compile time, which a name without exactly one register fails.
consteval const CatalogueRegister& RegisterNamed(RegSpace space, const char* name) {
  const CatalogueRegister* r = FindRegisterNamed(space, name);
  if (r == nullptr) catalogue_detail::NotInTheCatalogue();
  return *r;
}

// The memory address of a register of a space (the image's byte index for the saved image, whose
// bytes are reached through the CMOS ports at CmosImageIndexTable).
constexpr uint32_t AddressOf(RegSpace space, uint32_t offset) {
  return SpaceOf(space).base + offset;
}

// ---- Handles: how the module names a catalogued register -------------------------------------
//
// The module reaches a catalogued register through a handle bound to its catalogue entry by space
// and name, so that the entry is the one place its offset and width are written:
//   - SingleRegister<T, S> (McReg8, HbReg16, D31F0Reg32, ...): a register of which there is one;
//   - ChannelRegister<T> (ChReg8, ChReg16, ChReg32): a controller register each channel has a
//     copy of, kChannelStride apart; Of(channel) is one channel's copy;
//   - SingleRegisterArray<T, S> and ChannelRegisterArray<T>: copies of one register at a fixed
//   stride,
//     which the code indexes at run time (pad groups, lanes, rank boundaries).
// T is the register's width as the catalogue gives it (uint8_t, uint16_t or uint32_t). A handle
// whose width or channel count differs from its entry's does not compile, nor does an array one
// of whose copies the catalogue does not hold at base + index * stride.
//
// The accessors of platform/platform.h take a RegAddress<T>: one access of T's width at one
// address, which only the handles make. Read8 of a 16-bit register does not compile; an access
// of another width than the register's is written out: Low8() and Low16() reach the low byte or
// half at the same address, High8() the high byte of a 16-bit register alone, Wide16() and
// Wide32() an access that runs on into the registers above. The handles hold offsets of 16 bits, so
// that a table of them takes what a table of offsets would; the firmware sees only constants and
// the address arithmetic it always did.

// The strides of the register arrays.
inline constexpr int32_t kPadGroupStride = 0x2C;        // pad group n's registers, from group 0's
inline constexpr int32_t kLaneBlockStride = 0x10;       // lane n's registers, from lane 0's
inline constexpr int32_t kRankBoundaryStride = 2;       // rank n's boundary, from rank 0's
inline constexpr int32_t kRankSetupStride = 4;          // MC+0x220 to MC+0x23C
inline constexpr int32_t kSharedTermStride = 4;         // MC+0x164 to MC+0x170
inline constexpr int32_t kClockSetupByteStride = 4;     // MC+0x1B4 to MC+0x1D0
inline constexpr int32_t kKeptReceiveEnableStride = 1;  // channel n's kept receive enable

template <typename T>
class RegAddress;
template <typename T, RegSpace S>
class SingleRegister;
template <typename T>
class ChannelRegister;
template <typename T, RegSpace S>
class SingleRegisterArray;
template <typename T>
class ChannelRegisterArray;

namespace catalogue_detail {
template <typename T>
consteval bool IsRegisterWidth() {
  return __is_same(T, uint8_t) || __is_same(T, uint16_t) || __is_same(T, uint32_t);
}
// Whether a handle of `width` bytes, per channel or not as `perChannel` says, fits the register
// `name` of `space`.
constexpr bool HandleFits(RegSpace space, const char* name, size_t width, bool perChannel) {
  const CatalogueRegister* r = FindRegisterNamed(space, name);
  return r != nullptr && r->width == width && r->perChannel == perChannel;
}
// Whether the catalogue holds each of `count` copies from `base` at `stride`: a register that
// starts there, per channel or not as the array is, and at least `width` bytes wide.
constexpr bool CopiesCatalogued(RegSpace space, uint16_t base, int32_t stride, uint32_t count,
                                size_t width, bool perChannel) {
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t offset = base + static_cast<int32_t>(i) * stride;
    const CatalogueRegister* copy = nullptr;
    for (const CatalogueRegister& r : kRegisterCatalogue) {
      if (r.space == space && r.offset == offset) copy = &r;
    }
    if (copy == nullptr || copy->width < width || copy->perChannel != perChannel) return false;
  }
  return true;
}
// The offset of the register `name` of `space`; a handle that does not fit it fails to compile.
consteval uint16_t OffsetNamed(RegSpace space, const char* name, size_t width, bool perChannel) {
  if (!HandleFits(space, name, width, perChannel)) NotInTheCatalogue();
  return RegisterNamed(space, name).offset;
}
// Fails to compile unless the catalogue holds every copy of an array.
consteval void RequireCopies(RegSpace space, uint16_t base, int32_t stride, uint32_t count,
                             size_t width, bool perChannel) {
  if (!CopiesCatalogued(space, base, stride, count, width, perChannel)) NotInTheCatalogue();
}
}  // namespace catalogue_detail

// One access of T's width at one address.
template <typename T>
class RegAddress {
  static_assert(catalogue_detail::IsRegisterWidth<T>(), "a register access is 8, 16 or 32 bits");

 public:
  [[gnu::always_inline]] constexpr uint32_t Address() const { return address_; }
  // The register's low byte or low half, at the same address.
  [[gnu::always_inline]] constexpr RegAddress<uint8_t> Low8() const requires(sizeof(T) > 1) {
    return RegAddress<uint8_t>(address_);
  }
  [[gnu::always_inline]] constexpr RegAddress<uint16_t> Low16() const requires(sizeof(T) > 2) {
    return RegAddress<uint16_t>(address_);
  }
  // The high byte of a 16-bit register, reached alone.
  [[gnu::always_inline]] constexpr RegAddress<uint8_t> High8() const requires(sizeof(T) == 2) {
    return RegAddress<uint8_t>(address_ + 1);
  }
  // An access from this register's address that runs on into the registers above it.
  [[gnu::always_inline]] constexpr RegAddress<uint16_t> Wide16() const requires(sizeof(T) < 2) {
    return RegAddress<uint16_t>(address_);
  }
  [[gnu::always_inline]] constexpr RegAddress<uint32_t> Wide32() const requires(sizeof(T) < 4) {
    return RegAddress<uint32_t>(address_);
  }

 private:
  template <typename>
  friend class RegAddress;
  template <typename, RegSpace>
  friend class SingleRegister;
  template <typename>
  friend class ChannelRegister;
  template <typename, RegSpace>
  friend class SingleRegisterArray;
  template <typename>
  friend class ChannelRegisterArray;
  [[gnu::always_inline]] constexpr explicit RegAddress(uint32_t address) : address_(address) {}
  uint32_t address_;
};
using RegAddress8 = RegAddress<uint8_t>;
using RegAddress16 = RegAddress<uint16_t>;
using RegAddress32 = RegAddress<uint32_t>;

// A register of which there is one, in space S.
template <typename T, RegSpace S>
class SingleRegister {
 public:
  consteval explicit SingleRegister(const char* name)
      : offset_(catalogue_detail::OffsetNamed(S, name, sizeof(T), false)) {}
  // Accessed as itself: Read8(kRegister).
  [[gnu::always_inline]] constexpr operator RegAddress<T>() const {
    return RegAddress<T>(AddressOf(S, offset_));
  }
  [[gnu::always_inline]] constexpr RegAddress<uint8_t> Low8() const requires(sizeof(T) > 1) {
    return RegAddress<T>(*this).Low8();
  }
  [[gnu::always_inline]] constexpr RegAddress<uint16_t> Low16() const requires(sizeof(T) > 2) {
    return RegAddress<T>(*this).Low16();
  }
  [[gnu::always_inline]] constexpr RegAddress<uint16_t> Wide16() const requires(sizeof(T) < 2) {
    return RegAddress<T>(*this).Wide16();
  }
  [[gnu::always_inline]] constexpr RegAddress<uint32_t> Wide32() const requires(sizeof(T) < 4) {
    return RegAddress<T>(*this).Wide32();
  }
  // The register's field `name`.
  consteval BitField Field(const char* name) const { return FieldOf(S, offset_, name); }
  constexpr uint16_t Offset() const { return offset_; }

 private:
  template <typename, RegSpace>
  friend class SingleRegisterArray;
  constexpr SingleRegister(uint16_t offset, int) : offset_(offset) {}
  uint16_t offset_;
};

// A controller register each channel has a copy of; `offset` is channel 0's.
template <typename T>
class ChannelRegister {
 public:
  consteval explicit ChannelRegister(const char* name)
      : offset_(catalogue_detail::OffsetNamed(RegSpace::kMc, name, sizeof(T), true)) {}
  // Channel `channel`'s copy.
  [[gnu::always_inline]] constexpr RegAddress<T> Of(uint32_t channel) const {
    return RegAddress<T>(MCch(channel, offset_));
  }
  consteval BitField Field(const char* name) const { return FieldOf(RegSpace::kMc, offset_, name); }
  constexpr uint16_t Offset() const { return offset_; }

 private:
  template <typename>
  friend class ChannelRegisterArray;
  constexpr ChannelRegister(uint16_t offset, int) : offset_(offset) {}
  uint16_t offset_;
};

// Copies of a register of which there is one, `count` of them from the register `first` at
// `stride`.
template <typename T, RegSpace S>
class SingleRegisterArray {
 public:
  consteval SingleRegisterArray(const char* first, int32_t stride, uint32_t count)
      : base_(catalogue_detail::OffsetNamed(S, first, sizeof(T), false)),
        last_(static_cast<uint16_t>(base_ + static_cast<int32_t>(count - 1) * stride)),
        stride_(stride) {
    if (stride <= 0) catalogue_detail::NotInTheCatalogue();
    catalogue_detail::RequireCopies(S, base_, stride, count, sizeof(T), false);
  }
  // Copy `index`, picked at run time.
  [[gnu::always_inline]] constexpr RegAddress<T> At(uint32_t index) const {
    return RegAddress<T>(AddressOf(S, index * stride_ + base_));
  }
  // Copy `index` as a handle of its own, for a table.
  consteval SingleRegister<T, S> Copy(uint32_t index) const {
    return SingleRegister<T, S>(static_cast<uint16_t>(base_ + index * stride_), 0);
  }

  // Every copy in turn, from the first: for (RegAddress8 r : kArray).
  struct End {
    uint32_t last;
  };
  class Iterator {
   public:
    [[gnu::always_inline]] constexpr RegAddress<T> operator*() const {
      return RegAddress<T>(AddressOf(S, offset_));
    }
    [[gnu::always_inline]] constexpr Iterator& operator++() {
      offset_ += stride_;
      return *this;
    }
    [[gnu::always_inline]] constexpr bool operator!=(End end) const { return offset_ <= end.last; }

   private:
    friend class SingleRegisterArray;
    constexpr Iterator(uint32_t offset, int32_t stride) : offset_(offset), stride_(stride) {}
    uint32_t offset_;
    int32_t stride_;
  };
  [[gnu::always_inline]] constexpr Iterator begin() const { return Iterator(base_, stride_); }
  [[gnu::always_inline]] constexpr End end() const { return End{last_}; }

 private:
  uint16_t base_;
  uint16_t last_;
  int32_t stride_;
};

// Copies of a per-channel register, `count` of them from the register `first` at `stride`.
template <typename T>
class ChannelRegisterArray {
 public:
  consteval ChannelRegisterArray(const char* first, int32_t stride, uint32_t count)
      : base_(catalogue_detail::OffsetNamed(RegSpace::kMc, first, sizeof(T), true)),
        stride_(stride) {
    catalogue_detail::RequireCopies(RegSpace::kMc, base_, stride, count, sizeof(T), true);
  }
  // Copy `index` of channel `channel`, both picked at run time.
  [[gnu::always_inline]] constexpr RegAddress<T> Of(uint32_t channel, uint32_t index) const {
    return RegAddress<T>(MCch(channel, index * stride_ + base_));
  }
  // Copy `index` as a handle of its own, for a table.
  consteval ChannelRegister<T> Copy(uint32_t index) const {
    return ChannelRegister<T>(static_cast<uint16_t>(base_ + index * stride_), 0);
  }

 private:
  uint16_t base_;
  int32_t stride_;
};

using McReg8 = SingleRegister<uint8_t, RegSpace::kMc>;
using McReg16 = SingleRegister<uint16_t, RegSpace::kMc>;
using McReg32 = SingleRegister<uint32_t, RegSpace::kMc>;
using HbReg8 = SingleRegister<uint8_t, RegSpace::kHb>;
using HbReg16 = SingleRegister<uint16_t, RegSpace::kHb>;
using HbReg32 = SingleRegister<uint32_t, RegSpace::kHb>;
using D31F0Reg8 = SingleRegister<uint8_t, RegSpace::kD31F0>;
using D31F0Reg16 = SingleRegister<uint16_t, RegSpace::kD31F0>;
using D31F0Reg32 = SingleRegister<uint32_t, RegSpace::kD31F0>;
using D31F3Reg8 = SingleRegister<uint8_t, RegSpace::kD31F3>;
using StatusReg8 = SingleRegister<uint8_t, RegSpace::kStatus>;
using ImageReg32 = SingleRegister<uint32_t, RegSpace::kImage>;  // its fields only
using ChReg8 = ChannelRegister<uint8_t>;
using ChReg16 = ChannelRegister<uint16_t>;
using ChReg32 = ChannelRegister<uint32_t>;
using McRegArray8 = SingleRegisterArray<uint8_t, RegSpace::kMc>;
using ChRegArray8 = ChannelRegisterArray<uint8_t>;
using ChRegArray16 = ChannelRegisterArray<uint16_t>;
using ChRegArray32 = ChannelRegisterArray<uint32_t>;

// ---- Fields both sides of the bus read ---------------------------------------------------------
// The module programs these and the board's models and the tools read them back.

// MC+0xC00: the clock select.
inline constexpr BitField kBusRateSelect = McField(0xC00, "bus rate");
inline constexpr BitField kDataRateSelect = McField(0xC00, "data rate");
inline constexpr BitField kRateSelected = McField(0xC00, "rate selected");

// MC+0x248 / MC+0x648: the channel's receive-enable delay in memory clocks. The calibration
// writes bits 19:16 and carries into bit 20 for delays of 16 or more.
inline constexpr BitField kRcvEnDelay = McField(0x248, "receive enable");
inline constexpr BitField kRcvEnCoarse = McField(0x248, "receive enable coarse");
// MC+0x53D / MC+0x93D: the quarter-clock part of the receive-enable delay.
inline constexpr BitField kRcvEnQuarter = McField(0x53D, "receive enable quarter");
// MC+0x5C4 - 0x10 * lane (channel 1: + 0x400): which of the eight 4-bit fine fields of
// MC+0x52C (fields 0 to 3) and MC+0x530 (4 to 7) the lane uses.
inline constexpr BitField kLaneFineSelect = McField(0x5C4, "lane fine select");

// MC+0x52C (fields 0 to 3) and MC+0x530 (fields 4 to 7), channel 1 + 0x400: the 4-bit fine
// receive-enable delays the lanes select.
inline constexpr BitField kLaneFineFields[8] = {
    McField(0x52C, "fine 0"), McField(0x52C, "fine 1"), McField(0x52C, "fine 2"),
    McField(0x52C, "fine 3"), McField(0x530, "fine 4"), McField(0x530, "fine 5"),
    McField(0x530, "fine 6"), McField(0x530, "fine 7"),
};
constexpr BitField LaneFineField(uint32_t f) {
  return kLaneFineFields[f % 8];
}

// MC+0x190: the clock phase delay, coarse and fine steps.
inline constexpr BitField kPhaseCoarse = McField(0x190, "phase coarse");
inline constexpr BitField kPhaseFine = McField(0x190, "phase fine");

// MC+0x262 / MC+0x662 bits 7:4: the ranks present on the channel.
inline constexpr BitField kRanksPresent = McField(0x262, "ranks present");
// MC+0x250 bit 0: the channel's timings are programmed.
inline constexpr BitField kChannelTimed = McField(0x250, "timed");
// MC+0x111 bit 1: the provisional rank map of the calibration steps.
inline constexpr BitField kProvisionalRankMap = McField(0x111, "provisional rank map");

// MC+0x130 (byte): a write of 1 to bit 0 starts a compensation cycle; bit 0 reads 1 until the
// cycle has ended.
inline constexpr uint8_t kCompensationBusy = McField(0x130, "compensation busy").Mask();
// MC+0x5FF bit 7: cleared while the sequence and the receive-enable calibration reprogram the
// controller, set again when the sequence closes.
inline constexpr uint8_t kControllerReady = McField(0x5FF, "controller ready").Mask();

// MC+0xF14, kept across resets: bit 8 set when the controller kept its state through the last
// reset (a warm start); bits 1:0 mark the channels brought up before.
inline constexpr uint32_t kWarmIndication = McField(0xF14, "warm start").Mask();
inline constexpr BitField kChannelsBroughtUp = McField(0xF14, "channels brought up");
// MC+0xA0C / MC+0xA0D bits 4:0: the receive-enable delay a channel keeps for a warm start.
inline constexpr BitField kBringUpRecord = McField(0xA0C, "receive enable");
// MC+0xC20 bit 0: a warm-start reset not consumed yet.
inline constexpr uint8_t kWarmResetPending = McField(0xC20, "warm-start reset pending").Mask();

// D31F0+0xA2.
inline constexpr uint8_t kInProgressMark = FieldOf(RegSpace::kD31F0, 0xA2, "in progress").Mask();
inline constexpr uint8_t kResetStatus = FieldOf(RegSpace::kD31F0, 0xA2, "reset status").Mask();
// Bit 7 of the status byte.
inline constexpr uint8_t kStatusReady = FieldOf(RegSpace::kStatus, 0x00, "ready").Mask();

#endif  // MEMINIT_PLATFORM_REGISTER_CATALOGUE_H_
