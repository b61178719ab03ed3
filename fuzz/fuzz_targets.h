// The fuzz targets' bodies, shared by the libFuzzer programs and by the test suite, which replays
// the seed corpus and every recorded finding through them.
#ifndef MEMINIT_FUZZ_FUZZ_TARGETS_H_
#define MEMINIT_FUZZ_FUZZ_TARGETS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace fuzz {

// Each returns an empty string when the input ended as the code defines it, else what went
// wrong; a crash or a sanitizer report is a finding too.

// The SPD file loader on any bytes: an image of 48 to 256 bytes, or a one-line refusal (65).
std::string SpdFile(const uint8_t* data, size_t size);

// A whole cold boot: the board's four SPD images, the caller's parameter record, a few register
// presets and device settings, all taken from the input.
std::string ColdBoot(const uint8_t* data, size_t size);

// A resume boot from an arbitrary 16-byte CMOS image, parameter record and presets.
std::string ResumeBoot(const uint8_t* data, size_t size);

// A cold boot (first byte even) or a resume boot (odd) from the rest of the input as above, on
// the host build and on the firmware image on the emulated processor: both must end alike, with
// the same trace, records and CMOS.
std::string FirmwareBoot(const uint8_t* data, size_t size);

// `meminit inspect` on registers that no firmware would leave: the registers of a default boot
// with bytes of the input written over them (input: a byte of which spaces are given, then
// triples of space-and-offset high byte, offset low byte, value), decoded as text, JSON and the
// HTML page. Nothing may throw or read past a table.
std::string Inspect(const uint8_t* data, size_t size);

}  // namespace fuzz

#endif  // MEMINIT_FUZZ_FUZZ_TARGETS_H_
