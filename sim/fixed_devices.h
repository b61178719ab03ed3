// The devices every board has, whatever sits in its slots: the progress ports, the reset
// control port, the upper CMOS bank, the host bridge's and device 31's fixed registers and the
// platform status byte.
#ifndef MEMINIT_SIM_FIXED_DEVICES_H_
#define MEMINIT_SIM_FIXED_DEVICES_H_

#include <stdint.h>

#include "sim/board.h"
#include "sim/register_model.h"

namespace sim {

// The devices every board has, whatever sits in its slots.
struct FixedDevices {
  // Ports 0x80/0x81: every byte written to 0x80 is a progress code; the fatal stop writes both
  // ports at once.
  class PostPorts final : public RegisterModel<PostPorts> {
   public:
    PostPorts();
    void Progress(Board& board, const Register&, uint32_t, uint32_t now, uint32_t written) {
      if (written == 0x00FF) board.postCodes.push_back(static_cast<uint8_t>(now));
    }
  };

  // Port 0xCF9: a write of 0x06 (warm) or 0x0E (full) resets the platform.
  class ResetControl final : public RegisterModel<ResetControl> {
   public:
    ResetControl();
    void Written(Board& board, const Register&, uint32_t, uint32_t now, uint32_t) {
      if (now == 0x06 || now == 0x0E) board.ResetHappened(static_cast<uint8_t>(now));
    }
  };

  // The upper CMOS bank behind ports 0x72 (index) and 0x73 (data).
  class CmosPorts final : public RegisterModel<CmosPorts> {
   public:
    CmosPorts();
    uint32_t ReadData(Board& board, const Register&, uint32_t) {
      return board.Peek(Space::kCmos, board.Peek(Space::kIo, kPortCmosIndex, 1), 1);
    }
    void WriteData(Board& board, const Register&, uint32_t, uint32_t now, uint32_t) {
      board.Poke(Space::kCmos, board.Peek(Space::kIo, kPortCmosIndex, 1), 1, now);
    }
  };

  // The host bridge's revision.
  class HostBridge final : public RegisterModel<HostBridge> {
   public:
    HostBridge();
  };

  // Device 31 function 0: its revision, and in D31F0+0xA2 the in-progress mark (storage) and a
  // reset status bit that a write of 1 clears. The byte survives resets.
  class D31F0Function final : public RegisterModel<D31F0Function> {
   public:
    D31F0Function();
  };

  // The platform status byte: ready.
  class StatusByte final : public RegisterModel<StatusByte> {
   public:
    StatusByte();
  };
};

}  // namespace sim

#endif  // MEMINIT_SIM_FIXED_DEVICES_H_
