// What the decoders report from a boot's registers is what the catalogued fields hold: for boards
// booted from real SPD dumps and from built modules, every value `inspect --json` shows for a
// catalogued field equals BitField::Get on the register copy the board holds, read here from the
// register bytes at the catalogue's offset and width. A decoder that reads other bits (a
// neighbouring field, the other channel's copy, the lane registers counted the wrong way, the
// group delays of the wrong quad) fails with the field's name.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/registers.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "spd_test_support.h"
#include "tools/decode/inspect_view.h"
#include "tools/formats/register_image.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kSamsung = "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex";

struct BoardCase {
  const char* name;
  std::vector<std::pair<int, int>> modules;  // slot, speed grade of a built module; 0: kSamsung
  uint8_t bus = 0;
  uint16_t pciHoleMb = 0;
  bool resume = false;
};

std::vector<BoardCase> BoardCases() {
  return {
      {"the Samsung SO-DIMM in slot 0", {{0, 0}}},
      {"two Samsung SO-DIMMs, one per channel", {{0, 0}, {2, 0}}},
      {"four Samsung SO-DIMMs, a 768 MiB window: remap above 4 GiB",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}},
       0,
       768},
      {"the Samsung SO-DIMM and a DDR2-800 module in the other channel", {{0, 0}, {3, 800}}},
      {"resume of a Samsung pair", {{0, 0}, {2, 0}}, 0, 0, true},
      {"one channel, slot 1, DDR2-800 on an 800 bus", {{1, 800}}, 2},
      {"DDR2-533 on a 533 bus, two channels", {{0, 533}, {3, 533}}, 1},
  };
}

std::unique_ptr<sim::Board> BootOnce(const sim::BoardSetup& setup, const MemoryInitParams& params,
                                     const sim::KeptState* kept) {
  auto board = std::make_unique<sim::Board>();
  sim::InstallDevices(*board, setup);
  if (kept) board->LoadKept(*kept);
  sim::BootRecords records;
  records.params = params;
  const sim::RunResult run = sim::RunBoot(*board, records);
  EXPECT_EQ(run.outcome, sim::Outcome::kReturned) << run.detail;
  return board;
}

std::unique_ptr<sim::Board> BootOf(const BoardCase& c) {
  sim::BoardSetup setup;
  for (const auto& [slot, grade] : c.modules)
    setup.spd[slot] = grade == 0 ? test::ReadSpdDump(kSamsung) : test::ModuleOfGrade(grade);
  setup.clockSelect.busRateIndex = c.bus;
  MemoryInitParams params{};
  params.pciHoleMb = c.pciHoleMb;
  if (c.pciHoleMb != 0) params.lowerReserveMb = 1;
  std::unique_ptr<sim::Board> board = BootOnce(setup, params, nullptr);
  if (c.resume) {
    const sim::KeptState kept = board->SaveKeptAfter(0x0E);
    params.bootMode = kBootResume;
    board = BootOnce(setup, params, &kept);
  }
  return board;
}

// The catalogue read at run time, by the names a reader of the catalogue sees.
const CatalogueRegister& RegisterOf(const CatalogueField& f) {
  for (const CatalogueRegister& r : kRegisterCatalogue) {
    if (r.space == f.space && r.offset == f.offset) return r;
  }
  ADD_FAILURE() << f.name << ": a field of no register";
  return kRegisterCatalogue[0];
}

// The field `field` of `space`, in the register named `reg` when one is given.
const CatalogueField& FieldOf(RegSpace space, const std::string& field,
                              const std::string& reg = "") {
  const CatalogueField* found = nullptr;
  for (const CatalogueField& f : kFieldCatalogue) {
    if (f.space != space || field != f.name) continue;
    if (!reg.empty() && reg != RegisterOf(f).name) continue;
    EXPECT_EQ(found, nullptr) << field << " names two fields";
    found = &f;
  }
  if (found == nullptr) {
    ADD_FAILURE() << "the catalogue has no field " << field << " " << reg;
    return kFieldCatalogue[0];
  }
  return *found;
}

// Channel `channel`'s copy of the register holding `f`, from the bytes the board holds.
uint32_t RegisterBytes(const tools::RegisterImage& regs, const CatalogueField& f, int channel) {
  const CatalogueRegister& r = RegisterOf(f);
  EXPECT_TRUE(channel == 0 || r.perChannel) << r.name;
  const uint32_t offset = r.offset + kChannelStride * static_cast<uint32_t>(channel);
  switch (r.space) {
    case RegSpace::kMc:
      return regs.Mc(offset, r.width);
    case RegSpace::kHb:
      return regs.Hb(offset, r.width);
    case RegSpace::kD31F0:
      return regs.D31f0(offset, r.width);
    default:
      ADD_FAILURE() << r.name << ": not in a dump";
      return 0;
  }
}

// One value the decoders show, beside what the field holds.
struct Shown {
  std::string what;
  Json got;
  Json want;
};

class Expectations {
 public:
  Expectations(const tools::RegisterImage& regs, const Json& inspect)
      : regs_(regs), inspect_(inspect) {}

  // The field's value in channel `channel`'s copy; a field counted in 64 MiB blocks in MiB.
  uint32_t Field(RegSpace space, const std::string& field, int channel = 0,
                 const std::string& reg = "") const {
    const CatalogueField& f = FieldOf(space, field, reg);
    const uint32_t value = f.bits.Get(RegisterBytes(regs_, f, channel));
    return std::string(f.unit) == "64 MiB blocks" ? 64 * value : value;
  }
  // The whole register copy holding the field.
  uint32_t Register(RegSpace space, const std::string& field, int channel = 0) const {
    return RegisterBytes(regs_, FieldOf(space, field), channel);
  }
  void Expect(const std::string& pointer, Json want) {
    const Json::json_pointer at(pointer);
    shown_.push_back({pointer, inspect_.contains(at) ? inspect_[at] : Json("(missing)"), want});
  }
  const Json& At(const std::string& pointer) const { return inspect_[Json::json_pointer(pointer)]; }
  const std::vector<Shown>& shown() const { return shown_; }

 private:
  const tools::RegisterImage& regs_;
  const Json& inspect_;
  std::vector<Shown> shown_;
};

std::string Hex(uint32_t value, int digits) {
  return fmt::format("0x{:0{}x}", value, digits);
}

// Every catalogued field the decoders show, where inspect shows it.
std::vector<Shown> ShownFields(const tools::RegisterImage& regs, const Json& inspect) {
  constexpr RegSpace HB = RegSpace::kHb, MC = RegSpace::kMc, D0 = RegSpace::kD31F0;
  Expectations e(regs, inspect);
  // The host bridge's map and the channels' sizes.
  e.Expect("/address_map/total_dram_mb", e.Field(HB, "DRAM total"));
  e.Expect("/address_map/top_of_low_memory_mb", e.Field(HB, "top of low memory"));
  e.Expect("/address_map/top_of_memory_with_remap_mb", e.Field(HB, "reachable top"));
  if (e.At("/address_map/remap/active") == true) {
    e.Expect("/address_map/remap/base_mb", e.Field(HB, "remap base"));
    e.Expect("/address_map/remap/limit_mb", e.Field(HB, "remap limit"));
  }
  // The reserves' first addresses are their whole registers; the fields count their MiB.
  for (const char* reserve : {"upper", "lower"}) {
    const std::string base = fmt::format("{} reserve base", reserve);
    const uint32_t address = e.Register(HB, base);
    e.Expect(fmt::format("/address_map/{}_reserve/first_address", reserve), Hex(address, 8));
    EXPECT_EQ(address >> 20, e.Field(HB, base)) << base << ": bits below its MiB";
  }
  e.Expect("/address_map/interleaved_mb", e.Field(MC, "interleaved size"));
  e.Expect("/address_map/single_channel_mb", e.Field(MC, "single-channel size"));
  e.Expect("/address_map/interleaved_per_channel_mb", e.Field(MC, "half-interleaved size"));
  e.Expect("/address_map/channel_mode", Hex(e.Field(MC, "channel mode"), 2));
  for (int ch = 0; ch < 2; ++ch) {
    const uint32_t present = e.Field(MC, "ranks present", ch);
    for (int q = 0; q < 4; ++q) {
      const std::string rank = fmt::format("/address_map/ranks/{}/", 4 * ch + q);
      e.Expect(rank + "present", ((present >> q) & 1) != 0);
      e.Expect(rank + "geometry_code", e.Field(MC, fmt::format("rank {} geometry", q), ch));
      e.Expect(rank + "boundary_mb", e.Field(MC, fmt::format("rank {} boundary", q), ch));
    }
  }
  // The configuration the timing registers hold, from the first channel with timings.
  const int timed = e.Field(MC, "timed", 0) ? 0 : 1;
  const uint32_t cl = e.Field(MC, "CL - 3", timed) + 3;
  e.Expect("/chosen/mem_freq", e.Field(MC, "data rate"));
  e.Expect("/chosen/fsb_freq", e.Field(MC, "bus rate"));
  e.Expect("/chosen/cas_latency", cl);
  e.Expect("/chosen/timings/trcd/clocks", e.Field(MC, "tRCD", timed, "activate-to-read timing"));
  e.Expect("/chosen/timings/tras/clocks", e.Field(MC, "tRAS", timed));
  e.Expect("/chosen/timings/trp/clocks", e.Field(MC, "tRP", timed));
  e.Expect("/chosen/timings/trfc/clocks", e.Field(MC, "tRFC", timed));
  e.Expect("/chosen/timings/trrd/clocks", e.Field(MC, "tRRD", timed));
  e.Expect("/chosen/timings/trtp/clocks", e.Field(MC, "tRTP", timed) - 2);
  e.Expect("/chosen/timings/twr/clocks", e.Field(MC, "tWR", timed) - cl - 3);
  e.Expect("/chosen/timings/twtr/clocks", e.Field(MC, "tWTR", timed) - cl - 3);
  for (int ch = 0; ch < 2; ++ch) {
    e.Expect(fmt::format("/chosen/rank_mask/{}", ch), e.Field(MC, "ranks present", ch));
  }
  // The calibration of each channel it shows.
  const Json& receive = e.At("/calibration/receive_enable");
  for (size_t i = 0; i < receive.size(); ++i) {
    const int ch = receive[i]["channel"].get<int>();
    const std::string at = fmt::format("/calibration/receive_enable/{}/", i);
    e.Expect(at + "coarse", e.Field(MC, "receive enable", ch, "receive-enable delay"));
    e.Expect(at + "quarter", e.Field(MC, "receive enable quarter", ch));
    for (int k = 0; k < 8; ++k) {
      // Lane k's register sits 0x10 x k below lane 0's at MC+0x5C4, the block the clock-crossing
      // setup calls lane 7.
      const uint32_t field =
          e.Field(MC, "lane fine select", ch, fmt::format("lane {} drive", 7 - k));
      e.Expect(fmt::format("{}lanes/{}/field", at, k), field);
      e.Expect(fmt::format("{}lanes/{}/fine", at, k),
               e.Field(MC, fmt::format("fine {}", field), ch));
    }
    const std::string groups = fmt::format("/calibration/group_delays/{}/", i);
    e.Expect(groups + "channel", ch);
    for (int g = 0; g < 12; ++g) {
      const std::string group = fmt::format("{}groups/{}/", groups, g);
      // Groups 4 to 11 keep their delays in the other channel's copies.
      const int delays = g < 4 ? ch : 1 - ch;
      e.Expect(group + "select", e.Field(MC, fmt::format("group {} select", g), ch));
      e.Expect(group + "coarse", e.Field(MC, fmt::format("group {} coarse", g), delays));
      e.Expect(group + "fine", e.Field(MC, fmt::format("group {} fine", g), delays));
      e.Expect(group + "in_window", e.Field(MC, fmt::format("group {} in window", g), ch) != 0);
      e.Expect(group + "after_ref", e.Field(MC, fmt::format("group {} after refresh", g), ch) != 0);
    }
  }
  // What survives a reset.
  e.Expect("/kept/warm_start_reported", e.Field(MC, "warm start") != 0);
  e.Expect("/kept/channel_marks", e.Field(MC, "channels brought up"));
  for (int ch = 0; ch < 2; ++ch) {
    e.Expect(fmt::format("/kept/kept_receive_enable/{}", ch),
             e.Field(MC, "receive enable", 0, fmt::format("channel {} kept receive enable", ch)));
  }
  e.Expect("/kept/warm_reset_requested", e.Field(MC, "warm-start reset pending") != 0);
  e.Expect("/kept/in_progress", e.Field(D0, "in progress") != 0);
  return e.shown();
}

TEST(DecodedFields, EveryFieldInspectShowsIsTheCatalogueFieldOfTheDumpedRegister) {
  for (const BoardCase& c : BoardCases()) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<sim::Board> board = BootOf(c);
    const tools::RegisterImage regs = tools::RegisterImageOf(*board);
    const Json inspect =
        tools::InspectJson(tools::BuildInspectView(regs, {"hb", "mc", "d31f0", "cmos"}));
    const std::vector<Shown> shown = ShownFields(regs, inspect);
    // Both channels' calibration on a two-channel board, one on the others.
    const size_t channels = inspect["calibration"]["receive_enable"].size();
    ASSERT_GE(channels, 1u);
    const bool remap = inspect["address_map"]["remap"]["active"] == true;
    EXPECT_EQ(shown.size(), 52u + 79u * channels + (remap ? 2u : 0u));
    size_t nonZero = 0;
    for (const Shown& s : shown) {
      EXPECT_EQ(s.got, s.want) << s.what;
      nonZero += s.want != 0 && s.want != false && s.want != "0x00000000" && s.want != "0x00";
    }
    // Enough of the fields hold something that a decoder reading the wrong bits shows.
    EXPECT_GT(nonZero, shown.size() / 3);
  }
}

}  // namespace
