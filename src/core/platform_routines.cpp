#include "core/platform_routines.h"

#include "core/progress_codes.h"
#include "platform/platform.h"

void PostCode(uint8_t code) {
  PortOut8(kPortPost, code);
}

void FatalStop(uint8_t code) {
  // One 16-bit write: port 0x80 shows the reason, port 0x81 shows 0xEE.
  PortOut16(kPortPost, static_cast<uint16_t>(0xEE00 | code));
  for (;;) PlatformHalt();
}

void IoDelay() {
  (void)PortIn8(kPortSpeaker);
}

void FullReset() {
  // A non-zero revision of device 31 needs bit 20 of D31F0+0xAC for the reset to be complete.
  if (Read8(reg::kDevice31Revision) != 0) Modify32(reg::kResetControl, 0, Bit(20));
  PortOut8(kPortResetControl, 0x0E);
}

void NoMemoryHalt() {
  PostCode(kPostNoMemory);
  PortOut8(kPortTimerMode, 0xB6);  // channel 2, low byte then high byte, square wave
  PortOut8(kPortTimer2, 0x33);     // divisor 0x0533, low byte first
  PortOut8(kPortTimer2, 0x05);
  PortOut8(kPortSpeaker, static_cast<uint8_t>(PortIn8(kPortSpeaker) | 0x03));  // gate, speaker
  for (;;) PlatformHalt();
}
