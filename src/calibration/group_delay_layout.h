// Where the clock-crossing setup packs a channel's twelve group delays: one layout for the module
// that packs them and for the tools that read them back out of the registers.
//
// Each group has a 2-bit select, a 4-bit coarse and a 3-bit fine delay, and two flags (inWindow,
// afterRef). Groups 0 to 3 sit in the channel's own registers; groups 4 to 11 in the other
// channel's copies of the coarse and fine registers and, for the flags, in kGroupFlagsUpper.
#ifndef MEMINIT_CALIBRATION_GROUP_DELAY_LAYOUT_H_
#define MEMINIT_CALIBRATION_GROUP_DELAY_LAYOUT_H_

#include <stddef.h>
#include <stdint.h>

#include "calibration/calibration.h"
#include "platform/register_handles.h"

// The flag registers, per channel.
inline constexpr ChReg32 kGroupFlags02 = reg::kGroup0And2Flags;
inline constexpr ChReg32 kGroupFlags1 = reg::kGroup1Flags;
inline constexpr ChReg32 kGroupFlags3 = reg::kGroup3Flags;
inline constexpr ChReg32 kGroupFlagsUpper = reg::kGroup4To11Flags;  // groups 4 to 11

// Groups 4 to 11 in the order kGroupFlagsUpper's packed fields hold them, from the highest field
// down.
inline constexpr uint8_t UpperGroupOrderTable[8] = {7, 6, 5, 4, 11, 10, 9, 8};

// Where a channel's flag registers hold one of the three per-group flags (select, inWindow,
// afterRef): the low bit of the field of each of groups 0 to 3, and of the packed field of groups
// 4 to 11 (in UpperGroupOrderTable order, from the highest field down) in kGroupFlagsUpper.
struct GroupFlagFields {
  uint8_t member;  // byte offset of the flag in GroupDelay
  uint8_t width;   // bits per group
  uint8_t group0;  // in kGroupFlags02
  uint8_t group2;  // in kGroupFlags02
  uint8_t group1;  // in kGroupFlags1
  uint8_t group3;  // in kGroupFlags3
  uint8_t upper;   // in kGroupFlagsUpper, groups 4 to 11
};
// The bits are the catalogue's flag fields ("group 0 select", "groups 4 to 11 in window").
consteval BitField GroupFlagField(ChReg32 flags, const char* group, const char* flag) {
  char name[40] = {};
  size_t n = 0;
  for (const char* p = group; *p != '\0'; ++p) name[n++] = *p;
  name[n++] = ' ';
  for (const char* p = flag; *p != '\0'; ++p) name[n++] = *p;
  return flags.Field(name);
}
consteval GroupFlagFields FlagFields(uint8_t member, const char* flag) {
  const BitField group0 = GroupFlagField(kGroupFlags02, "group 0", flag);
  return GroupFlagFields{member,
                         static_cast<uint8_t>(group0.hi - group0.lo + 1),
                         group0.lo,
                         GroupFlagField(kGroupFlags02, "group 2", flag).lo,
                         GroupFlagField(kGroupFlags1, "group 1", flag).lo,
                         GroupFlagField(kGroupFlags3, "group 3", flag).lo,
                         GroupFlagField(kGroupFlagsUpper, "groups 4 to 11", flag).lo};
}
inline constexpr GroupFlagFields SelectFields = FlagFields(offsetof(GroupDelay, select), "select");
inline constexpr GroupFlagFields InWindowFields =
    FlagFields(offsetof(GroupDelay, inWindow), "in window");
inline constexpr GroupFlagFields AfterRefFields =
    FlagFields(offsetof(GroupDelay, afterRef), "after refresh");

// Four groups packed four bits (coarse) or three bits (fine) each, the first in the highest
// field and the last ending at bit 0.
inline constexpr uint32_t kCoarseFieldBits = 4;
inline constexpr uint32_t kFineFieldBits = 3;
struct GroupQuad {
  uint8_t first, second, third, fourth;
};

// The coarse and fine registers of the three group quads. Groups 0 to 3 are in the channel's own
// copy; groups 4 to 11 in the other channel's copies.
struct QuadRegisters {
  GroupQuad groups;
  ChReg16 coarse;
  ChReg16 fine;
  bool otherChannel;
};
// clang-format off
inline constexpr QuadRegisters QuadRegisterTable[3] = {
    // groups          coarse                         fine                         other channel
    {{3, 1, 2, 0},    reg::kGroupCoarseDelays3To0,   reg::kGroupFineDelays3To0,   false},
    {{7, 6, 5, 4},    reg::kGroupCoarseDelays7To4,   reg::kGroupFineDelays7To4,   true},
    {{11, 10, 9, 8},  reg::kGroupCoarseDelays11To8,  reg::kGroupFineDelays11To8,  true},
};
// clang-format on

#endif  // MEMINIT_CALIBRATION_GROUP_DELAY_LAYOUT_H_
