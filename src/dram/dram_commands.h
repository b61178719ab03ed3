// DDR2 commands as the controller issues them, and the power-up sequence every rank takes: one
// layout for the initialisation that issues them and for the board's command checker that
// decodes and checks them.
//
// The controller has no command queue for this: a command is selected in the channel's DRAM
// command register (reg::kDramCommand, bits 5..1) and issued by one 32-bit read inside the
// target rank. For mode-register commands the low address bits of that read carry the register
// value: DRAM address line An follows system address bit n + 3. Ranks are reached through the
// provisional layout, rank r at r x 128 MiB.
#ifndef MEMINIT_DRAM_DRAM_COMMANDS_H_
#define MEMINIT_DRAM_DRAM_COMMANDS_H_

#include <stdint.h>

#include "platform/register_handles.h"

inline constexpr uint32_t kRankStride = 0x08000000;  // 128 MiB per rank in the provisional layout
inline constexpr uint32_t kModeValueShift = 3;       // DRAM line An = address bit n + 3

// The command register: bits 5..1 select the command, bits 3..1 its type and bits 5..4 the mode
// register of an EMRS.
inline constexpr BitField kCommandSelect = reg::kDramCommand.Field("command");
inline constexpr BitField kCommandType = reg::kDramCommand.Field("command type");
inline constexpr BitField kCommandModeRegister = reg::kDramCommand.Field("command mode register");
enum : uint8_t {
  kTypeNop = 1,
  kTypePrechargeAll = 2,
  kTypeMrs = 3,   // mode register 0
  kTypeEmrs = 4,  // extended mode register 1 to 3
  kTypeRefresh = 6,
  kTypeNormal = 7,  // normal operation: a read is a plain data read
};

// Command values as placed in bits 5..1.
inline constexpr uint8_t kCmdNop = 0x02;
inline constexpr uint8_t kCmdPrechargeAll = 0x04;
inline constexpr uint8_t kCmdMrs = 0x06;
inline constexpr uint8_t kCmdEmrs1 = 0x18;
inline constexpr uint8_t kCmdEmrs2 = 0x28;
inline constexpr uint8_t kCmdEmrs3 = 0x38;
inline constexpr uint8_t kCmdAutoRefresh = 0x0C;

// Mode register (MRS) fields, on the address lines.
inline constexpr BitField kMrBurstLength{2, 0};  // 3 = 8
inline constexpr BitField kMrInterleaved{3, 3};
inline constexpr BitField kMrCasLatency{6, 4};
inline constexpr BitField kMrTestMode{7, 7};
inline constexpr BitField kMrDllReset{8, 8};
inline constexpr BitField kMrWriteRecovery{11, 9};  // tWR - 1 clocks
inline constexpr BitField kMrSlowExit{12, 12};
inline constexpr uint32_t kBurstLength8 = 3;

// Extended mode register 1 (EMRS(1)) fields.
inline constexpr BitField kEmr1DllDisable{0, 0};
inline constexpr BitField kEmr1ReducedDrive{1, 1};
inline constexpr BitField kEmr1RttLow{2,
                                      2};  // termination: A6 A2 = 00 off, 01 75, 10 150, 11 50 ohm
inline constexpr BitField kEmr1AdditiveLatency{5, 3};
inline constexpr BitField kEmr1RttHigh{6, 6};
inline constexpr BitField kEmr1Ocd{9, 7};
inline constexpr BitField kEmr1DqsNDisable{10, 10};
inline constexpr BitField kEmr1Rdqs{11, 11};
inline constexpr BitField kEmr1Qoff{12, 12};
inline constexpr uint32_t kOcdExit = 0;
inline constexpr uint32_t kOcdDefault = 7;

// Extended mode register 2 (EMRS(2)) fields.
inline constexpr BitField kEmr2Pasr{2, 0};
inline constexpr BitField kEmr2Dcc{3, 3};
inline constexpr BitField kEmr2Srf{7, 7};

// ---- The power-up sequence -------------------------------------------------------------------

// What the read of a step carries on its address lines.
enum : uint8_t {
  kCarryNothing,       // the rank's base address
  kCarryTermination,   // EMRS(1): DLL enabled, the rank's termination, OCD exit
  kCarryModeDllReset,  // MRS: burst 8, CAS latency, write recovery, DLL reset
  kCarryMode,          // MRS: the same without DLL reset
  kCarryOcdDefault,    // EMRS(1): the termination with OCD calibration default
};
inline constexpr uint8_t kSameCommand = 0;  // the read repeats the command already selected

struct PowerUpStep {
  uint8_t command;  // value for bits 5..1, or kSameCommand
  uint8_t carries;
};

// Every rank's power-up in JEDEC DDR2 order: NOP; precharge all; EMRS(2); EMRS(3); EMRS(1) with
// the DLL enabled; MRS with DLL reset; precharge all; two auto refreshes; MRS without DLL reset;
// EMRS(1) with OCD calibration default; EMRS(1) with OCD exit.
// clang-format off
inline constexpr PowerUpStep DramPowerUpTable[12] = {
    {kCmdNop,          kCarryNothing},
    {kCmdPrechargeAll, kCarryNothing},
    {kCmdEmrs2,        kCarryNothing},
    {kCmdEmrs3,        kCarryNothing},
    {kCmdEmrs1,        kCarryTermination},
    {kCmdMrs,          kCarryModeDllReset},
    {kCmdPrechargeAll, kCarryNothing},
    {kCmdAutoRefresh,  kCarryNothing},
    {kSameCommand,     kCarryNothing},      // the second auto refresh
    {kCmdMrs,          kCarryMode},
    {kCmdEmrs1,        kCarryOcdDefault},
    {kSameCommand,     kCarryTermination},  // still EMRS(1): OCD calibration exit
};
// clang-format on

#endif  // MEMINIT_DRAM_DRAM_COMMANDS_H_
