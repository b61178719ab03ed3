#include "tools/decode/register_config.h"

#include <fmt/format.h>

#include "boot/config_image.h"
#include "controller/timing_layout.h"
#include "platform/registers.h"
#include "sim/harness.h"
#include "sim/regions.h"
#include "spd/spd.h"

namespace tools {

namespace {

constexpr uint32_t kBlockMb = 64;

// A controller register in the register notation, for the notes.
std::string McName(uint32_t offset) {
  return sim::RegisterName(sim::Space::kMem, MC(offset));
}

// The saved image as the module reads it back on a resume: its own restore, run on a board that
// holds nothing but these CMOS bytes.
DramConfig UnpackImage(const RegisterImage& regs) {
  sim::Board board;
  for (int i = 0; i < kSavedImageBytes; ++i) {
    board.Poke(sim::Space::kCmos, CmosImageIndexTable[i], 1, regs.Cmos(CmosImageIndexTable[i]));
  }
  DramConfig config{};
  MemoryInitParams params{};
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
  const uint32_t at = kChannelStride * static_cast<uint32_t>(ch);
  const uint32_t r250 = regs.Mc(0x250 + at, 2);
  const uint32_t r252 = regs.Mc(0x252 + at, 4);
  const uint32_t r256 = regs.Mc(0x256 + at, 2);
  const uint32_t r258 = regs.Mc(0x258 + at, 4);
  const uint32_t r29c = regs.Mc(0x29C + at, 4);
  const uint32_t r264 = regs.Mc(0x264 + at, 4);
  const int cl = static_cast<int>(kCasLatency29C.Get(r29c)) + 3;
  if (static_cast<int>(kCasLatency264.Get(r264)) != cl + 9) {
    rc.notes.push_back(fmt::format("channel {}: {} bits 21:16 hold {}, not CL {} + 9", ch,
                                   McName(0x264 + at), kCasLatency264.Get(r264), cl));
  }
  c.casLatency = RecordValueOfClocks(rc, "CL", cl, 3, 3);
  // Write-to-precharge (CL + tWR + 3) and write-to-read (CL + tWTR + 3) carry CL.
  c.twr =
      RecordValueOfClocks(rc, "tWR", static_cast<int>(kWriteToPrecharge.Get(r250)) - cl - 3, 0, 15);
  c.twtr =
      RecordValueOfClocks(rc, "tWTR", static_cast<int>(kWriteToRead.Get(r258)) - cl - 3, 0, 15);
  // Read-to-precharge is tRTP + 2, with tRTP raised to at least 2.
  c.trtp = RecordValueOfClocks(rc, "tRTP", static_cast<int>(kReadToPrecharge.Get(r250)) - 2, 0, 15);
  if (c.trtp < 2) {
    rc.notes.push_back(
        fmt::format("channel {}: read-to-precharge {} clocks, below the 2 the module "
                    "programs at least",
                    ch, c.trtp));
  }
  c.tras = RecordValueOfClocks(rc, "tRAS", static_cast<int>(kActiveToPrecharge.Get(r250)), 9, 15);
  c.trfc = RecordValueOfClocks(rc, "tRFC", static_cast<int>(kRefreshCycle.Get(r252)), 15, 63);
  c.trp = RecordValueOfClocks(rc, "tRP", static_cast<int>(kPrecharge.Get(r252)), 3, 7);
  c.trrd = RecordValueOfClocks(rc, "tRRD", static_cast<int>(kActiveToActive.Get(r252)), 0, 15);
  c.trcd = RecordValueOfClocks(rc, "tRCD", static_cast<int>(kActiveToRead256.Get(r256)), 3, 7);
  if (kActiveToRead258.Get(r258) != kActiveToRead256.Get(r256)) {
    rc.notes.push_back(fmt::format("channel {}: tRCD is {} in {} but {} in {}", ch,
                                   kActiveToRead256.Get(r256), McName(0x256 + at),
                                   kActiveToRead258.Get(r258), McName(0x258 + at)));
  }
}

// The ranks, their geometry and the channel sizes of the real rank map.
void DecodeRanks(const RegisterImage& regs, RegisterConfig& rc) {
  DramConfig& c = rc.config;
  uint32_t boundary[2] = {0, 0};
  for (int ch = 0; ch < kChannels; ++ch) {
    const uint32_t at = kChannelStride * static_cast<uint32_t>(ch);
    c.rankMask[ch] = static_cast<uint8_t>(kRanksPresent.Get(regs.Mc(0x262 + at, 1)));
    c.rankAttr[ch] = regs.Mc(0x208 + at, 4);
    boundary[ch] = regs.Mc(0x206 + at, 2) * kBlockMb;
    for (int q = 0; q < 4; ++q) {
      const int r = 4 * ch + q;
      if (!((c.rankMask[ch] >> q) & 1)) continue;
      c.rankPresent[r] = 1;
      const uint8_t code = static_cast<uint8_t>((c.rankAttr[ch] >> (8 * q)) & 0x7F);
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
      const uint8_t code = static_cast<uint8_t>((c.rankAttr[ch] >> (8 * (2 * s))) & 0x7F);
      const bool x16 = code < kGeometryCodes && RankGeometryTable[code].deviceWidth == 16;
      const int v = 1 + (c.rankPresent[first + 1] ? 1 : 0) + (x16 ? 2 : 0);
      c.population[ch] = static_cast<uint8_t>(c.population[ch] | (v << (2 * s)));
    }
  }
  // Stacked channels (no interleave, channel 1 above channel 0) hold the sum in channel 1's
  // top boundary.
  const bool stacked = c.rankMask[0] && c.rankMask[1] && regs.Mc(0x104, 2) == 0;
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
  auto check = [&](bool stage, const char* name, uint32_t a, uint32_t b) {
    if (stage && a != b) out.push_back(name);
  };
  check(rc.stages.rate, "memFreq", image.memFreq, c.memFreq);
  check(rc.stages.rate, "fsbFreq", image.fsbFreq, c.fsbFreq);
  check(rc.stages.timings, "casLatency", image.casLatency, c.casLatency);
  check(rc.stages.timings, "trcd", image.trcd, c.trcd);
  check(rc.stages.timings, "trp", image.trp, c.trp);
  check(rc.stages.timings, "tras", image.tras, c.tras);
  check(rc.stages.timings, "twr", image.twr, c.twr);
  check(rc.stages.timings, "trfc", image.trfc, c.trfc);
  check(rc.stages.timings, "trrd", image.trrd, c.trrd);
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
    // MC+0xC00: the rate select (bits 6:4) is written with bit 10; the bus-rate strap (bits 2:0)
    // is the board's.
    const uint32_t clock = regs.Mc(0xC00, 4);
    c.fsbFreq = static_cast<uint8_t>(kBusRateSelect.Get(clock));
    rc.busKnown = c.fsbFreq <= kBus800;
    if (!rc.busKnown) {
      rc.notes.push_back(
          fmt::format("bus-rate strap {} (MC+0xC00 bits 2:0) is not one the rate "
                      "tables hold (0 to 2)",
                      c.fsbFreq));
    }
    if (kRateSelected.Get(clock)) {
      rc.stages.rate = true;
      c.memFreq = static_cast<uint8_t>(kDataRateSelect.Get(clock));
      rc.rateKnown = c.memFreq >= kRate533 && c.memFreq <= kRate800;
      if (!rc.rateKnown) {
        rc.notes.push_back(
            fmt::format("data-rate select {} (MC+0xC00 bits 6:4) is not a rate the "
                        "tables hold (1 to 3: 533, 667, 800 MT/s)",
                        c.memFreq));
      }
    }
    for (int ch = 0; ch < kChannels; ++ch) {
      rc.channelTimed[ch] =
          kChannelTimed.Get(regs.Mc(0x250 + kChannelStride * static_cast<uint32_t>(ch), 2));
    }
    const int timed = rc.channelTimed[0] ? 0 : rc.channelTimed[1] ? 1 : -1;
    if (timed >= 0) {
      rc.stages.timings = true;
      DecodeTimings(regs, timed, rc);
      if (rc.channelTimed[0] && rc.channelTimed[1]) {
        for (uint32_t offset : {0x250u, 0x252u, 0x256u, 0x258u, 0x29Cu}) {
          const int width = offset == 0x250 || offset == 0x256 ? 2 : 4;
          if (regs.Mc(offset, width) != regs.Mc(offset + kChannelStride, width)) {
            rc.notes.push_back(
                fmt::format("the channels' timings differ: {} holds 0x{:x}, {} 0x{:x}; channel "
                            "0's are shown",
                            McName(offset), regs.Mc(offset, width), McName(offset + kChannelStride),
                            regs.Mc(offset + kChannelStride, width)));
          }
        }
      }
    }
    // Bit 1 of MC+0x111 marks the provisional rank map of the calibration steps; the real one
    // clears it.
    if (!kProvisionalRankMap.Get(regs.Mc(0x111, 1)) &&
        (kRanksPresent.Get(regs.Mc(0x262, 1)) || kRanksPresent.Get(regs.Mc(0x662, 1)))) {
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
