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
constexpr F::CmosPorts::Register kCmosPortRegisters[] = {
    {.region = RegionId::kIo, .offset = kPortCmosData, .width = 1,
     .afterWrite = &F::CmosPorts::WriteData, .onRead = &F::CmosPorts::ReadData},
};
// Reset values and kept bits are the register catalogue's.
constexpr const CatalogueRegister& kHbRevision = RegisterOf(RegSpace::kHb, 0x08);
constexpr const CatalogueRegister& kD31F0Revision = RegisterOf(RegSpace::kD31F0, 0x08);
constexpr const CatalogueRegister& kD31F0Status = RegisterOf(RegSpace::kD31F0, 0xA2);
constexpr const CatalogueRegister& kPlatformStatus = RegisterOf(RegSpace::kStatus, 0x00);
constexpr F::HostBridge::Register kHostBridgeRegisters[] = {
    {.region = RegionId::kHb, .offset = kHbRevision.offset, .width = kHbRevision.width, .reset = kHbRevision.reset},
};
constexpr F::D31F0Function::Register kD31F0Registers[] = {
    {.region = RegionId::kD31F0, .offset = kD31F0Revision.offset, .width = kD31F0Revision.width, .reset = kD31F0Revision.reset},
    {.region = RegionId::kD31F0, .offset = kD31F0Status.offset, .width = kD31F0Status.width,
     .reset = kD31F0Status.reset, .writeOneToClear = kResetStatus, .kept = kD31F0Status.kept != 0},
};
constexpr F::StatusByte::Register kStatusByteRegisters[] = {
    {.region = RegionId::kStatus, .offset = kPlatformStatus.offset, .width = kPlatformStatus.width, .reset = kPlatformStatus.reset},
};
// clang-format on
}  // namespace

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
