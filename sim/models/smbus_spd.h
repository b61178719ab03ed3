// The board's SMBus host block (ports 0x500 to 0x505) and the SPD EEPROMs of the four DIMM slots
// (SMBus addresses 0xA0, 0xA2, 0xA4, 0xA6 in 8-bit form, 0x50 to 0x53 in 7-bit form).
//
// Bus side, as the host block behaves:
//  - 0x500 status: bit 0 busy, bit 1 done, bit 2 device error (bits 1 to 4 are write-1-to-clear,
//    so the module's 0x1E clears them). A transfer started while an earlier transfer's done or
//    error bit is still set leaves that bit standing, so a poll sees it at once.
//  - 0x502 control: a write with bit 6 (start) set runs the transfer named by 0x503 (EEPROM
//    offset) and 0x504 (address, bit 0 = read). For `busyReads` status reads afterwards the
//    status shows busy; then it shows done, or the device error bit when no EEPROM acknowledged
//    (an empty slot, an address without a slot, a write transfer, or an injected failure).
//  - 0x505 data: the byte of the last good transfer. Its first `staleDataReads` reads after each
//    transfer return 0, as the data port of a revision-0 device 31 can before the byte lands.
// Other ports of the block are plain storage.
//
// Test side: the settings below, taken at installation, and the model's setters.
#ifndef MEMINIT_SIM_MODELS_SMBUS_SPD_H_
#define MEMINIT_SIM_MODELS_SMBUS_SPD_H_

#include <stdint.h>

#include <array>
#include <optional>
#include <vector>

#include "core/meminit.h"
#include "platform/registers.h"
#include "sim/board.h"
#include "sim/register_model.h"

namespace sim {

// Settings of the SMBus host and SPD EEPROMs (BoardSetup::smbus).
struct SmbusSettings {
  // Per slot: the EEPROM offset whose transfer fails with a device error (as an EEPROM that
  // stops acknowledging); -1 = never.
  std::array<int, kSlots> failAtByte = {-1, -1, -1, -1};
  // Status reads that still show busy after each transfer starts, before done or error shows.
  int busyReads = 1;
  // Reads of the data port that return 0 after each transfer before the byte appears.
  int staleDataReads = 0;
};

class SmbusSpdModel final : public RegisterModel<SmbusSpdModel> {
 public:
  // `spd[slot]` is the EEPROM content of a slot (bytes past its end read 0xFF); no value = no
  // EEPROM.
  SmbusSpdModel(const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd,
                const SmbusSettings& settings);
  void OnReset(Board& board, bool warm) override;

  // ---- Test side ----
  // From now on the transfer of EEPROM offset `offset` of `slot` fails with a device error;
  // -1: none fails.
  void FailAtByte(int slot, int offset) { settings_.failAtByte[slot] = offset; }
  // Status reads that see busy after each later start.
  void SetBusyReads(int reads) { settings_.busyReads = reads; }
  // Transfers started since installation or the last reset.
  int transfers() const { return transfers_; }
  // Another EEPROM in `slot` (its bytes; null: none), as a model built with it would have.
  void SetSpd(int slot, const std::vector<uint8_t>* bytes);

 private:
  friend struct SmbusRegisters;
  uint32_t ReadStatus(Board& board, const Register& reg, uint32_t stored);
  void ControlWritten(Board& board, const Register& reg, uint32_t old, uint32_t now,
                      uint32_t written);
  uint32_t ReadData(Board& board, const Register& reg, uint32_t stored);
  void StartTransfer(Board& board);
  void Busy(Board& board, uint8_t status);
  void FailTransfer(Board& board, int slot, int offset);
  void Complete(Board& board);

  // An EEPROM as a transfer reads it: all 256 offsets a command byte names, those past the end of
  // its content 0xFF.
  struct Eeprom {
    bool present = false;
    std::array<uint8_t, 256> bytes{};
  };
  std::array<Eeprom, kSlots> eeproms_{};
  SmbusSettings settings_;
  int busyLeft_ = 0;
  uint8_t pendingStatus_ = 0;
  int staleLeft_ = 0;
  int transfers_ = 0;
};

}  // namespace sim

#endif  // MEMINIT_SIM_MODELS_SMBUS_SPD_H_
