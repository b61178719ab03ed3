#include "sim/models/smbus_spd.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

#include "core/meminit.h"
#include "platform/registers.h"

namespace sim {

namespace {
constexpr uint16_t kStatus = kPortSmbStatus;
constexpr uint16_t kControl = kPortSmbControl;
constexpr uint16_t kCommand = kPortSmbCommand;
constexpr uint16_t kAddress = kPortSmbAddress;
constexpr uint16_t kData = kPortSmbData;

constexpr uint8_t kBusy = 0x01;
constexpr uint8_t kDone = 0x02;
constexpr uint8_t kDeviceError = 0x04;
constexpr uint8_t kWriteOneToClear = 0x1E;
constexpr uint8_t kStart = 0x40;
constexpr uint8_t kFirstSpdAddress = 0xA0;

// The slot whose EEPROM a transfer addresses, by the address byte: -1 for a write transfer (bit 0
// clear) and for an address without a slot.
constexpr auto kReadSlot = [] {
  std::array<int8_t, 256> table{};
  for (uint32_t address = 0; address < table.size(); ++address) {
    const uint32_t device = address & 0xFE;
    const bool read = (address & 1) != 0;
    table[address] = read && device >= kFirstSpdAddress && device < kFirstSpdAddress + 2 * kSlots
                         ? static_cast<int8_t>((device - kFirstSpdAddress) / 2)
                         : int8_t{-1};
  }
  return table;
}();
}  // namespace

struct SmbusRegisters {
  using M = SmbusSpdModel;
  // clang-format off
  static constexpr M::Register kTable[] = {
      {.region = RegionId::kIo, .offset = kStatus, .width = 1, .readOnly = 0xFF & ~kWriteOneToClear,
       .writeOneToClear = kWriteOneToClear, .onRead = &M::ReadStatus},
      {.region = RegionId::kIo, .offset = kControl, .width = 1, .afterWrite = &M::ControlWritten},
      {.region = RegionId::kIo, .offset = kData, .width = 1, .onRead = &M::ReadData},
  };
  // clang-format on
  // The same with the data port as plain storage: without stale reads it returns the byte the
  // last transfer left, so the board's storage path serves it (a boot reads it once per SPD byte).
  static constexpr auto kTableWithoutStaleReads = [] {
    std::array<M::Register, std::size(kTable)> table{};
    for (size_t i = 0; i < table.size(); ++i) {
      table[i] = kTable[i];
      if (table[i].offset == kData) table[i].onRead = nullptr;
    }
    return table;
  }();
};

SmbusSpdModel::SmbusSpdModel(const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd,
                             const SmbusSettings& settings)
    : RegisterModel(settings.staleDataReads > 0
                        ? std::span<const Register>(SmbusRegisters::kTable)
                        : std::span<const Register>(SmbusRegisters::kTableWithoutStaleReads)),
      settings_(settings) {
  for (int slot = 0; slot < kSlots; ++slot) SetSpd(slot, spd[slot] ? &*spd[slot] : nullptr);
}

void SmbusSpdModel::SetSpd(int slot, const std::vector<uint8_t>* bytes) {
  Eeprom& eeprom = eeproms_[slot];
  eeprom.present = bytes != nullptr;
  eeprom.bytes.fill(0xFF);
  if (bytes != nullptr)
    std::copy_n(bytes->begin(), std::min(bytes->size(), eeprom.bytes.size()), eeprom.bytes.begin());
}

// Every reset leaves the host block idle with its status clear.
void SmbusSpdModel::OnReset(Board& board, bool warm) {
  RegisterModel::OnReset(board, warm);
  // settings_ is left alone, so a failure or count set by a test outlives the reset.
  busyLeft_ = 0;
  pendingStatus_ = 0;
  staleLeft_ = 0;
  transfers_ = 0;
}

// The read that uses up the busy count still shows busy.
uint32_t SmbusSpdModel::ReadStatus(Board& board, const Register&, uint32_t stored) {
  // `stored` was fetched before this hook ran, so what Complete pokes shows only on the next read.
  // With busyReads 2, reads one and two show busy and read three shows the result.
  if (busyLeft_ > 0 && --busyLeft_ == 0) Complete(board);
  return stored;
}

uint32_t SmbusSpdModel::ReadData(Board&, const Register&, uint32_t stored) {
  if (staleLeft_ > 0) {
    --staleLeft_;
    return 0;
  }
  return stored;
}

void SmbusSpdModel::ControlWritten(Board& board, const Register&, uint32_t, uint32_t now,
                                   uint32_t) {
  // This tests the level of the bit, not a change: each write that stores it set starts another
  // transfer.
  if (now & kStart) StartTransfer(board);
}

void SmbusSpdModel::StartTransfer(Board& board) {
  ++transfers_;
  const uint8_t offset = static_cast<uint8_t>(board.Peek(Space::kIo, kCommand, 1));
  const int slot = kReadSlot[board.Peek(Space::kIo, kAddress, 1) & 0xFF];
  if (slot < 0 || !eeproms_[slot].present) return Busy(board, kDeviceError);
  if (settings_.failAtByte[slot] == offset) [[unlikely]]
    return FailTransfer(board, slot, offset);
  board.Poke(Space::kIo, kData, 1, eeproms_[slot].bytes[offset]);
  staleLeft_ = settings_.staleDataReads;
  Busy(board, kDone);
}

// The transfer runs, to end with `status`.
void SmbusSpdModel::Busy(Board& board, uint8_t status) {
  pendingStatus_ = status;
  board.Poke(Space::kIo, kStatus, 1, board.Peek(Space::kIo, kStatus, 1) | kBusy);
  busyLeft_ = settings_.busyReads;
  if (busyLeft_ <= 0) Complete(board);
}

// An injected failure: in the trace, and the transfer ends with a device error.
[[gnu::noinline]] void SmbusSpdModel::FailTransfer(Board& board, int slot, int offset) {
  board.Event(fmt::format("smbus: slot {} EEPROM fails at byte {}", slot, offset));
  Busy(board, kDeviceError);
}

void SmbusSpdModel::Complete(Board& board) {
  busyLeft_ = 0;
  const uint32_t status = board.Peek(Space::kIo, kStatus, 1);
  board.Poke(Space::kIo, kStatus, 1, (status & ~uint32_t{kBusy}) | pendingStatus_);
}

}  // namespace sim
