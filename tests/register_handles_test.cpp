// The register handles: each access lands at the address and width its catalogue entry gives
// (channel copies, arrays in either direction, the narrower and wider views), and a handle that
// does not fit its entry, or an access of the wrong width or without a channel, is refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/board.h"
#include "sim/harness.h"
#include "tests/board_fixture.h"

namespace {

// The expected addresses below are sums from this base with literal offsets, not values asked of
// the handles, so a handle with a wrong offset cannot agree with itself.
constexpr uint32_t kMc = 0xFED14000;

struct Access {
  bool write;
  // In bytes, as the trace records it; the printed form below shows bits.
  uint8_t width;
  uint32_t address;
  // Lets whole vectors of accesses be compared, so a missing, extra or reordered access fails as
  // well as a wrong address.
  bool operator==(const Access&) const = default;
};
// GoogleTest uses this operator to print the accesses of a failed comparison.
std::ostream& operator<<(std::ostream& out, const Access& a) {
  // The multiplication turns the uint8_t into an int, which prints as a number and not as a
  // character: a 4-byte write at 0xFED14C00 starts with w32.
  return out << (a.write ? "w" : "r") << 8 * a.width << " 0x" << std::hex << a.address;
}

// The memory accesses `body` makes on a board whose controller window is open.
std::vector<Access> AccessesOf(const std::function<void()>& body) {
  sim::Board board;
  test::OpenControllerWindow(board);
  // Drops whatever opening the window recorded, so that only the accesses of `body` remain.
  board.trace.Clear();
  EXPECT_EQ(sim::RunOnBoard(board, body).outcome, sim::Outcome::kReturned);
  std::vector<Access> out;
  for (const sim::TraceEntry& e : board.trace.entries) {
    // Entries with a non-zero event and accesses outside memory space are left out, so a body that
    // touches only those yields an empty list.
    if (e.event == 0 && e.space == sim::Space::kMem) out.push_back({e.write, e.width, e.address});
  }
  return out;
}

TEST(RegisterHandles, AccessesLandWhereTheCatalogueSaysAtTheirWidth) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::vector<Access> expected;
  };
  // Channel 1's copy lies 0x400 above channel 0's, so the 0x5F4 register is expected at 0x9F4 for
  // channel 1. Narrower views keep the base address for the low part and add one byte for the high
  // byte of a 16-bit register.
  const Case cases[] = {
      {"a single controller register",
       [] { Write32(reg::kClockSelect, 0); },
       {{true, 4, kMc + 0xC00}}},
      {"channel 1's copy of a per-channel register",
       [] { Write32(reg::kRefreshAndActivateTimings.Of(1), 0); },
       {{true, 4, kMc + 0x652}}},
      {"a read-modify-write of a 16-bit register",
       [] { Modify16(reg::kDramSetup241.Of(0), 1, 0); },
       {{false, 2, kMc + 0x241}, {true, 2, kMc + 0x241}}},
      {"the host bridge, device 31 and the status byte",
       [] {
         // Three address ranges in one body. Configuration space is memory-mapped with 32 KiB for
         // each device, so device 31 starts at 0xE0000000 + 31 * 0x8000 = 0xE00F8000, and offset
         // 0xA2 gives 0xE00F80A2.
         Discard8(reg::kHostBridgeRevision);
         Discard8(reg::kInitialisationStatus);
         Discard8(reg::kPlatformStatus);
       },
       {{false, 1, 0xE0000008}, {false, 1, 0xE00F80A2}, {false, 1, 0xFED40000}}},
      {"the low byte of a 32-bit register, channel 1",
       [] { Discard8(reg::kClockCrossingSetup5F4.Of(1).Low8()); },
       {{false, 1, kMc + 0x9F4}}},
      {"the low half of a 32-bit register",
       [] { Discard16(reg::kReceiveEnableDelay.Of(0).Low16()); },
       {{false, 2, kMc + 0x248}}},
      {"the high byte of a 16-bit register alone",
       [] { Discard8(reg::kPadGroupStrengthY.Of(1, 6).High8()); },
       {{false, 1, kMc + 0x44D + 0x400}}},
      {"a 32-bit read from a byte register on",
       [] { Discard32(reg::kControllerReadyByte.Wide32()); },
       {{false, 4, kMc + 0x5FF}}},
      {"both kept bytes in one 16-bit read, then channel 1's alone",
       [] {
         // The two kept bytes are neighbours, at 0xA0C and 0xA0D, so a 16-bit read from the first
         // covers both in a single access.
         Discard16(reg::kKeptReceiveEnable.At(0).Wide16());
         Discard8(reg::kKeptReceiveEnable.At(1));
       },
       {{false, 2, kMc + 0xA0C}, {false, 1, kMc + 0xA0D}}},
      {"pad group copies at their stride",
       [] {
         Discard8(reg::kPadGroupEnable.Of(0, 0));
         Discard16(reg::kSlewPadEnable.Of(1, 1));
         Discard16(reg::kPadGroupLoad.Of(0, 6));
       },
       {{false, 1, kMc + 0x33B}, {false, 2, kMc + 0x417 + 0x400}, {false, 2, kMc + 0x43E}}},
      {"rank boundaries, one and two at a time",
       [] {
         // Boundaries are 16 bits wide and two bytes apart: channel 1's rank 3 is at 0x200 + 0x400
         // + 3 * 2 = 0x606. The 32-bit view from rank 2 at 0x204 takes in rank 3 as well.
         Discard16(reg::kRankBoundary.Of(1, 3));
         Discard32(reg::kRankBoundary.Of(0, 2).Wide32());
       },
       {{false, 2, kMc + 0x606}, {false, 4, kMc + 0x204}}},
      {"lanes upwards, and downwards to the check byte",
       [] {
         Discard8(reg::kLaneSetup.Of(0, 7));
         // This array runs downwards by 0x10 a lane: lane 0 is at 0x5CC and lane 8, the check
         // byte, at 0x5CC - 8 * 0x10 = 0x54C.
         Discard8(reg::kSearchLaneStrobe.Of(0, 0));
         Discard8(reg::kSearchLaneStrobe.Of(1, 8));
         Discard32(reg::kSearchLaneDrive.Of(0, 8));
       },
       {{false, 1, kMc + 0x5C0},
        {false, 1, kMc + 0x5CC},
        {false, 1, kMc + 0x54C + 0x400},
        {false, 4, kMc + 0x544}}},
      {"every copy of an array in turn",
       [] {
         // Iterating yields ready handles in rising address order, here four copies 4 bytes apart.
         for (RegAddress8 r : reg::kSharedTermination) Discard8(r);
       },
       {{false, 1, kMc + 0x164},
        {false, 1, kMc + 0x168},
        {false, 1, kMc + 0x16C},
        {false, 1, kMc + 0x170}}},
      {"a copy taken for a table",
       [] {
         // constexpr proves that a copy can be picked at compile time. Copy 7 is the last one:
         // 0x1B4 + 7 * 4 = 0x1D0.
         constexpr McReg8 kLast = reg::kClockSetup1B4To1D0.Copy(7);
         // Copy picks the lane but leaves the channel open, so the handle still needs Of before it
         // can be accessed.
         constexpr ChReg8 kLane3 = reg::kLaneStrobe.Copy(3);
         Discard8(kLast);
         Discard8(kLane3.Of(1));
       },
       {{false, 1, kMc + 0x1D0}, {false, 1, kMc + 0x58C + 0x400}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AccessesOf(c.body), c.expected);
  }
}

// What does not compile: an access at another width than the handle's, a per-channel register
// without its channel, a channel for a register of which there is one.
template <typename R>
concept Writes32 = requires(R r) {
  // Inside a requires expression a call that does not compile makes the concept false instead of
  // stopping the build, which is what lets the assertions below test for refusals.
  Write32(r, 0u);
};
template <typename R>
concept Writes16 = requires(R r) {
  Write16(r, uint16_t{0});
};
template <typename H>
concept TakesAChannel = requires(H h) {
  h.Of(0u);
};

// The accepted cases stand beside the refused ones, because a concept that was false for
// everything would satisfy the negated assertions on its own.
static_assert(Writes32<decltype(reg::kRefreshAndActivateTimings.Of(0))>);
static_assert(!Writes32<decltype(reg::kDramSetup241.Of(0))>, "a 16-bit register");
static_assert(!Writes16<decltype(reg::kRefreshAndActivateTimings.Of(0))>, "a 32-bit register");
static_assert(Writes16<decltype(reg::kRefreshAndActivateTimings.Of(0).Low16())>);
static_assert(!Writes32<ChReg32>, "a per-channel register without its channel");
static_assert(TakesAChannel<ChReg32>);
static_assert(!TakesAChannel<McReg32>, "a register of which there is one");
static_assert(!TakesAChannel<HbReg16>);

// What the handles' compile-time checks refuse, as the checks see it.
TEST(RegisterHandles, HandlesThatDoNotFitTheirEntryAreRefused) {
  using catalogue_detail::CopiesCatalogued;
  using catalogue_detail::HandleFits;
  struct Case {
    const char* name;
    // True when the check answered as it should; the rows for refusals store the negated answer,
    // so one EXPECT_TRUE serves them all.
    bool fits;
  };
  // The offset of the first copy, from which the checks below step by the stride to find each
  // further copy in the catalogue.
  const uint16_t padLoad = reg::kPadGroupLoad.Copy(0).Offset();
  const Case cases[] = {
      {"the register's own width and channels",
       HandleFits(RegSpace::kMc, "DRAM setup 0x241", 2, true)},
      {"a wider handle", !HandleFits(RegSpace::kMc, "DRAM setup 0x241", 4, true)},
      {"a per-channel handle on a register of which there is one",
       !HandleFits(RegSpace::kMc, "clock select", 4, true)},
      {"a handle of one on a per-channel register",
       !HandleFits(RegSpace::kMc, "DRAM setup 0x241", 2, false)},
      {"a name the space lacks", !HandleFits(RegSpace::kMc, "DRAM setup 0x242", 2, true)},
      {"a name of another space", !HandleFits(RegSpace::kHb, "clock select", 4, false)},
      {"the seven pad groups",
       CopiesCatalogued(RegSpace::kMc, padLoad, kPadGroupStride, 7, 2, true)},
      {"an eighth pad group",
       !CopiesCatalogued(RegSpace::kMc, padLoad, kPadGroupStride, 8, 2, true)},
      {"a wrong stride",
       !CopiesCatalogued(RegSpace::kMc, padLoad, kPadGroupStride + 4, 2, 2, true)},
      {"copies narrower than the access",
       !CopiesCatalogued(RegSpace::kMc, padLoad, kPadGroupStride, 7, 4, true)},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.fits) << c.name;
}

// A name held twice in one space would make its handle refer to either register.
TEST(RegisterHandles, RegisterNamesAreUniquePerSpace) {
  for (const CatalogueRegister& r : kRegisterCatalogue) {
    // Compares addresses, not contents: a lookup by name returns one entry, so of two entries
    // sharing a name and space at least one would not get itself back. The loop variable must stay
    // a reference for this to hold.
    EXPECT_EQ(FindRegisterNamed(r.space, r.name), &r) << r.name;
  }
}

}  // namespace
