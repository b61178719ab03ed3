#include "sim/models/smbus_spd.h"

#include <fmt/format.h>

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
}  // namespace

SmbusSpdModel::SmbusSpdModel(const std::array<std::optional<std::vector<uint8_t>>, 4>& spd,
                             const SmbusSettings& settings)
    : spd_(spd), settings_(settings) {}

void SmbusSpdModel::Install(Board& board) {
  board.Claim(Space::kIo, kPortBase, kPortCount, this);
}

void SmbusSpdModel::OnReset(Board& board, bool warm) {
  (void)board;
  (void)warm;  // every reset leaves the host block idle with its status clear
  status_ = 0;
  busyLeft_ = 0;
  pendingStatus_ = 0;
  data_ = 0;
  staleLeft_ = 0;
  transfers_ = 0;
}

uint32_t SmbusSpdModel::Read(Board& board, Space space, uint32_t address, int width) {
  if (width != 1) return Model::Read(board, space, address, width);
  if (address == kStatus) {
    const uint8_t value = status_;
    if (busyLeft_ > 0 && --busyLeft_ == 0) Complete();
    return value;
  }
  if (address == kData) {
    if (staleLeft_ > 0) {
      --staleLeft_;
      return 0;
    }
    return data_;
  }
  return Model::Read(board, space, address, width);
}

void SmbusSpdModel::Write(Board& board, Space space, uint32_t address, int width, uint32_t value) {
  Model::Write(board, space, address, width, value);
  if (width != 1) return;
  if (address == kStatus) {
    status_ = static_cast<uint8_t>(status_ & ~(value & kWriteOneToClear));
  } else if (address == kControl && (value & kStart)) {
    StartTransfer(board);
  }
}

void SmbusSpdModel::StartTransfer(Board& board) {
  ++transfers_;
  const uint8_t offset = static_cast<uint8_t>(board.Peek(Space::kIo, kCommand, 1));
  const uint8_t address = static_cast<uint8_t>(board.Peek(Space::kIo, kAddress, 1));
  const int slot = (address & 0xFE) >= kFirstSpdAddress && (address & 0xFE) <= kFirstSpdAddress + 6
                       ? ((address & 0xFE) - kFirstSpdAddress) / 2
                       : -1;
  const bool read = (address & 1) != 0;
  bool acknowledged = read && slot >= 0 && spd_[slot].has_value();
  if (acknowledged && settings_.failAtByte[slot] == offset) {
    acknowledged = false;
    board.Event(fmt::format("smbus: slot {} EEPROM fails at byte {}", slot, offset));
  }
  if (acknowledged) {
    const std::vector<uint8_t>& bytes = *spd_[slot];
    data_ = offset < bytes.size() ? bytes[offset] : 0xFF;
    staleLeft_ = settings_.staleDataReads;
  }
  pendingStatus_ = acknowledged ? kDone : kDeviceError;
  status_ |= kBusy;
  busyLeft_ = settings_.busyReads;
  if (busyLeft_ <= 0) Complete();
}

void SmbusSpdModel::Complete() {
  busyLeft_ = 0;
  status_ = static_cast<uint8_t>((status_ & ~kBusy) | pendingStatus_);
}

}  // namespace sim
