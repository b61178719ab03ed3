// `meminit inspect`: what a board's registers say, decoded by the same code as a simulated boot's
// (address map, chosen configuration, calibration), with the state kept across resets, as the
// --json document and the text summary.
#ifndef MEMINIT_TOOLS_DECODE_INSPECT_VIEW_H_
#define MEMINIT_TOOLS_DECODE_INSPECT_VIEW_H_

#include <stdint.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/decode/address_map_view.h"
#include "tools/decode/register_config.h"
#include "tools/formats/register_image.h"

namespace tools {

// Where each space of the image came from (empty: not given), for the summary.
struct InspectSources {
  std::string hb, mc, d31f0, cmos;
};

// The state that links boots.
struct KeptView {
  bool warmStartReported = false;              // "warm start" of the bring-up state
  uint8_t channelMarks = 0;                    // "channels brought up" by an earlier run
  std::array<uint8_t, 2> keptReceiveEnable{};  // the channels' kept receive-enable delays
  bool warmResetRequested = false;             // "warm-start reset pending"
  bool inProgressKnown = false;                // device 31 function 0 was given
  bool inProgress = false;                     // device 31's "in progress" mark
};

struct InspectView {
  InspectSources sources;
  RegisterImage regs;
  RegisterConfig rc;
  bool mapKnown = false;  // the host bridge and the controller were both given
  AddressMapView map;
  KeptView kept;
  std::vector<std::string> notes;  // the configuration's, then the address map's
};

InspectView BuildInspectView(const RegisterImage& regs, const InspectSources& sources);
// The channels with programmed timing registers: those that hold calibration settings.
std::array<bool, 2> CalibratedChannels(const InspectView& view);
nlohmann::ordered_json InspectJson(const InspectView& view);
std::string InspectSummary(const InspectView& view);

}  // namespace tools

#endif  // MEMINIT_TOOLS_DECODE_INSPECT_VIEW_H_
