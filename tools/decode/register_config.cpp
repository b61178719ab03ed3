#include "tools/decode/register_config.h"

#include <fmt/format.h>

#include "boot/config_image.h"
#include "platform/registers.h"
#include "sim/harness.h"
#include "spd/spd.h"
#include "tools/decode/address_map_view.h"
#include "tools/decode/catalogue_lookup.h"

namespace tools {

namespace {

// Unit of the channel boundary registers in MiB: a boundary of 16 means 1024 MiB.
constexpr uint32_t kBlockMb = 64;

constexpr RegSpace kMcSpace = RegSpace::kMc;
constexpr NamedField kBusRate = Named(kMcSpace, "bus rate");
constexpr NamedField kDataRate = Named(kMcSpace, "data rate");
constexpr NamedField kRateSelectedField = Named(kMcSpace, "rate selected");
constexpr NamedField kTimed = Named(kMcSpace, "timed");
constexpr NamedField kProvisionalMap = Named(kMcSpace, "provisional rank map");
using map_fields::kInterleavedSize;
using map_fields::kRankGeometry;
using map_fields::kRanksPresent;
// The top of a channel's last rank: the channel's size.
constexpr NamedField kChannelTop = map_fields::kRankBoundary[3];
// The timings, in the registers the DRAM timing step packs them into.
constexpr NamedField kTrtp = Named(kMcSpace, "precharge timings", "tRTP");
constexpr NamedField kTwrPlusCl = Named(kMcSpace, "precharge timings", "tWR");
constexpr NamedField kTras = Named(kMcSpace, "precharge timings", "tRAS");
constexpr NamedField kTrfc = Named(kMcSpace, "refresh and activate timings", "tRFC");
constexpr NamedField kTrp = Named(kMcSpace, "refresh and activate timings", "tRP");
constexpr NamedField kTrrd = Named(kMcSpace, "refresh and activate timings", "tRRD");
constexpr NamedField kTrcd256 = Named(kMcSpace, "activate-to-read timing", "tRCD");
constexpr NamedField kTwtrPlusCl = Named(kMcSpace, "read and write timings", "tWTR");
constexpr NamedField kTrcd258 = Named(kMcSpace, "read and write timings", "tRCD");
constexpr NamedField kClLess3 = Named(kMcSpace, "CL - 3");
constexpr NamedField kClPlus9 = Named(kMcSpace, "CL + 9");
// The timing registers both channels of a board with two hold alike.
constexpr const CatalogueRegister* kTimingRegisters[] = {kTrtp.reg, kTrfc.reg, kTrcd256.reg,
                                                         kTrcd258.reg, kClLess3.reg};

// A controller register copy in the register notation, for the notes.
std::string McName(const CatalogueRegister& reg, int channel) {
  return InstanceNotation({&reg, channel});
}

// The saved image as the module reads it back on a resume: its own restore, run on a board that
// holds nothing but these CMOS bytes.
DramConfig UnpackImage(const RegisterImage& regs) {
  sim::Board board;
  for (int i = 0; i < kSavedImageBytes; ++i) {
    // The loop counts positions in the saved image, and the table maps each position to the CMOS
    // index that holds it.
    board.Poke(sim::Space::kCmos, CmosImageIndexTable[i], 1, regs.Cmos(CmosImageIndexTable[i]));
  }
  DramConfig config{};
  MemoryInitParams params{};
  // The restore fills a parameter record as well; it is needed for the call and then dropped, as
  // only the configuration is wanted.
  sim::RunOnBoard(board, [&] { RestoreConfigImage(&config, &params); });
  return config;
}

// A timing field decoded from a register field holding `raw` = clocks + `offset`; a value below
// the bias the configuration record stores it with cannot come from the module.
uint8_t RecordValueOfClocks(RegisterConfig& rc, const char* name, int clocks, int bias, int max) {
  if (clocks < bias || clocks - bias > max) {
    rc.notes.push_back(
        fmt::format("{} decodes to {} clocks, which the module cannot program "
                    "(its field holds {} to {})",
                    name, clocks, bias, bias + max));
    return 0;
  }
  return static_cast<uint8_t>(clocks - bias);
}

void DecodeTimings(const RegisterImage& regs, int ch, RegisterConfig& rc) {
  DramConfig& c = rc.config;
  auto read = [&](NamedField f) { return static_cast<int>(Read(regs, f, ch)); };
  const int cl = read(kClLess3) + 3;
  if (read(kClPlus9) != cl + 9) {
    rc.notes.push_back(fmt::format("channel {}: {} hold {}, not CL {} + 9", ch,
                                   FieldNotation(kClPlus9, ch), read(kClPlus9), cl));
  }
  c.casLatency = RecordValueOfClocks(rc, "CL", cl, 3, 3);
  // Write-to-precharge (CL + tWR + 3) and write-to-read (CL + tWTR + 3) carry CL.
  c.twr = RecordValueOfClocks(rc, "tWR", read(kTwrPlusCl) - cl - 3, 0, 15);
  c.twtr = RecordValueOfClocks(rc, "tWTR", read(kTwtrPlusCl) - cl - 3, 0, 15);
  // Read-to-precharge is tRTP + 2, with tRTP raised to at least 2.
  c.trtp = RecordValueOfClocks(rc, "tRTP", read(kTrtp) - 2, 0, 15);
  if (c.trtp < 2) {
    rc.notes.push_back(
        fmt::format("channel {}: read-to-precharge {} clocks, below the 2 the module "
                    "programs at least",
                    ch, c.trtp));
  }
  c.tras = RecordValueOfClocks(rc, "tRAS", read(kTras), 9, 15);
  c.trfc = RecordValueOfClocks(rc, "tRFC", read(kTrfc), 15, 63);
  c.trp = RecordValueOfClocks(rc, "tRP", read(kTrp), 3, 7);
  c.trrd = RecordValueOfClocks(rc, "tRRD", read(kTrrd), 0, 15);
  c.trcd = RecordValueOfClocks(rc, "tRCD", read(kTrcd256), 3, 7);
  if (read(kTrcd258) != read(kTrcd256)) {
    rc.notes.push_back(fmt::format("channel {}: tRCD is {} in {} but {} in {}", ch, read(kTrcd256),
                                   McName(*kTrcd256.reg, ch), read(kTrcd258),
                                   McName(*kTrcd258.reg, ch)));
  }
}

// The ranks, their geometry and the channel sizes of the real rank map.
void DecodeRanks(const RegisterImage& regs, RegisterConfig& rc) {
  DramConfig& c = rc.config;
  uint32_t boundary[2] = {0, 0};
  for (int ch = 0; ch < kChannels; ++ch) {
    c.rankMask[ch] = static_cast<uint8_t>(Read(regs, kRanksPresent, ch));
    c.rankAttr[ch] = RegisterValue(regs, *kRankGeometry[0].reg, ch);
    boundary[ch] = Read(regs, kChannelTop, ch) * kBlockMb;
    for (int q = 0; q < 4; ++q) {
      const int r = 4 * ch + q;
      if (!((c.rankMask[ch] >> q) & 1)) continue;
      c.rankPresent[r] = 1;
      const uint32_t code = kRankGeometry[q].Bits().Get(c.rankAttr[ch]);
      if (code >= kGeometryCodes) {
        rc.notes.push_back(fmt::format("rank {}: geometry code {} is beyond the {} the table holds",
                                       r, code, kGeometryCodes));
        continue;
      }
      c.rankRows[r] = static_cast<uint8_t>(RankGeometryTable[code].rowsMinus12 + 12);
      c.rankCols[r] = static_cast<uint8_t>(RankGeometryTable[code].colsMinus9 + 9);
    }
    // Population code: per populated slot 1 + dual-rank + 2 x (x16 devices), the second slot's
    // value four times the first's.
    for (int s = 0; s < 2; ++s) {
      const int first = 4 * ch + 2 * s;
      if (!c.rankPresent[first]) continue;
      const uint32_t code = kRankGeometry[2 * s].Bits().Get(c.rankAttr[ch]);
      const bool x16 = code < kGeometryCodes && RankGeometryTable[code].deviceWidth == 16;
      const int v = 1 + (c.rankPresent[first + 1] ? 1 : 0) + (x16 ? 2 : 0);
      c.population[ch] = static_cast<uint8_t>(c.population[ch] | (v << (2 * s)));
    }
  }
  // Stacked channels (no interleave, channel 1 above channel 0) hold the sum in channel 1's
  // top boundary.
  const bool stacked = c.rankMask[0] && c.rankMask[1] && Read(regs, kInterleavedSize) == 0;
  c.noInterleave = stacked ? 1 : 0;
  c.channelMb[0] = static_cast<uint16_t>(boundary[0]);
  if (stacked && boundary[1] < boundary[0]) {
    rc.notes.push_back(
        fmt::format("stacked channels: channel 1 ends at {} MiB, below channel 0's "
                    "{} MiB",
                    boundary[1], boundary[0]));
  }
  c.channelMb[1] = static_cast<uint16_t>(
      stacked && boundary[1] >= boundary[0] ? boundary[1] - boundary[0] : boundary[1]);
}

// The fields both the image and the controller hold, by name, where they differ.
std::vector<std::string> ImageDifferences(const DramConfig& image, const RegisterConfig& rc) {
  const DramConfig& c = rc.config;
  std::vector<std::string> out;
  // A group the registers did not show is left out of the comparison, since its zeros would
  // otherwise count as differences.
  auto check = [&](bool stage, const char* name, uint32_t a, uint32_t b) {
    if (stage && a != b) out.push_back(name);
  };
  check(rc.stages.rate, "memFreq", image.memFreq, c.memFreq);
  check(rc.stages.rate, "fsbFreq", image.fsbFreq, c.fsbFreq);
  // CL is compared under the timings stage because here it is decoded from the timing registers,
  // not from the clock select.
  check(rc.stages.timings, "casLatency", image.casLatency, c.casLatency);
  check(rc.stages.timings, "trcd", image.trcd, c.trcd);
  check(rc.stages.timings, "trp", image.trp, c.trp);
  check(rc.stages.timings, "tras", image.tras, c.tras);
  check(rc.stages.timings, "twr", image.twr, c.twr);
  check(rc.stages.timings, "trfc", image.trfc, c.trfc);
  check(rc.stages.timings, "trrd", image.trrd, c.trrd);
  // The register was written from the raised tRTP, so the image's value is raised the same way
  // first: an image holding 1 agrees with a decoded 2.
  check(rc.stages.timings, "trtp", std::max<uint8_t>(image.trtp, 2), c.trtp);
  check(rc.stages.timings, "twtr", image.twtr, c.twtr);
  for (int ch = 0; ch < kChannels; ++ch) {
    check(rc.stages.ranks, ch ? "rankMask[1]" : "rankMask[0]", image.rankMask[ch], c.rankMask[ch]);
    check(rc.stages.ranks, ch ? "rankAttr[1]" : "rankAttr[0]", image.rankAttr[ch], c.rankAttr[ch]);
    check(rc.stages.ranks, ch ? "population[1]" : "population[0]", image.population[ch],
          c.population[ch]);
  }
  check(rc.stages.channels, "noInterleave", image.noInterleave, c.noInterleave);
  return out;
}

}  // namespace

RegisterConfig ConfigFromRegisters(const RegisterImage& regs) {
  RegisterConfig rc;
  DramConfig& c = rc.config;
  if (regs.hasMc) {
    // The clock select: the data-rate select is written with "rate selected"; the bus-rate
    // strap is the board's.
    c.fsbFreq = static_cast<uint8_t>(Read(regs, kBusRate));
    rc.busKnown = c.fsbFreq <= kBus800;
    if (!rc.busKnown) {
      rc.notes.push_back(
          fmt::format("bus-rate strap {} ({}) is not one the rate "
                      "tables hold (0 to 2)",
                      c.fsbFreq, FieldNotation(kBusRate)));
    }
    if (Read(regs, kRateSelectedField)) {
      rc.stages.rate = true;
      c.memFreq = static_cast<uint8_t>(Read(regs, kDataRate));
      rc.rateKnown = c.memFreq >= kRate533 && c.memFreq <= kRate800;
      if (!rc.rateKnown) {
        rc.notes.push_back(
            fmt::format("data-rate select {} ({}) is not a rate the "
                        "tables hold (1 to 3: 533, 667, 800 MT/s)",
                        c.memFreq, FieldNotation(kDataRate)));
      }
    }
    for (int ch = 0; ch < kChannels; ++ch) rc.channelTimed[ch] = Read(regs, kTimed, ch);
    const int timed = rc.channelTimed[0] ? 0 : rc.channelTimed[1] ? 1 : -1;
    if (timed >= 0) {
      rc.stages.timings = true;
      DecodeTimings(regs, timed, rc);
      if (rc.channelTimed[0] && rc.channelTimed[1]) {
        for (const CatalogueRegister* reg : kTimingRegisters) {
          const uint32_t zero = RegisterValue(regs, *reg, 0), one = RegisterValue(regs, *reg, 1);
          if (zero != one) {
            rc.notes.push_back(
                fmt::format("the channels' timings differ: {} holds 0x{:x}, {} 0x{:x}; channel "
                            "0's are shown",
                            McName(*reg, 0), zero, McName(*reg, 1), one));
          }
        }
      }
    }
    // The provisional rank map of the calibration steps is marked; the real one clears the mark.
    if (!Read(regs, kProvisionalMap) &&
        (Read(regs, kRanksPresent, 0) || Read(regs, kRanksPresent, 1))) {
      rc.stages.ranks = rc.stages.channels = true;
      DecodeRanks(regs, rc);
    }
  }
  if (regs.hasCmos) {
    rc.imageGiven = true;
    for (int i = 0; i < kSavedImageBytes; ++i) rc.imageBytes[i] = regs.Cmos(CmosImageIndexTable[i]);
    rc.image = UnpackImage(regs);
    const std::vector<std::string> differ = ImageDifferences(rc.image, rc);
    rc.imageMatches = rc.stages.rate && differ.empty();
    if (rc.imageMatches) {
      c.slowClockOk = rc.image.slowClockOk;
      c.fastRefresh = rc.image.fastRefresh;
      c.eccMode = rc.image.eccMode;
    } else if (rc.stages.rate) {
      std::string names;
      for (const std::string& n : differ) names += (names.empty() ? "" : ", ") + n;
      rc.notes.push_back("the saved image in CMOS does not match the controller (" + names +
                         "): it is not this boot's");
    }
  }
  return rc;
}

nlohmann::ordered_json RegisterChosenJson(const RegisterConfig& rc) {
  nlohmann::ordered_json j = ChosenJson(rc.config, rc.stages);
  if (j.is_null()) return j;
  if (!rc.rateKnown) {
    j["data_rate_mts"] = nullptr;
    j["clock_ns"] = nullptr;
    if (j["timings"].is_object()) {
      for (auto& [name, t] : j["timings"].items()) t["ns"] = nullptr;
    }
  }
  if (!rc.busKnown) j["bus_rate_mts"] = nullptr;
  if (!rc.imageMatches) {
    // Only the saved image holds them.
    j["slow_clock_ok"] = nullptr;
    j["fast_refresh"] = nullptr;
  }
  return j;
}

}  // namespace tools
