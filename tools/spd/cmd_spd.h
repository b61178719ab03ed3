#ifndef MEMINIT_TOOLS_SPD_CMD_SPD_H_
#define MEMINIT_TOOLS_SPD_CMD_SPD_H_

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "sim/setup.h"
#include "tools/decode/discovery_verdict.h"
#include "tools/formats/spd_file.h"

namespace tools {

// The --json documents are a stable contract: keys are only ever added.
//  - spd decode: an array, one object per file: file, bytes, memoryTypeCode, memoryType, ddr2,
//    note (null, or what the loader noted), and for DDR2 moduleTypeCode, moduleType, ranks,
//    deviceWidth, banks, rows, columns, rankMb, sizeMb, deviceMbit, casLatencies, casTimings
//    [{casLatency, tckNs, tacNs, maxRateMts, speedGrade, clocks [tCL, tRCD, tRP, tRAS],
//    tclTrcdTrpTras}],
//    tRcdNs, tRpNs, tRasNs, tRfcNs, tWrNs, tWtrNs, tRrdNs, tRtpNs, tCkMaxNs, refreshCode,
//    refreshInterval, selfRefresh, burstLengths, ecc, odt50Ohm, checksum {stored, computed,
//    valid} (null when the dump ends before byte 63), partNumber, speedGrade, moduleSpeed,
//    spdRevision, manufacturer {bank, continuationCodes, code}, manufacturingDate, serialNumber
//    (each null when the dump does not hold it). A file that failed: {file, error}.
//  - spd check: accepted, outcome, slots [{slot, smbusAddress (8-bit), file, read, memoryType,
//    moduleType}], lastProgress; when accepted dataRateMts, memFreq, busRateMts, fsbFreq,
//    clockNs, casLatency, timings {tRCD, tRP, tRAS, tRFC, tWR, tWTR, tRRD, tRTP: {clocks, ns}},
//    fastRefresh, slowClockOk, rankMask, rankAttr, population; when refused fatalCode (null when
//    the module stopped without one), slot, rank (null when no slot or rank is to blame),
//    spdByte, check, detail. Always: per slot checksum, warnings and alone (the module checked
//    alone in its slot); rate and cas ({text, limits}, null when the search did not run); boot
//    (the whole cold boot of an accepted set, else null); wouldBoot ([{without, boot}] for a
//    refused set, else null).

// Adds `meminit spd decode` and `meminit spd check`; the callback sets the exit-status action.
void AddSpdCommands(CLI::App& app, std::function<int()>& action);

// What a command prints: standard output, standard error and the exit status.
struct SpdAnswer {
  std::string out;
  std::string err;
  int status = 0;
};

// `spd check` of modules already loaded: `files` names each slot's module from slot 0 on (any
// entry for an empty slot), `presets` are the --set registers. The same text or --json document
// and status as the command.
SpdAnswer CheckModules(const std::vector<std::string>& files, const SlotSpd& spd,
                       const std::vector<sim::PresetRegister>& presets, bool json);
// `spd decode` of dumps named `names` in messages; `load(i)` gives dump i or throws the loader's
// ToolError. The same output, messages and status as the command.
SpdAnswer DecodeDumps(const std::vector<std::string>& names,
                      const std::function<SpdDump(size_t)>& load, bool json);

}  // namespace tools

#endif  // MEMINIT_TOOLS_SPD_CMD_SPD_H_
