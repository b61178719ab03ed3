// The one verdict on a programmed timing against a module's SPD: shortfalls against the exact
// minimum (byte 40's fraction included), named with the module's rounding that caused them.
#include "sim/timing_verdict.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/spd_builder.h"

namespace {

using sim::DramTiming;

// Each row is turned into an SPD that is zero except for the timing's own byte and byte 40, so the
// verdict can depend only on the values in that row.
TEST(TimingVerdict, ShortfallsAgainstTheExactMinimumNameTheirCause) {
  struct Case {
    const char* what;
    DramTiming timing;
    // tRFC and tRAS count whole ns, tRCD and tWR quarter ns (60 is 15 ns). In byte 40, bit 0 adds
    // 256 ns to tRFC and bits 1-3 select its fraction: 0x0A holds code 5, three quarters.
    uint8_t spdByte, byte40;  // the timing's SPD byte and byte 40
    int clocks;
    double clockNs;
    std::optional<std::string> text;  // nullopt: covered
  };
  // 34 clocks of 3.75 ns give 127.50 ns. That covers the whole part of 127.75, so only the
  // fraction is blamed; against 128.25 even the 128 is missed, so the rounding is named too. tRAS,
  // a full ns short, gets no cause.
  const Case cases[] = {
      {"tRFC 128 ns at 533: 34 clocks by the whole-ns rounding", DramTiming::kTrfc, 128, 0x00, 34,
       3.75, "tRFC 127.50 ns is 0.50 ns under the SPD's 128.00 ns: the module rounds to whole ns"},
      {"tRFC 127.75 ns: the fraction left out", DramTiming::kTrfc, 127, 0x0A, 34, 3.75,
       "tRFC 127.50 ns is 0.25 ns under the SPD's 127.75 ns: the module leaves out the fraction "
       "in SPD byte 40"},
      {"tRFC 128.25 ns: both", DramTiming::kTrfc, 128, 0x02, 34, 3.75,
       "tRFC 127.50 ns is 0.75 ns under the SPD's 128.25 ns: the module rounds to whole ns and "
       "leaves out the fraction in SPD byte 40"},
      {"tRFC 127.50 ns met exactly", DramTiming::kTrfc, 127, 0x06, 34, 3.75, std::nullopt},
      {"tRFC 256 ns more from bit 0", DramTiming::kTrfc, 71, 0x01, 87, 3.75,
       "tRFC 326.25 ns is 0.75 ns under the SPD's 327.00 ns: the module rounds to whole ns"},
      {"tRFC two thirds of a ns", DramTiming::kTrfc, 127, 0x08, 51, 2.5,
       "tRFC 127.50 ns is 0.17 ns under the SPD's 127.67 ns: the module leaves out the fraction "
       "in SPD byte 40"},
      {"tRAS 37 ns at 667: 12.33 clocks rounded to 13", DramTiming::kTras, 37, 0x00, 13, 3.0,
       std::nullopt},
      {"tRAS 46 ns in 12 clocks of 3.75: not the module's rounding", DramTiming::kTras, 46, 0x00,
       12, 3.75, "tRAS 45.00 ns is 1.00 ns under the SPD's 46.00 ns"},
      {"tRCD in quarter ns: 15 ns in 4 clocks", DramTiming::kTrcd, 60, 0x00, 4, 3.75, std::nullopt},
      {"tRCD 15 ns in 3 clocks", DramTiming::kTrcd, 60, 0x00, 3, 3.75,
       "tRCD 11.25 ns is 3.75 ns under the SPD's 15.00 ns"},
      {"tWR at 1.875 ns clocks", DramTiming::kTwr, 60, 0x00, 8, 1.875, std::nullopt},
  };
  // Indexed by the enum's numeric value, so the order must match DramTiming; otherwise spdByte
  // lands in another timing's field.
  const uint8_t bytes[] = {29, 27, 30, 42, 36, 37, 28, 38};  // each timing's SPD byte
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> spd(64, 0);
    spd[bytes[static_cast<int>(c.timing)]] = c.spdByte;
    spd[40] = c.byte40;
    const std::optional<sim::TimingShortfall> got =
        sim::CheckTiming(c.timing, c.clocks, c.clockNs, spd);
    // Must be an ASSERT: past it, got and c.text are either both set or both empty, which the
    // dereferences below rely on.
    ASSERT_EQ(got.has_value(), c.text.has_value()) << (got ? got->text : "covered");
    if (!got) continue;
    EXPECT_EQ(got->text, *c.text);
    EXPECT_EQ(got->clocks, c.clocks);
    // The text rounds to two decimals (a sixth of a ns prints as 0.17), so the numbers are
    // compared unrounded here.
    EXPECT_DOUBLE_EQ(got->programmedNs, c.clocks * c.clockNs);
    EXPECT_DOUBLE_EQ(got->minimumNs, sim::SpdMinimumNs(c.timing, spd));
  }
}

// The minimum the verdict holds clocks against is the one the SPD builder's fields state.
TEST(TimingVerdict, MinimumIsWhatTheSpdStates) {
  sim::SpdFields f;
  f.trfc = 105;
  f.trfcExtension = 0x0B;  // 256 ns more, three quarters
  f.tras = 45;
  f.trcd = 0x3D;  // 15.25 ns
  const std::vector<uint8_t> spd = sim::BuildSpd(f);
  // 105 + 256 + 0.75.
  EXPECT_DOUBLE_EQ(sim::SpdMinimumNs(DramTiming::kTrfc, spd), 361.75);
  EXPECT_DOUBLE_EQ(sim::SpdMinimumNs(DramTiming::kTras, spd), 45);
  EXPECT_DOUBLE_EQ(sim::SpdMinimumNs(DramTiming::kTrcd, spd), 15.25);
  // With 41 bytes the SPD ends before tRFC's byte 42, and the minimum is then 0.
  EXPECT_DOUBLE_EQ(sim::SpdMinimumNs(DramTiming::kTrfc, std::vector<uint8_t>(41, 0)), 0);
}

}  // namespace
