// What the controller's registers say the firmware chose: the data rate, bus rate, CAS latency
// and timings from the clock-select and timing registers, the ranks and channel sizes from the
// rank map, and the fields only the saved image keeps (from CMOS, when it matches the
// controller). Read from a register image, so a real board's dumps and a simulated boot go
// through the same code.
#ifndef MEMINIT_TOOLS_DECODE_REGISTER_CONFIG_H_
#define MEMINIT_TOOLS_DECODE_REGISTER_CONFIG_H_

#include <stdint.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/meminit.h"
#include "tools/decode/chosen_view.h"
#include "tools/formats/register_image.h"

namespace tools {

struct RegisterConfig {
  // The fields the registers hold, in the configuration record's units and biases; fields the
  // registers do not show stay 0 and their stage (below) false.
  DramConfig config{};
  ChosenStages stages;
  bool rateKnown = false;  // the data-rate select is one the tables hold (533, 667, 800 MT/s)
  bool busKnown = false;   // the bus-rate strap is one the tables hold
  // Per channel: the timing registers were programmed (bit 0 of MC+0x250, set by every write).
  std::array<bool, 2> channelTimed{};
  // The saved image in CMOS, when CMOS was given: its fields, and whether they are those the
  // controller was programmed with (then slowClockOk and fastRefresh, which only the image keeps,
  // are taken from it).
  bool imageGiven = false;
  std::array<uint8_t, 16> imageBytes{};
  DramConfig image{};
  bool imageMatches = false;
  // Unknown or inconsistent values, one line each, in register order.
  std::vector<std::string> notes;
};

RegisterConfig ConfigFromRegisters(const RegisterImage& regs);

// `chosen` of the `--json` documents, from the registers: the keys of ChosenJson, with null for a
// rate or a time the tables cannot give, and null slow_clock_ok and fast_refresh when no saved
// image matches the controller (only the image holds them).
nlohmann::ordered_json RegisterChosenJson(const RegisterConfig& rc);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_REGISTER_CONFIG_H_
