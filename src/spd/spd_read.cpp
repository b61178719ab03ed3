// SPD reading over SMBus: the first 48 bytes of each slot's SPD EEPROM, one byte-read transfer of
// the SMBus host block (ports 0x500 to 0x505) per byte.
#include "platform/platform.h"
#include "spd/spd.h"

namespace {

constexpr uint8_t kStatusClear = 0x1E;           // clears status bits 1 to 4
constexpr uint8_t kStatusEnded = 0x1E;           // done or failed
constexpr uint8_t kStatusFailed = 0x1C;          // device error, bus error, failed
constexpr uint8_t kControlStartByteRead = 0x48;  // start, byte-data protocol
constexpr uint8_t kAddressRead = 0x01;
constexpr uint8_t kOffsetMask = 0x7F;

constexpr uint8_t kSmbusHostEnable = 0x08;  // bit 3 of the SMBus host configuration
constexpr uint8_t kMaskSecondSlots = reg::kSlotsFitted.Field("slots 1 and 3 absent").Mask();
constexpr uint8_t kMaskChannel1 = reg::kSlotsFitted.Field("slots 2 and 3 absent").Mask();

// A revision-0 device 31 may hand back a stale 0 from the data port right after a transfer; the
// byte is read again until it shows a non-zero value, at most this many times.
constexpr int kRevision0Rereads = 7;

// 8-bit SMBus address of each slot's SPD EEPROM.
constexpr uint8_t SpdAddressTable[kSlots] = {
    0xA0,  // slot 0
    0xA2,  // slot 1
    0xA4,  // slot 2
    0xA6,  // slot 3
};

}  // namespace

uint8_t ReadSpdImages(SpdImageBlock* spdBlock) {
  for (uint8_t slot = 0; slot < kSlots; ++slot) {
    SpdImage* image = &spdBlock->slot[slot];
    const uint8_t fitted = Read8(reg::kSlotsFitted);  // read afresh for every slot
    const bool secondSlot = (slot & 1) != 0;
    const bool channel1 = slot >= 2;
    if (((fitted & kMaskSecondSlots) && secondSlot) || ((fitted & kMaskChannel1) && channel1)) {
      image->present = 0;
      continue;
    }
    Modify8(reg::kSmbusHostConfiguration, 0, kSmbusHostEnable);
    image->present = ReadSpdBytes(slot, 0, kSpdBytesRead, image->spd) == 1 ? 1 : 0;
  }
  return 1;
}

int8_t ReadSpdBytes(uint8_t slot, uint8_t offset, uint8_t count, uint8_t* buffer) {
  // Slots are 0 to 3; the mask keeps the address lookup inside its table.
  const uint8_t address = static_cast<uint8_t>(SpdAddressTable[slot & 3u] | kAddressRead);
  for (uint8_t i = 0; i < count; ++i) {
    PortOut8(kPortSmbStatus, kStatusClear);
    PortOut8(kPortSmbCommand, static_cast<uint8_t>((offset + i) & kOffsetMask));
    PortOut8(kPortSmbAddress, address);
    PortOut8(kPortSmbControl, kControlStartByteRead);
    uint8_t status;
    do {
      status = PortIn8(kPortSmbStatus);
    } while ((status & kStatusEnded) == 0);
    if (status & kStatusFailed) return -1;  // no retry; the remaining bytes are not read
    buffer[i] = PortIn8(kPortSmbData);
    if (Read8(reg::kDevice31Revision) == 0) {
      for (int reread = 0; reread < kRevision0Rereads; ++reread) {
        buffer[i] = PortIn8(kPortSmbData);
        if (buffer[i] != 0) break;
      }
    }
  }
  return 1;
}
