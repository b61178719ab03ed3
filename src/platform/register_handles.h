// The module's handles on the catalogued registers it reaches, each bound to its catalogue entry
// by name (platform/register_catalogue.h holds the offsets, widths and fields). A register that
// carries only a placeholder name in the catalogue has a handle named after it
// (kDramSetup241 for "DRAM setup 0x241").
#ifndef MEMINIT_PLATFORM_REGISTER_HANDLES_H_
#define MEMINIT_PLATFORM_REGISTER_HANDLES_H_

#include "platform/register_catalogue.h"

namespace reg {

// ---- Host bridge ----
inline constexpr HbReg8 kHostBridgeRevision{"revision"};
// Gives the base of the controller's register window, which registers.h fixes as kMcBase,
// 0xFED14000, one 4 KiB page long. The Mc and Ch handles below address registers inside that
// window, so they reach the controller only while this register places it there.
inline constexpr HbReg32 kControllerWindow{"controller window base"};
inline constexpr HbReg16 kDramTotal{"DRAM total"};
inline constexpr HbReg16 kTopOfReachableMemory{"top of reachable memory"};
inline constexpr HbReg32 kUpperReserveBase{"upper reserve base"};
inline constexpr HbReg32 kUpperReserveLimit{"upper reserve limit"};
inline constexpr HbReg32 kLowerReserveBase{"lower reserve base"};
inline constexpr HbReg16 kTopOfLowMemory{"top of low memory"};
inline constexpr HbReg16 kRemapBase{"remap base"};
inline constexpr HbReg16 kRemapLimit{"remap limit"};
inline constexpr HbReg8 kDeviceWindowControl{"device window control"};
// SelectRateAndCas takes the field "data-rate cap" from this byte as the ceiling of its search: 0
// or 1 allows 800 MT/s, 2 allows 667 and 3 holds the rate at 533. The search steps downwards from
// there, so a wrong field position here changes the first rate tried on every board.
inline constexpr HbReg8 kDataRateCap{"capability: data-rate cap"};
inline constexpr HbReg32 kCapability{"capability"};
inline constexpr HbReg8 kSlotsFitted{"capability: slots fitted"};

// ---- Device 31 and the status byte ----
inline constexpr D31F0Reg8 kDevice31Revision{"revision"};
// A handle's type carries the register space as well as the access width, so an entry name needs
// to be distinct only within its space: "revision" serves both the host bridge and device 31
// function 0.
inline constexpr D31F0Reg8 kInitialisationStatus{"initialisation status"};
inline constexpr D31F0Reg32 kResetOptions{"reset options"};
inline constexpr D31F0Reg32 kResetControl{"reset control"};
// This one belongs to function 3, not function 0 like its neighbours: PciConfig puts the function
// at bit 12, so its space starts at 0xE00FB000 where function 0's starts at 0xE00F8000. The
// transfers themselves go through the I/O ports from kPortSmbStatus upwards.
inline constexpr D31F3Reg8 kSmbusHostConfiguration{"SMBus host configuration"};
// A single byte outside both the configuration window and the controller's page, hence its own
// handle type. Bit 7 tells whether the window may be used.
inline constexpr StatusReg8 kPlatformStatus{"platform status"};

// ---- Controller: address map and channel mode ----
inline constexpr McReg8 kControllerSetup02C{"controller setup 0x02C"};
inline constexpr McReg8 kControllerSetup040{"controller setup 0x040"};
inline constexpr McReg16 kSingleChannelSize{"single-channel size"};
inline constexpr McReg32 kInterleavedSize{"interleaved size"};
inline constexpr McReg16 kChannelMap108{"channel map 0x108"};
inline constexpr McReg16 kHalfInterleavedSize{"half-interleaved size"};
inline constexpr McReg16 kChannelMap10E{"channel map 0x10E"};
inline constexpr McReg8 kChannelMode{"channel mode"};
inline constexpr McReg8 kRankMapMode{"rank-map mode"};
inline constexpr McReg32 kControllerSetup120{"controller setup 0x120"};

// ---- Controller: compensation and clocks ----
inline constexpr McReg32 kCompensationControl{"compensation control"};
inline constexpr McReg32 kCompensationSetup{"compensation setup"};
inline constexpr McReg32 kClockRatioSetup138{"clock-ratio setup 0x138"};
inline constexpr McReg32 kClockRatioSetup13C{"clock-ratio setup 0x13C"};
// The four shared termination bytes, MC+0x164 to MC+0x170.
inline constexpr McRegArray8 kSharedTermination{"clock setup 0x164", kSharedTermStride, 4};
inline constexpr McReg8 kClockSetup17C{"clock setup 0x17C"};
// The handle is 16 bits wide because the two flags lie in different bytes: start is bit 4 of the
// low byte, while done is bit 8, the lowest bit of the high byte. A poll that reads just the low
// byte would never see done.
inline constexpr McReg16 kPhaseSampleStart{"clock setup 0x180"};  // byte bit 4 start, bit 8 done
inline constexpr McReg16 kPhaseSampleLow{"phase sample low"};
inline constexpr McReg16 kPhaseSampleHigh{"phase sample high"};
inline constexpr McReg8 kPhaseDetectionResult{"phase detection result"};
inline constexpr McReg16 kClockPhaseDelay{"clock phase delay"};
inline constexpr McReg8 kPhaseSampleControl{"phase sample control"};
inline constexpr McReg16 kClockCrossingSetup19C{"clock-crossing setup 0x19C"};
inline constexpr McReg16 kClockCrossingSetup1A0{"clock-crossing setup 0x1A0"};
inline constexpr McReg16 kClockCrossingSetup1A4{"clock-crossing setup 0x1A4"};
inline constexpr McReg8 kPhaseSamplerStatus{"phase sampler status"};
inline constexpr McReg32 kReceiveEnableSetup{"receive-enable setup"};
// The eight bytes MC+0x1B4 to MC+0x1D0 whose bit 0 the clock-crossing set-up clears.
inline constexpr McRegArray8 kClockSetup1B4To1D0{"clock setup 0x1B4", kClockSetupByteStride, 8};
// Not part of the array above, whose bytes lie four apart: 0x1B4 + 7 * 4 = 0x1D0 is its last. An
// index of 11 there would land on 0x1E0, this register, so loops over the array must stop at 7.
inline constexpr McReg32 kClockSetup1E0{"clock setup 0x1E0"};
inline constexpr McReg8 kClockSetup1E4{"clock setup 0x1E4"};
inline constexpr McReg8 kClockSetup1E8{"clock setup 0x1E8"};
inline constexpr McReg16 kClockSetup1F0{"clock setup 0x1F0"};
inline constexpr McReg32 kClockPhase{"clock phase"};
inline constexpr McReg16 kClockSetup1FA{"clock setup 0x1FA"};

// ---- Controller, per channel: ranks ----
inline constexpr ChRegArray16 kRankBoundary{"rank 0 boundary", kRankBoundaryStride, 4};
inline constexpr ChReg32 kRankAttributes{"rank attributes"};
// Eight entries per channel, although BuildRankGeometry counts four ranks to a channel (r / 4 is
// the channel, r % 4 the rank within it). An index here is therefore not simply a rank number,
// unlike one into kRankBoundary.
inline constexpr ChRegArray32 kRankSetup{"rank setup 0x220", kRankSetupStride, 8};

// ---- Controller, per channel: timings and DRAM setup ----
inline constexpr ChReg16 kDramSetup241{"DRAM setup 0x241"};
// Each Ch handle stands for two registers, one per channel, with channel 1's copy kChannelStride
// higher. For offset 0x243 that gives 0xFED14243 for channel 0 and 0xFED14643 for channel 1.
inline constexpr ChReg8 kDramSetup243{"DRAM setup 0x243"};
inline constexpr ChReg32 kDramSetup244{"DRAM setup 0x244"};
// Overlaps kDramSetup244: that 32-bit register covers 0x244 to 0x247, so this byte is its bits
// 23:16. A full write of the wider one replaces what was set here, which makes the order of the
// two writes matter.
inline constexpr ChReg8 kDramSetup246{"DRAM setup 0x246"};
inline constexpr ChReg32 kReceiveEnableDelay{"receive-enable delay"};
inline constexpr ChReg32 kDramSetup24C{"DRAM setup 0x24C"};
inline constexpr ChReg16 kPrechargeTimings{"precharge timings"};
inline constexpr ChReg32 kRefreshAndActivateTimings{"refresh and activate timings"};
inline constexpr ChReg16 kActivateToReadTiming{"activate-to-read timing"};
inline constexpr ChReg32 kReadAndWriteTimings{"read and write timings"};
inline constexpr ChReg16 kRefreshTimingsCopy{"refresh timings copy"};
inline constexpr ChReg16 kDramSetup25E{"DRAM setup 0x25E"};
inline constexpr ChReg32 kDramControl{"DRAM control"};
inline constexpr ChReg8 kRanksPresent{"ranks present"};
inline constexpr ChReg32 kCasLatencyTimings{"CAS latency timings"};
// Starts at an odd offset and covers 0x265 to 0x268, so the 32-bit access is unaligned and crosses
// a four-byte boundary. Bit numbers count from 0x265, not from the aligned word at 0x264.
inline constexpr ChReg32 kDramSetup265{"DRAM setup 0x265"};
inline constexpr ChReg32 kRefreshSetup{"refresh setup"};
inline constexpr ChReg32 kDramSetup269{"DRAM setup 0x269"};
// The top byte, bits 31:24, of kDramSetup269, which covers 0x269 to 0x26C. A value kept from the
// wider register goes stale once this byte is written.
inline constexpr ChReg8 kDramSetup26C{"DRAM setup 0x26C"};
inline constexpr ChReg8 kDramCommand{"DRAM command"};
inline constexpr ChReg16 kDramSetup272{"DRAM setup 0x272"};
inline constexpr ChReg32 kDramSetup274{"DRAM setup 0x274"};
inline constexpr ChReg32 kDramSetup278{"DRAM setup 0x278"};
inline constexpr ChReg32 kDramSetup27C{"DRAM setup 0x27C"};
inline constexpr ChReg32 kDramSetup288{"DRAM setup 0x288"};
inline constexpr ChReg32 kDramSetup28C{"DRAM setup 0x28C"};
inline constexpr ChReg32 kDramSetup290{"DRAM setup 0x290"};
// Bits 23:16 of kDramSetup290, reachable alone so that a byte write leaves the other 24 bits
// untouched.
inline constexpr ChReg8 kDramSetup292{"DRAM setup 0x292"};
inline constexpr ChReg32 kPopulationSetup{"population setup"};
inline constexpr ChReg32 kCasLatency{"CAS latency"};
inline constexpr ChReg32 kDramSetup2C0{"DRAM setup 0x2C0"};

// ---- Controller, per channel: pads ----
// The registers of pad groups 0 to 6, kPadGroupStride apart.
inline constexpr ChRegArray16 kPadGroupLoad{"pad group 0 load", kPadGroupStride, 7};
// Groups 4 and 5's enable registers are 16-bit (kSlewPadEnable); the set-up reaches the low
// byte of each.
inline constexpr ChRegArray8 kPadGroupEnable{"pad group 0 enable", kPadGroupStride, 7};
// Index 0 is pad group 4 and index 1 is group 5, because the array is bound to group 4's entry.
// These are the registers kPadGroupEnable reaches as elements 4 and 5, there by their low byte;
// using the group number as the index here would run past the end.
inline constexpr ChRegArray16 kSlewPadEnable{"pad group 4 enable", kPadGroupStride, 2};
inline constexpr ChRegArray8 kPadGroupLoadByte{"pad group 0 load byte", kPadGroupStride, 7};
inline constexpr ChRegArray8 kPadGroupTermination{"pad group 0 termination", kPadGroupStride, 7};
inline constexpr ChRegArray8 kPadGroupStrengthX{"pad group 0 strength X", kPadGroupStride, 7};
// Indexed by pad group like strength X, but 16 bits wide where X is 8, so a loop setting both
// needs a different access width for each.
inline constexpr ChRegArray16 kPadGroupStrengthY{"pad group 0 strength Y", kPadGroupStride, 7};
inline constexpr ChReg8 kPadSetup450{"pad setup 0x450"};
inline constexpr ChReg8 kPadSetup454{"pad setup 0x454"};
inline constexpr ChReg32 kCompensationResult{"compensation result"};

// ---- Controller, per channel: calibration ----
inline constexpr ChReg16 kGroupCoarseDelays11To8{"group coarse delays 11 to 8"};
// Twelve groups are spread over three registers, four to each, with the highest groups declared
// first. Group 5, for example, is found here and not in the first or last of the three; the fine
// delays are split the same way.
inline constexpr ChReg16 kGroupCoarseDelays7To4{"group coarse delays 7 to 4"};
inline constexpr ChReg16 kGroupCoarseDelays3To0{"group coarse delays 3 to 0"};
inline constexpr ChReg16 kGroupFineDelays11To8{"group fine delays 11 to 8"};
inline constexpr ChReg16 kGroupFineDelays7To4{"group fine delays 7 to 4"};
inline constexpr ChReg16 kGroupFineDelays3To0{"group fine delays 3 to 0"};
inline constexpr ChReg32 kReceiveEnableFine3To0{"receive-enable fine delays 3 to 0"};
inline constexpr ChReg16 kReceiveEnableFine7To4{"receive-enable fine delays 7 to 4"};
inline constexpr ChReg32 kReceiveEnableSetup534{"receive-enable setup 0x534"};
inline constexpr ChReg16 kReceiveEnableSetup538{"receive-enable setup 0x538"};
inline constexpr ChReg8 kReceiveEnableSetup53C{"receive-enable setup 0x53C"};
inline constexpr ChReg32 kReceiveEnableQuarter{"receive-enable quarter"};
inline constexpr ChReg32 kReceiveEnableSample{"receive-enable sample"};
// The lanes' registers, lanes 0 to 7 upwards.
inline constexpr ChRegArray8 kLaneSetup{"lane 0 setup", kLaneBlockStride, 8};
// Lane n is element n here but element 7 - n of kSearchLaneDrive, which names the same registers
// in reverse. Lane 2 is thus index 2 in one and index 5 in the other, and the two indices must not
// be mixed.
inline constexpr ChRegArray32 kLaneDrive{"lane 0 drive", kLaneBlockStride, 8};
inline constexpr ChRegArray8 kLaneStrobe{"lane 0 strobe", kLaneBlockStride, 8};
// The same in the order the receive-enable search takes the lanes: lane 7 first, down to lane 0,
// then the check byte's.
inline constexpr ChRegArray32 kSearchLaneDrive{"lane 7 drive", -kLaneBlockStride, 9};
// The negative stride walks down from lane 7: index 0 is lane 7, index 7 is lane 0, and index 8 is
// the check byte, one block below lane 0. kLaneStrobe starts at lane 0 and counts eight, so the
// check byte can be reached only through this array.
inline constexpr ChRegArray8 kSearchLaneStrobe{"lane 7 strobe", -kLaneBlockStride, 9};
inline constexpr ChReg32 kGroup3Flags{"group 3 flags"};
inline constexpr ChReg32 kGroup1Flags{"group 1 flags"};
inline constexpr ChReg8 kGroupSetup5D9{"group setup 0x5D9"};
inline constexpr ChReg32 kGroup0And2Flags{"group 0 and 2 flags"};
inline constexpr ChReg32 kGroup4To11Flags{"group 4 to 11 flags"};
inline constexpr ChReg16 kClockCrossingSetup5E8{"clock-crossing setup 0x5E8"};
inline constexpr ChReg32 kClockCrossingSetup5F4{"clock-crossing setup 0x5F4"};  // bit 1: sample
inline constexpr ChReg8 kClockCrossingSetup5F8{"clock-crossing setup 0x5F8"};
inline constexpr McReg8 kControllerReadyByte{"controller ready"};
// An Mc handle, so it takes no channel and names one fixed address. The offset equals 0x5FF +
// kChannelStride, which puts it among channel 1's copies; adding a channel offset again would miss
// it.
inline constexpr McReg8 kControllerReady9FF{"controller ready 0x9FF"};

// ---- Controller: kept state, clock select ----
// Channel n's receive-enable delay kept for a warm start.
inline constexpr McRegArray8 kKeptReceiveEnable{"channel 0 kept receive enable",
                                                kKeptReceiveEnableStride, 2};
// SelectRateAndCas reads just the low byte, through Low8(), and takes the bus-rate index from it
// with kBusRateSelect. An index above kBus800 has no table entry and ends in
// FatalStop(kFatalBusIndex); kBus533 holds the data rate at 533 MT/s whatever the host bridge's
// cap allows.
inline constexpr McReg32 kClockSelect{"clock select"};
inline constexpr McReg32 kClockSetupC04{"clock setup 0xC04"};
inline constexpr McReg16 kClockSetupC08{"clock setup 0xC08"};
inline constexpr McReg16 kClockSetupC1C{"clock setup 0xC1C"};
inline constexpr McReg8 kWarmStartReset{"warm-start reset"};
inline constexpr McReg8 kClockSetupC30{"clock setup 0xC30"};
inline constexpr McReg32 kBringUpState{"bring-up state"};
inline constexpr McReg8 kControllerSetupFA0{"controller setup 0xFA0"};
inline constexpr McReg32 kControllerSetupFA4{"controller setup 0xFA4"};
inline constexpr McReg32 kControllerSetupFA8{"controller setup 0xFA8"};

// ---- The saved configuration image ----
inline constexpr ImageReg32 kImageConfiguration{"saved image word 0 (configuration)"};
inline constexpr ImageReg32 kImageTimings{"saved image word 1 (timings)"};

}  // namespace reg

#endif  // MEMINIT_PLATFORM_REGISTER_HANDLES_H_
