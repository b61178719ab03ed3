// The boot report of `meminit run --report`: one self-contained HTML page (inline CSS and SVG,
// a few lines of inline script that the page does not need) drawn from what the boot left in
// the board's registers and in its access trace.
//
// Numbers that tests read are carried in data-* attributes next to the text that shows them:
//   #summary            data-outcome, data-rate, data-cl, data-total-mb, data-fatal-code
//   #slots tr           data-slot, data-status, data-size-mb, data-ranks, data-width, data-speed
//   #timeline rect      data-code, data-accesses
//   #address-map text   data-region (low, lower-reserve, upper-reserve, window, high, remap),
//                       data-start-mb, data-mb; rank labels data-rank, data-mb; data-interleaved-mb
//   #receive-enable tr  data-channel, data-lane, data-fine, data-offset-ps, data-found-ps
//                       (and data-coarse, data-quarter, data-common-ps on the channel's table)
//   #phase-detection    data-samples, data-final-setting
//   #group-delays tr    data-channel, data-group, data-select, data-coarse, data-fine,
//                       data-in-window, data-after-ref
#ifndef MEMINIT_TOOLS_REPORT_BOOT_HTML_REPORT_H_
#define MEMINIT_TOOLS_REPORT_BOOT_HTML_REPORT_H_

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/meminit.h"

#include "sim/board.h"
#include "sim/harness.h"
#include "tools/decode/address_map_view.h"
#include "tools/decode/spd_decode.h"
#include "tools/formats/register_image.h"

namespace tools {

// The parts of the page drawn from registers alone, shared with the report of `meminit inspect`
// (the same drawings and data-* attributes from a register image):
// the address map to scale and the channels' ranks and interleave split;
std::string AddressMapFigure(const AddressMapView& view);
// the DRAM timings in clocks and ns beside each module's SPD minimum (`spd`: each slot's SPD
// bytes; `noModules` shown when there is none), a shortfall marked SHORT and named below;
std::string TimingTable(const DramConfig& config,
                        const std::array<std::optional<std::vector<uint8_t>>, kSlots>& spd,
                        const std::string& noModules);
// receive-enable per channel of `channels` and lane; the twelve group delays per channel.
std::string ReceiveEnableChannels(const RegisterImage& regs, const DramConfig& config,
                                  const std::array<bool, 2>& channels);
std::string GroupDelayTable(const RegisterImage& regs, const DramConfig& config,
                            const std::array<bool, 2>& channels);

// `files` names each slot's SPD dump, for the slots panel.
std::string BootHtmlReport(const sim::Board& board, const sim::BootRecords& records,
                           const sim::RunResult& run,
                           const std::array<std::string, kSlots>& files = {});

}  // namespace tools

#endif  // MEMINIT_TOOLS_REPORT_BOOT_HTML_REPORT_H_
