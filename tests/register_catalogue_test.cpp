// The register catalogue: its fields fit their registers, it holds every register a boot reaches,
// and the bits a board's wiring changes are the ones it calls measured.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/registers.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "spd_test_support.h"
#include "tools/decode/catalogue_lookup.h"
#include "tools/formats/register_image.h"

namespace {

// Collects each register's space and offset in a set, so a failed insert exposes a duplicate
// entry. Each field is then matched to its register and compared with the other fields of that
// register.
TEST(RegisterCatalogue, FieldsLieInsideTheirRegisterAndNestOrStayApart) {
  std::set<std::pair<RegSpace, uint16_t>> seen;
  for (const CatalogueRegister& r : kRegisterCatalogue) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(seen.insert({r.space, r.offset}).second) << "catalogued twice";
    EXPECT_TRUE(r.width == 1 || r.width == 2 || r.width == 4);
    EXPECT_EQ(r.reset & ~sim::detail::WidthMask(r.width), 0u) << "reset beyond the register";
    EXPECT_EQ(r.kept & ~sim::detail::WidthMask(r.width), 0u) << "kept bits beyond the register";
    // The end of the channel 1 copy may equal kMcSize, because its last byte is one below that
    // end.
    if (r.perChannel) {
      EXPECT_LT(r.offset + kChannelStride + r.width, kMcSize + 1) << "channel 1 copy outside";
    }
  }
  for (const CatalogueField& f : kFieldCatalogue) {
    SCOPED_TRACE(f.name);
    const CatalogueRegister* reg = nullptr;
    for (const CatalogueRegister& r : kRegisterCatalogue) {
      if (r.space == f.space && r.offset == f.offset) reg = &r;
    }
    // This has to be an assertion that ends the test, since reg is dereferenced just below.
    ASSERT_NE(reg, nullptr) << fmt::format("offset 0x{:x}: a field of no catalogued register",
                                           f.offset);
    // bits.hi is inclusive, so the highest bit allowed in a 2-byte register is 15.
    EXPECT_LT(f.bits.hi, 8u * reg->width) << "beyond " << reg->name;
    for (const CatalogueField* other : tools::FieldsOf(*reg)) {
      if (other == &f) continue;
      // Both ends are inclusive. Bits 3:0 and 7:4 are apart, 5:4 nests in 7:0, while 5:2 and 7:4
      // share bits 5:4 without either holding the other, which fails. Equal ranges count as
      // nested.
      const bool apart = other->bits.hi < f.bits.lo || other->bits.lo > f.bits.hi;
      const bool nested = (other->bits.lo <= f.bits.lo && other->bits.hi >= f.bits.hi) ||
                          (f.bits.lo <= other->bits.lo && f.bits.hi >= other->bits.hi);
      EXPECT_TRUE(apart || nested) << "crosses " << other->name;
      // A bit covered by both an outer and an inner field must get the same kind from either one.
      if (nested) {
        EXPECT_EQ(other->kind, f.kind) << "nests in " << other->name << " of another kind";
      }
    }
  }
}

// The boards the boots below run on: one and two channels, each rate and bus, different modules
// per channel, a map above 4 GiB, and a resume on what a cold boot left.
struct Board {
  const char* name;
  std::vector<std::pair<int, int>> modules;  // slot, speed grade
  // Goes into clockSelect.busRateIndex: in the list below 0 is the 1066 bus, 1 the 533 and 2 the
  // 800.
  uint8_t bus;
  uint16_t pciHoleMb = 0;
  // Boot() then runs a cold boot first and a second boot on the state it kept.
  bool resume = false;
};
const std::vector<Board>& Boards() {
  static const std::vector<Board> boards = {
      {"two channels, DDR2-667 on a 1066 bus", {{0, 667}, {2, 667}}, 0},
      {"one channel, DDR2-800 on an 800 bus", {{1, 800}}, 2},
      {"DDR2-533 on a 533 bus", {{0, 533}, {3, 533}}, 1},
      {"DDR2-800 and DDR2-667 on a 1066 bus", {{0, 800}, {2, 667}}, 0},
      {"four modules, remap above 4 GiB", {{0, 667}, {1, 667}, {2, 667}, {3, 667}}, 0, 768},
      {"resume of a DDR2-800 pair", {{0, 800}, {2, 800}}, 0, 0, true},
  };
  return boards;
}

// Only the listed slots are given a module; everything else keeps the BoardSetup defaults, which
// makes this the reference wiring.
sim::BoardSetup SetupOf(const Board& b) {
  sim::BoardSetup setup;
  for (const auto& [slot, grade] : b.modules) setup.spd[slot] = test::ModuleOfGrade(grade);
  setup.clockSelect.busRateIndex = b.bus;
  return setup;
}

struct Booted {
  std::unique_ptr<sim::Board> board = std::make_unique<sim::Board>();
  sim::RunResult run;
};

// Returns the board together with the outcome of the last boot run. For a resume entry that is the
// second boot, so its trace and registers are what the tests see. If the cold boot fails, no
// resume is tried and the caller gets the cold boot's outcome.
Booted Boot(const Board& b, const sim::BoardSetup& setup) {
  MemoryInitParams params{};
  params.pciHoleMb = b.pciHoleMb;
  if (b.pciHoleMb != 0) params.lowerReserveMb = 1;
  Booted boot;
  sim::InstallDevices(*boot.board, setup);
  sim::BootRecords records;
  records.params = params;
  boot.run = sim::RunBoot(*boot.board, records);
  if (b.resume && boot.run.outcome == sim::Outcome::kReturned) {
    // The kept state must be taken before the next line destroys the cold board.
    const sim::KeptState kept = boot.board->SaveKeptAfter(0x0E);
    boot.board = std::make_unique<sim::Board>();
    sim::InstallDevices(*boot.board, setup);
    boot.board->LoadKept(kept);
    sim::BootRecords again;
    again.params = params;
    again.params.bootMode = kBootResume;
    boot.run = sim::RunBoot(*boot.board, again);
  }
  return boot;
}

TEST(RegisterCatalogue, HoldsEveryRegisterABootReadsOrWrites) {
  for (const Board& b : Boards()) {
    SCOPED_TRACE(b.name);
    const Booted boot = Boot(b, SetupOf(b));
    ASSERT_EQ(boot.run.outcome, sim::Outcome::kReturned) << boot.run.detail;
    std::set<std::string> missing;
    for (const sim::TraceEntry& e : boot.board->trace.entries) {
      if (e.event != 0 || e.space != sim::Space::kMem) continue;
      RegSpace space;
      uint32_t offset;
      if (!tools::CatalogueSpaceOf(e.address, space, offset)) continue;  // DRAM
      // Checked byte by byte, because one access can span several narrower registers: a 4-byte
      // access at offset 0x10 needs 0x10 to 0x13 all catalogued.
      for (uint32_t i = 0; i < e.width; ++i) {
        if (tools::InstanceHolding(space, offset + i).reg == nullptr)
          missing.insert(sim::RegisterName(e.space, e.address + i));
      }
    }
    EXPECT_TRUE(missing.empty()) << fmt::format("{}", fmt::join(missing, " "));
  }
}

// What a board's wiring may change: when strobes arrive, what compensation measures, where the
// clock phases fall.
std::vector<std::function<void(sim::BoardSetup&)>> Wirings() {
  // Each entry changes one aspect of a fresh setup. The lambdas capture their loop value by copy
  // because they are called after the loops have ended.
  std::vector<std::function<void(sim::BoardSetup&)>> w;
  for (int shift : {-700, -400, 130, 300, 600, 900}) {
    w.push_back([shift](sim::BoardSetup& s) {
      for (auto& lanes : s.strobes.arrivalPs) {
        // Lanes also spread apart in the direction of the shift: 130 moves lanes 0, 1 and 2 by
        // 130, 167 and 204, and -400 moves them by -400, -437 and -474.
        for (size_t k = 0; k < lanes.size(); ++k)
          lanes[k] += shift + (shift > 0 ? 37 : -37) * static_cast<int>(k);
      }
    });
  }
  for (uint8_t code : {5, 17, 33, 61}) {
    // The four values differ from each other and stay within 0 to 63: code 5 gives pull-ups 5 and
    // 12 and pull-downs 58 and 2.
    w.push_back([code](sim::BoardSetup& s) {
      s.compensation.pullUp = {code, static_cast<uint8_t>(code ^ 9)};
      s.compensation.pullDown = {static_cast<uint8_t>(63 - code), static_cast<uint8_t>(code / 2)};
    });
  }
  for (uint32_t edge : {300u, 450u, 800u, 1000u})
    w.push_back([edge](sim::BoardSetup& s) { s.phaseSampler.edge = edge; });
  for (uint32_t zeros : {2u, 3u, 6u, 9u}) {
    w.push_back([zeros](sim::BoardSetup& s) {
      s.phaseSampler.zerosPhase = zeros;
      s.phaseSampler.startPhase = zeros / 2;
    });
  }
  return w;
}

// Every bit of a register the module programs that differs between two boards with the same
// modules, straps and parameters is one the catalogue calls measured or status: a decided bit
// that did would make `inspect --slot` call two sound boards different.
TEST(RegisterCatalogue, EveryBitTheBoardsWiringChangesIsMeasured) {
  // Compares the final register image under each wiring with that of the default wiring, byte by
  // byte and then bit by bit. The check runs one way: a measured bit that never changes is not
  // reported.
  for (const Board& b : Boards()) {
    SCOPED_TRACE(b.name);
    const Booted reference = Boot(b, SetupOf(b));
    ASSERT_EQ(reference.run.outcome, sim::Outcome::kReturned);
    const tools::RegisterImage want = tools::RegisterImageOf(*reference.board);
    int changed = 0;
    std::set<std::string> decided;
    for (const auto& wiring : Wirings()) {
      sim::BoardSetup setup = SetupOf(b);
      wiring(setup);
      const Booted boot = Boot(b, setup);
      // A boot that stops early leaves no finished image to compare. If this skipped every wiring,
      // changed would stay 0 and the test would fail.
      if (boot.run.outcome != sim::Outcome::kReturned) continue;
      const tools::RegisterImage got = tools::RegisterImageOf(*boot.board);
      auto check = [&](RegSpace space, uint32_t offset, uint8_t a, uint8_t c) {
        if (a == c) return;
        ++changed;
        const tools::RegisterInstance at = tools::InstanceHolding(space, offset);
        for (uint32_t bit = 0; bit < 8; ++bit) {
          if (((a ^ c) >> bit & 1u) == 0) continue;
          // Turns a bit of this byte into a bit of the whole register: bit 4 of the byte 2 above
          // the register's start is 8 * 2 + 4 = 20. With no register found, the bit number within
          // the byte is used.
          const uint32_t inReg = 8 * (offset - (at.reg ? at.Offset() : offset)) + bit;
          // A changed bit outside the catalogue fails as well, since nothing marks it as measured.
          if (at.reg == nullptr || tools::KindOfBit(*at.reg, inReg) == FieldKind::kDecided)
            decided.insert(fmt::format(
                "{} bit {}", at.reg ? tools::InstanceNotation(at) : "uncatalogued", inReg));
        }
      };
      for (uint32_t o = 0; o < kMcSize; ++o) check(RegSpace::kMc, o, want.mc[o], got.mc[o]);
      for (uint32_t o = 0; o < 0x100; ++o) check(RegSpace::kHb, o, want.hb[o], got.hb[o]);
      for (uint32_t i = 0; i < kSavedImageBytes; ++i) {
        // The catalogue addresses the saved image by position i, while the byte itself sits in
        // CMOS at the index the table gives for it.
        const uint8_t index = CmosImageIndexTable[i];
        check(RegSpace::kImage, i, want.cmos[index], got.cmos[index]);
      }
    }
    EXPECT_GT(changed, 0) << "no wiring changed anything: the check proves nothing";
    EXPECT_TRUE(decided.empty()) << fmt::format("{}", fmt::join(decided, ", "));
  }
}

}  // namespace
