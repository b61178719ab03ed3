/*
 * Describes the devices found on every board as constant register tables and installs their
 * models. Each constructor hands its table to RegisterModel, and Board::InstallFixedModels adds
 * and installs each model. The hooks keep what they record in the board, not in fields of their
 * own.
 */
#include "sim/fixed_devices.h"

namespace sim {

namespace {
using F = FixedDevices;
// clang-format off
constexpr F::PostPorts::Register kPostPortRegisters[] = {
    {.region = RegionId::kIo, .offset = kPortPost, .width = 2, .afterWrite = &F::PostPorts::Progress},
};
constexpr F::ResetControl::Register kResetControlRegisters[] = {
    {.region = RegionId::kIo, .offset = kPortResetControl, .width = 1, .afterWrite = &F::ResetControl::Written},
};
// Only the data port has hooks; they fetch the index from I/O storage at each access, so it must
// be written first. With index 0x10, a data read returns CMOS byte 0x10.
constexpr F::CmosPorts::Register kCmosPortRegisters[] = {
    {.region = RegionId::kIo, .offset = kPortCmosData, .width = 1,
     .afterWrite = &F::CmosPorts::WriteData, .onRead = &F::CmosPorts::ReadData},
};
// The host bridge's and device 31's registers, and the status byte, are the catalogue's.
constexpr F::HostBridge::Register kHostBridgeRegisters[] = {
    F::HostBridge::Register::Catalogued(RegSpace::kHb, 0x08),
};
constexpr F::D31F0Function::Register kD31F0Registers[] = {
    F::D31F0Function::Register::Catalogued(RegSpace::kD31F0, 0x08),
    F::D31F0Function::Register::Catalogued(RegSpace::kD31F0, 0xA2).ClearedByOne(kResetStatus),
};
constexpr F::StatusByte::Register kStatusByteRegisters[] = {
    F::StatusByte::Register::Catalogued(RegSpace::kStatus, 0x00),
};
// clang-format on
}  // namespace

// One two-byte register spans both ports, so the written mask tells accesses apart: 0x00FF logs a
// progress code, 0xFFFF (both bytes) does not.
F::PostPorts::PostPorts() : RegisterModel(kPostPortRegisters) {}

F::ResetControl::ResetControl() : RegisterModel(kResetControlRegisters) {}

F::CmosPorts::CmosPorts() : RegisterModel(kCmosPortRegisters) {}

F::HostBridge::HostBridge() : RegisterModel(kHostBridgeRegisters) {}

F::D31F0Function::D31F0Function() : RegisterModel(kD31F0Registers) {}

F::StatusByte::StatusByte() : RegisterModel(kStatusByteRegisters) {}

void Board::InstallFixedModels() {
  AddModel<FixedDevices::PostPorts>()->Install(*this);
  AddModel<FixedDevices::ResetControl>()->Install(*this);
  AddModel<FixedDevices::CmosPorts>()->Install(*this);
  AddModel<FixedDevices::HostBridge>()->Install(*this);
  AddModel<FixedDevices::D31F0Function>()->Install(*this);
  AddModel<FixedDevices::StatusByte>()->Install(*this);
}

}  // namespace sim
