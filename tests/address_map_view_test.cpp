// The address-map view of `meminit run`: decoded from what the host bridge and the controller
// were left holding.
#include <gtest/gtest.h>

#include "boot/memory_init_sequence.h"
#include "controller/controller.h"
#include "tests/board_fixture.h"
#include "tests/configs.h"
#include "tools/decode/address_map_view.h"
#include "tools/decode/boot_report.h"

namespace {

using configs::PopulateChannel;
using test::ControllerBoard;

// Runs the layout steps of a boot, from the provisional map to the host-bridge map.
void ProgramLayout(ControllerBoard& b, DramConfig& c, const MemoryInitParams& p) {
  ASSERT_EQ(b.Run([&] {
               SetDefaultRankMap();
               ProgramRankBoundaries(&c);
               ProgramChannelInterleave(&c);
               ProgramAddressMap(&c, &p);
             }).outcome,
            sim::Outcome::kReturned);
}

TEST(AddressMapView, RemappedInterleavedLayoutInJsonAndSummary) {
  ControllerBoard b;
  DramConfig c{};
  PopulateChannel(c, 0, 2, 6);
  PopulateChannel(c, 1, 2, 6);
  MemoryInitParams p{};
  ProgramLayout(b, c, p);

  const nlohmann::ordered_json j = tools::AddressMapJson(tools::DecodeAddressMap(b.board));
  EXPECT_EQ(j["total_dram_mb"], 4096);
  EXPECT_EQ(j["top_of_low_memory_mb"], 3072);
  EXPECT_EQ(j["top_of_low_memory_address"], "0xc0000000");
  EXPECT_EQ(j["top_of_memory_with_remap_mb"], 5120);
  EXPECT_EQ(j["remap"]["active"], true);
  EXPECT_EQ(j["remap"]["base_mb"], 4096);
  EXPECT_EQ(j["remap"]["limit_mb"], 5056);
  EXPECT_EQ(j["remap"]["size_mb"], 1024);
  EXPECT_EQ(j["remap"]["first_address"], "0x100000000");
  EXPECT_EQ(j["remap"]["last_address"], "0x13fffffff");
  EXPECT_EQ(j["hidden_under_device_window_mb"], 0);
  EXPECT_EQ(j["upper_reserve"]["first_address"], "0xc0000000");
  EXPECT_EQ(j["upper_reserve"]["size_mb"], 0);
  EXPECT_EQ(j["lower_reserve"]["first_address"], "0xbff00000");
  EXPECT_EQ(j["lower_reserve"]["size_mb"], 1);
  EXPECT_EQ(j["interleaved_mb"], 4096);
  EXPECT_EQ(j["single_channel_mb"], 0);
  EXPECT_EQ(j["channel_mode"], "0x45");
  ASSERT_EQ(j["ranks"].size(), 8u);
  EXPECT_EQ(j["ranks"][1]["present"], true);
  EXPECT_EQ(j["ranks"][1]["size_mb"], 1024);
  EXPECT_EQ(j["ranks"][1]["boundary_mb"], 2048);
  EXPECT_EQ(j["ranks"][2]["present"], false);
  EXPECT_EQ(j["ranks"][2]["size_mb"], 0);
  EXPECT_EQ(j["ranks"][5]["channel"], 1);
  EXPECT_EQ(j["ranks"][5]["slot"], 2);

  // The boot report carries the view under its own key and in the summary; a boot that went on
  // past the address-map step (0x42 written) calls it final.
  sim::BootRecords records;
  records.config = c;
  const sim::RunResult run{};
  EXPECT_EQ(j["final"], nullptr);  // registers alone do not say
  nlohmann::ordered_json final = j;
  final["final"] = false;
  EXPECT_EQ(tools::BootJson(b.board, records, run)["address_map"], final);
  b.board.postCodes.push_back(0x42);
  final["final"] = true;
  EXPECT_EQ(tools::BootJson(b.board, records, run)["address_map"], final);
  const std::string summary = tools::BootSummary(b.board, records, run);
  EXPECT_NE(summary.find("address map: 4096 MiB of DRAM; low memory 0x00000000 to 0xbfffffff "
                         "(3072 MiB); 1024 MiB remapped to 0x100000000 to 0x13fffffff"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("reserved: 0 MiB at 0xc0000000 (upper), 1 MiB at 0xbff00000 (lower)"),
            std::string::npos)
      << summary;
}

// 64 MiB above the top of low memory are too few to remap: they stay hidden, and the view says so.
TEST(AddressMapView, UnremappedMemoryShowsAsHidden) {
  ControllerBoard b;
  DramConfig c{};
  PopulateChannel(c, 0, 2, 6);  // 2048 MiB
  PopulateChannel(c, 1, 1, 6);  // 1024 MiB on rank 4 ...
  c.rankPresent[5] = 1;         // ... and 128 MiB (geometry code 1) on rank 5
  c.rankMask[1] |= 0x2;
  c.rankAttr[1] |= 0x0100;
  MemoryInitParams p{};
  p.pciHoleMb = 960;
  ProgramLayout(b, c, p);
  const tools::AddressMapView v = tools::DecodeAddressMap(b.board);
  EXPECT_EQ(v.totalMb, 3200u);
  EXPECT_EQ(v.topOfLowMb, 3136u);
  EXPECT_FALSE(v.remapped);
  EXPECT_EQ(v.hiddenMb, 64u);
  EXPECT_EQ(v.singleChannelMb, 3200u - 2 * 1152u);
  EXPECT_NE(tools::AddressMapSummary(v).find("64 MiB hidden under the device window"),
            std::string::npos);
}

// Hidden memory is the DRAM below 4 GiB that the device window covers and the remap does not
// bring back; DRAM above 4 GiB is addressed where it is and hides nothing. Each row's map is
// worked out by hand: low = min(4096 - window, total); a remap (more than 64 MiB above low)
// moves min(total, 4096) - low (both cut to 64 MiB) to max(total, 4096).
TEST(AddressMapView, HiddenIsWhatTheWindowCoversAndTheRemapLeaves) {
  struct Case {
    uint32_t totalMb;
    uint32_t pciHoleMb;  // 0: the default window of 1024 MiB
    uint32_t lowMb;
    uint32_t remapBaseMb;  // 0: no remap
    uint32_t remapSizeMb;
    uint32_t hiddenMb;
  };
  // clang-format off
  const Case cases[] = {
      // total  window  low   remap base  size  hidden
      {1024,    0,      1024, 0,          0,    0},
      {2048,    0,      2048, 0,          0,    0},
      {3072,    0,      3072, 0,          0,    0},
      {4096,    0,      3072, 4096,       1024, 0},
      {6144,    0,      3072, 6144,       1024, 0},
      {8192,    0,      3072, 8192,       1024, 0},  // four dual-rank 2 GiB SO-DIMMs
      {12288,   0,      3072, 12288,      1024, 0},
      {1024,    2048,   1024, 0,          0,    0},
      {3072,    2048,   2048, 4096,       1024, 0},
      {4096,    2048,   2048, 4096,       2048, 0},
      {6144,    2048,   2048, 6144,       2048, 0},  // three such modules
      {12288,   2048,   2048, 12288,      2048, 0},
      {3200,    960,    3136, 0,          0,    64},  // 64 MiB above low: too little to remap
      {3328,    960,    3136, 4096,       192,  0},
      {8192,    960,    3136, 8192,       960,  0},
      {4096,    32,     4064, 0,          0,    32},  // remap off, the top 32 MiB stay hidden
      {4160,    32,     4032, 4160,       64,   0},
      {2048,    3072,   1024, 4096,       1024, 0},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.totalMb << " MiB, window " << k.pciHoleMb);
    ControllerBoard b;
    DramConfig c{};
    c.channelMb[0] = static_cast<uint16_t>(k.totalMb / 2);
    c.channelMb[1] = static_cast<uint16_t>(k.totalMb - k.totalMb / 2);
    MemoryInitParams p{};
    p.pciHoleMb = k.pciHoleMb;
    ASSERT_EQ(b.Run([&] { ProgramAddressMap(&c, &p); }).outcome, sim::Outcome::kReturned);
    const tools::AddressMapView v = tools::DecodeAddressMap(b.board);
    EXPECT_EQ(v.totalMb, k.totalMb);
    EXPECT_EQ(v.topOfLowMb, k.lowMb);
    EXPECT_EQ(v.remapped, k.remapBaseMb != 0);
    EXPECT_EQ(v.remapBaseMb, k.remapBaseMb);
    EXPECT_EQ(v.remapSizeMb, k.remapSizeMb);
    EXPECT_EQ(v.hiddenMb, k.hiddenMb);
    EXPECT_EQ(tools::AddressMapJson(v)["hidden_under_device_window_mb"], k.hiddenMb);
    EXPECT_EQ(tools::AddressMapSummary(v).find("hidden") != std::string::npos, k.hiddenMb != 0);
  }
}

}  // namespace

namespace {

// The controller steps through the initialisation sequence on a hand-filled configuration (as
// discovery would leave it): the view shows the final map, not the provisional one.
TEST(AddressMapView, AfterTheWholeSequence) {
  sim::BoardSetup setup;
  setup.clockSelect.busRateIndex = 0;
  test::ControllerBoard b(setup);
  DramConfig c = configs::TwoDimms512MbDdr667();
  MemoryInitParams p{};
  ASSERT_EQ(b.Run([&] { RunMemoryInit(&p, 0, &c); }).outcome, sim::Outcome::kReturned);
  EXPECT_EQ(c.singleDimmMode, 0);  // cleared again at 667 MT/s
  const tools::AddressMapView v = tools::DecodeAddressMap(b.board);
  EXPECT_EQ(v.totalMb, 1024u);
  EXPECT_EQ(v.topOfLowMb, 1024u);
  EXPECT_FALSE(v.remapped);
  EXPECT_EQ(v.interleavedMb, 1024u);
  EXPECT_EQ(v.lowerReserveAddress, 0x3FF00000u);
  EXPECT_EQ(v.ranks[0].boundaryMb, 512u);
  EXPECT_EQ(v.ranks[4].sizeMb, 512u);
  EXPECT_EQ(b.Mc(0x111, 1) & 0xFC, 0x6Cu);    // one rank per channel
  EXPECT_EQ(b.Mc(0xC00, 4) & 0x470, 0x420u);  // 667 selected
}

}  // namespace
