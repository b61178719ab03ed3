// Data-rate and CAS-latency selection and timing derivation, on the simulated board.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "spd/spd.h"
#include "test_support.h"
#include "tests/board_fixture.h"
#include "tests/spd_test_support.h"

namespace {

using sim::SpdFields;

// The test puts the bus index here: 0 is a 1066 bus, 1 is 533 and 2 is 800, while 3 and 7 are
// refused with 0xE9.
constexpr uint32_t kMcBusRate = MC(0xC00);
// Bits 7:6 cap the data rate: 0x00 and 0x40 leave 800 MT/s possible, 0x80 caps it at 667 and 0xC0
// at 533.
constexpr uint32_t kHbCapability = HB(0xE3);

// The DIMM of the selection examples: CL 4 to 6, timing bytes that pass 800 MT/s at CL6,
// 667 at CL5 and 533 at CL4.
SpdFields SelectionDimm() {
  SpdFields f;
  // One bit per latency: 0x70 has bits 4, 5 and 6 set for CL4, CL5 and CL6.
  f.casLatencies = 0x70;
  // Index 0 belongs to the DIMM's highest latency, and indexes 1 and 2 to one and two steps below
  // it. The high digit counts nanoseconds and the low digit tenths, so 0x25 is 2.5 ns.
  f.tck[0] = 0x25;
  // Access time in hundredths of a nanosecond, as two decimal digits: 0x40 is 0.40 ns.
  f.tac[0] = 0x40;
  f.tck[1] = 0x30;
  f.tac[1] = 0x45;
  // A low digit of 0xD stands for 0.75, which makes this 3.75 ns, the clock period of 533 MT/s.
  f.tck[2] = 0x3D;
  f.tac[2] = 0x50;
  // Bit 1 declares 50-ohm termination; the cases that clear it are held to 533 MT/s.
  f.attributes = 0x02;
  return f;
}

test::StepOutcome Select(const std::vector<std::pair<int, SpdFields>>& dimms, uint8_t busIndex,
                         uint8_t capability) {
  sim::BoardSetup setup;
  test::OpenControllerWindow(setup);
  setup.presets.push_back({sim::Space::kMem, kMcBusRate, 1, busIndex});
  setup.presets.push_back({sim::Space::kMem, kHbCapability, 1, capability});
  DramConfig config{};
  const SpdImageBlock block = test::PlaceDimms(dimms, config);
  MemoryInitParams params{};
  return test::RunStep(setup, config,
                       [&](sim::Board&, DramConfig* c) { SelectRateAndCas(&params, &block, c); });
}

TEST(SelectRateAndCas, RateAndLatencyChoice) {
  struct Case {
    uint8_t busIndex;
    uint8_t capability;
    uint8_t memFreq;  // expected; 0 with fatal
    // Stored as the latency minus 3: 1 is CL4, 2 is CL5 and 3 is CL6.
    uint8_t casLatency;
    const char* name;
    std::vector<std::pair<int, SpdFields>> dimms = {};
  };
  auto with = [](std::function<void(SpdFields&)> mutate) {
    SpdFields f = SelectionDimm();
    mutate(f);
    return f;
  };
  const SpdFields dimm = SelectionDimm();
  // clang-format off
  const Case cases[] = {
      {.busIndex = 2, .capability = 0x00, .memFreq = 3, .casLatency = 3, .name = "800 at CL6",
       .dimms = {{0, dimm}}},
      {.busIndex = 2, .capability = 0x40, .memFreq = 3, .casLatency = 3, .name = "capability 0x40 is as 0",
       .dimms = {{0, dimm}}},
      {.busIndex = 2, .capability = 0x3F, .memFreq = 3, .casLatency = 3, .name = "capability bits 5:0 play no part",
       .dimms = {{0, dimm}}},
      {.busIndex = 2, .capability = 0x80, .memFreq = 2, .casLatency = 2, .name = "capped at 667",
       .dimms = {{0, dimm}}},
      {.busIndex = 2, .capability = 0xC0, .memFreq = 1, .casLatency = 1, .name = "capped at 533",
       .dimms = {{0, dimm}}},
      {.busIndex = 2, .capability = 0,    .memFreq = 1, .casLatency = 1, .name = "no 50-ohm termination",
       .dimms = {{0, with([](SpdFields& f) { f.attributes = 0x01; })}}},
      {.busIndex = 1, .capability = 0x00, .memFreq = 1, .casLatency = 1, .name = "533 bus",
       .dimms = {{0, dimm}}},
      {.busIndex = 0, .capability = 0x00, .memFreq = 3, .casLatency = 3, .name = "1066 bus",
       .dimms = {{0, dimm}}},
      // Termination missing on the second DIMM only still caps the rate.
      {.busIndex = 2, .capability = 0,    .memFreq = 1, .casLatency = 1, .name = "one DIMM without termination",
       .dimms = {{0, dimm}, {3, with([](SpdFields& f) { f.attributes = 0x00; })}}},
      // CL 3 to 6 listed: CL3 is three steps below the top and has no timing bytes, so it
      // fails even though every timing byte would pass.
      {.busIndex = 2, .capability = 0,    .memFreq = 3, .casLatency = 1, .name = "latency 3 four steps down",
       .dimms = {{0, with([](SpdFields& f) {
                   // Bits 3 to 6 are set. The three timing pairs belong to CL6, CL5 and CL4, so
                   // CL4 is the lowest latency that can pass and the field ends at 1.
                   f.casLatencies = 0x78;
                   f.tck[2] = f.tck[1] = f.tck[0] = 0x25;
                   f.tac[2] = f.tac[1] = f.tac[0] = 0x40;
                 })}}},
      // Candidates 0x30: CL4 is step 1 for the first DIMM (too slow for 800) and step 2 for the
      // second; CL5 is step 0 and step 1 and passes 800 on both.
      {.busIndex = 2, .capability = 0,    .memFreq = 3, .casLatency = 2, .name = "steps counted per DIMM",
       .dimms = {{0, with([](SpdFields& f) {
                    // The highest latency here is CL5, so index 0 describes CL5 and index 1 CL4.
                    // The common set is 0x38 & 0x70 = 0x30.
                    f.casLatencies = 0x38;
                    f.tck[0] = 0x25;
                    f.tac[0] = 0x40;
                    // 3.0 ns is too slow for 800 MT/s, which rules out CL4 although the second
                    // DIMM passes there. Had one step count served both DIMMs, CL5 would have been
                    // judged by the wrong byte pair on one of them.
                    f.tck[1] = 0x30;
                    f.tac[1] = 0x45;
                  })},
                 {2, with([](SpdFields& f) {
                    // This DIMM keeps 0x70 from the base, so its CL5 pair is at index 1 and its
                    // CL4 pair at index 2.
                    f.tck[1] = f.tck[2] = 0x25;
                    f.tac[1] = f.tac[2] = 0x40;
                  })}}},
      // The lowest latency wins at the highest rate, whatever slower latencies a DIMM offers.
      {.busIndex = 2, .capability = 0,    .memFreq = 3, .casLatency = 1, .name = "lowest common latency at the rate",
       .dimms = {{0, with([](SpdFields& f) {
                   f.tck[2] = f.tck[1] = f.tck[0] = 0x25;
                   f.tac[2] = f.tac[1] = f.tac[0] = 0x40;
                 })}}},
      {.busIndex = 2, .capability = 0,    .memFreq = 3, .casLatency = 3, .name = "access time at the limit passes",
       .dimms = {{0, with([](SpdFields& f) { f.tac[0] = 0x40; })}}},
      {.busIndex = 2, .capability = 0,    .memFreq = 2, .casLatency = 2, .name = "access time above the limit fails",
       .dimms = {{0, with([](SpdFields& f) { f.tac[0] = 0x41; })}}},
      {.busIndex = 2, .capability = 0,    .memFreq = 2, .casLatency = 2, .name = "cycle time above the limit fails",
       .dimms = {{0, with([](SpdFields& f) { f.tck[0] = 0x26; })}}},
      // CL6 would pass 800 MT/s on its cycle time alone.
      {.busIndex = 2, .capability = 0,    .memFreq = 2, .casLatency = 2, .name = "a zero timing byte fails",
       .dimms = {{0, with([](SpdFields& f) { f.tac[0] = 0x00; })}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::StepOutcome s = Select(c.dimms, c.busIndex, c.capability);
    ASSERT_EQ(s.run.outcome, sim::Outcome::kReturned);
    EXPECT_EQ(s.config.memFreq, c.memFreq);
    EXPECT_EQ(s.config.casLatency, c.casLatency);
    EXPECT_EQ(s.config.fsbFreq, c.busIndex);
    EXPECT_EQ(s.postCodes, (std::vector<uint8_t>{0x09, 0x09, 0x10}));
    // A single read of each register shows that the bus rate and the cap are sampled once, not
    // again for every candidate.
    EXPECT_EQ(s.ReadsOf(kMcBusRate), 1);
    EXPECT_EQ(s.ReadsOf(kHbCapability), 1);
  }
}

// Failures: an unsupported bus stops before any search; a search that finds nothing (also when
// the DIMMs share no latency 3 to 6) stops with 0x10 after reading the capability byte, leaving
// the lowest rate and CL4 in the record.
TEST(SelectRateAndCas, Failures) {
  struct Case {
    uint8_t busIndex;
    uint8_t fatal;
    std::vector<uint8_t> postCodes;
    const char* name;
    std::vector<std::pair<int, SpdFields>> dimms = {};
  };
  auto with = [](std::function<void(SpdFields&)> mutate) {
    SpdFields f = SelectionDimm();
    mutate(f);
    return f;
  };
  const std::vector<uint8_t> searched = {0x09, 0x09, 0x10};
  // clang-format off
  const Case cases[] = {
      {.busIndex = 3, .fatal = 0xE9, .postCodes = {0x09},   .name = "1333 bus",
       .dimms = {{0, SelectionDimm()}}},
      {.busIndex = 7, .fatal = 0xE9, .postCodes = {0x09},   .name = "reserved bus index",
       .dimms = {{0, SelectionDimm()}}},
      {.busIndex = 2, .fatal = 0x10, .postCodes = searched, .name = "too slow for 533",
       .dimms = {{0, with([](SpdFields& f) { f.tck[0] = f.tck[1] = f.tck[2] = 0x50; })}}},
      {.busIndex = 2, .fatal = 0x10, .postCodes = searched, .name = "CL3 only beside CL4 and CL5",
       .dimms = {{0, with([](SpdFields& f) { f.casLatencies = 0x08; })},
                 {1, with([](SpdFields& f) { f.casLatencies = 0x30; })}}},
      // Latencies below 3 only: the substitute latencies are not searched.
      {.busIndex = 2, .fatal = 0x10, .postCodes = searched, .name = "CL2 only",
       .dimms = {{0, with([](SpdFields& f) { f.casLatencies = 0x04; })}}},
      {.busIndex = 0, .fatal = 0x10, .postCodes = searched, .name = "no latency listed",
       .dimms = {{2, with([](SpdFields& f) { f.casLatencies = 0x00; })}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::StepOutcome s = Select(c.dimms, c.busIndex, 0);
    ASSERT_EQ(s.run.outcome, sim::Outcome::kFatal);
    EXPECT_EQ(s.fatalCode, c.fatal);
    // The fatal code is recorded apart from the progress codes: after a failed search the list
    // ends with one 0x10, which is the progress code, though the fatal code is 0x10 as well.
    EXPECT_EQ(s.postCodes, c.postCodes);
    if (c.fatal == 0x10) {
      EXPECT_EQ(s.ReadsOf(kHbCapability), 1);
      EXPECT_EQ(s.config.memFreq, 1);
      EXPECT_EQ(s.config.casLatency, 1);
    } else {
      // The bus check comes first, so the capability byte is not touched.
      EXPECT_EQ(s.ReadsOf(kHbCapability), 0);
    }
  }
}

TEST(SelectRateAndCas, BitSearches) {
  struct Case {
    uint8_t value, lowest, highest;
  };
  // 0x28 is 00101000 in binary, so the lowest set bit is 3 and the highest 5; 0x70 gives 4 and 6,
  // the CL range of the selection DIMM.
  const Case cases[] = {{0x01, 0, 0}, {0x80, 7, 7}, {0x28, 3, 5}, {0x70, 4, 6}, {0xFF, 0, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(LowestSetBit(c.value), c.lowest) << int{c.value};
    EXPECT_EQ(HighestSetBit(c.value), c.highest) << int{c.value};
  }
  // A zero byte gives 8, one past the highest bit number, so the result cannot be mistaken for a
  // real bit.
  EXPECT_EQ(LowestSetBit(0), 8);
}

// ---- Timing derivation ----

// The DIMM of the timing examples at 800 MT/s.
SpdFields TimingDimm() {
  SpdFields f;
  // tRAS is in whole nanoseconds. At 2.5 ns a clock 45 ns is 18 clocks, and the field holds clocks
  // minus 9, hence 9.
  f.tras = 45;
  // tRP and tRCD are in quarter nanoseconds: 0x32 is 50, or 12.5 ns, which is 5 clocks at 800
  // MT/s. Their fields hold clocks minus 3, hence 2.
  f.trp = f.trcd = 0x32;
  // 60 quarters are 15 ns, or 6 clocks, and this field holds the clock count itself.
  f.twr = 0x3C;
  // 30 quarters are 7.5 ns, or 3 clocks, also stored without an offset.
  f.twtr = f.trrd = f.trtp = 0x1E;
  f.trfcExtension = 0;
  // 127 ns takes 50.8 clocks, rounded up to 51; the field holds clocks minus 15, hence 36.
  f.trfc = 127;
  return f;
}

struct Timings {
  uint8_t tras, trp, trcd, twr, trfc, twtr, trrd, trtp, fastRefresh;
  bool operator==(const Timings&) const = default;
};

Timings TimingsOf(const DramConfig& c) {
  // The order has to match the members of Timings. They are all uint8_t, so a swap would compile
  // and compare the wrong fields.
  return {c.tras, c.trp, c.trcd, c.twr, c.trfc, c.twtr, c.trrd, c.trtp, c.fastRefresh};
}

test::StepOutcome Derive(uint8_t memFreq, const std::vector<std::pair<int, SpdFields>>& dimms) {
  DramConfig config{};
  // The rate is an input here: it sets the clock period, 3.75, 3 or 2.5 ns for 1, 2 and 3.
  config.memFreq = memFreq;
  const SpdImageBlock block = test::PlaceDimms(dimms, config);
  return test::RunStep({}, config, [&](sim::Board&, DramConfig* c) { DeriveTimings(&block, c); });
}

TEST(DeriveTimings, ClockCountsAndRounding) {
  // The same DIMM gives different fields as the clock changes: 12.5 ns of tRP is 5 clocks at 3 ns
  // but 4 at 3.75 ns, stored as 2 and 1.
  struct Case {
    uint8_t memFreq;
    Timings expected;
    const char* name;
    std::vector<std::function<void(SpdFields&)>> dimms =
        {};  // one mutation per DIMM, slots 0, 1...
  };
  auto none = [](SpdFields&) {};
  // clang-format off
  const Case cases[] = {
      {.memFreq = 3, .expected = {9, 2, 2, 6, 36, 3, 3, 3, 1},  .name = "800 example",
       .dimms = {none}},
      // 11 clocks of 3.75 ns are 41.25 ns, rounded up to 42 ns: enough for 42 ns.
      {.memFreq = 1, .expected = {2, 1, 1, 4, 19, 2, 2, 2, 1},  .name = "533 tRAS rounds up",
       .dimms = {[](SpdFields& f) { f.tras = 42; }}},
      {.memFreq = 1, .expected = {3, 1, 1, 4, 19, 2, 2, 2, 1},  .name = "533 tRAS one ns more",
       .dimms = {[](SpdFields& f) { f.tras = 43; }}},
      {.memFreq = 2, .expected = {6, 2, 2, 5, 51, 3, 3, 3, 1},  .name = "667 tRFC 197 ns",
       .dimms = {[](SpdFields& f) { f.trfc = 197; }}},
      // Bit 0 of byte 40 adds 256 ns: at 3.75 ns, 68 clocks are 255 ns, 69 clocks 258.75 ns.
      {.memFreq = 1, .expected = {3, 1, 1, 4, 54, 2, 2, 2, 1},  .name = "tRFC extension bit",
       .dimms = {[](SpdFields& f) {
                   // 256 ns in all, with the low byte at zero: 69 clocks, stored as 69 - 15 = 54.
                   f.trfcExtension = 0x01;
                   f.trfc = 0;
                 }}},
      {.memFreq = 3, .expected = {9, 2, 2, 6, 36, 3, 3, 3, 1},  .name = "tRFC fraction bits ignored",
       .dimms = {[](SpdFields& f) { f.trfcExtension = 0x0E; }}},
      {.memFreq = 3, .expected = {9, 2, 2, 6, 36, 3, 3, 3, 1},  .name = "largest need wins, slot order either way",
       .dimms = {[](SpdFields& f) { f.trp = 40; }, [](SpdFields& f) { f.trp = 50; }}},
      {.memFreq = 3, .expected = {9, 2, 2, 6, 36, 3, 3, 3, 1},  .name = "largest need wins, reversed",
       .dimms = {[](SpdFields& f) { f.trp = 50; }, [](SpdFields& f) { f.trp = 40; }}},
      {.memFreq = 3, .expected = {15, 2, 3, 6, 36, 5, 3, 3, 1}, .name = "each field its own maximum",
       .dimms = {[](SpdFields& f) {
                   f.tras = 60;
                   f.twtr = 0x32;
                 },
                 [](SpdFields& f) {
                   f.trcd = 0x3C;
                   // 105 ns is 42 clocks, stored as 27, so the first DIMM's 36 stays, while this
                   // DIMM's tRCD of 3 replaces the first one's 2.
                   f.trfc = 105;
                 }}},
      {.memFreq = 3, .expected = {9, 2, 0, 6, 36, 3, 3, 3, 1},  .name = "zero tRCD keeps the field",
       .dimms = {[](SpdFields& f) { f.trcd = 0; }}},
      {.memFreq = 3, .expected = {9, 2, 2, 3, 36, 3, 3, 3, 1},  .name = "zero tWR keeps the field",
       .dimms = {[](SpdFields& f) { f.twr = 0; }}},
      {.memFreq = 3, .expected = {9, 2, 2, 6, 36, 3, 3, 3, 1},  .name = "3.9 us refresh",
       .dimms = {[](SpdFields& f) { f.refresh = 0x81; }}},
      {.memFreq = 3, .expected = {9, 2, 2, 6, 36, 3, 3, 3, 0},  .name = "15.6 us refresh",
       .dimms = {[](SpdFields& f) { f.refresh = 0x80; }}},
      {.memFreq = 3, .expected = {9, 2, 2, 6, 36, 3, 3, 3, 0},  .name = "31.3 us refresh",
       .dimms = {[](SpdFields& f) { f.refresh = 0x83; }}},
      {.memFreq = 3, .expected = {9, 2, 2, 6, 36, 3, 3, 3, 0},  .name = "refresh byte 0",
       .dimms = {[](SpdFields& f) { f.refresh = 0x00; }}},
      {.memFreq = 3, .expected = {9, 2, 2, 6, 36, 3, 3, 3, 1},  .name = "fast refresh on one DIMM is kept",
       .dimms = {[](SpdFields& f) { f.refresh = 0x82; }, [](SpdFields& f) { f.refresh = 0x80; }}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, SpdFields>> dimms;
    for (size_t i = 0; i < c.dimms.size(); ++i) {
      // A fresh base DIMM for each mutation, so changes do not carry over from one slot to the
      // next.
      SpdFields f = TimingDimm();
      c.dimms[i](f);
      dimms.push_back({static_cast<int>(i), f});
    }
    const test::StepOutcome d = Derive(c.memFreq, dimms);
    ASSERT_EQ(d.run.outcome, sim::Outcome::kReturned);
    EXPECT_EQ(TimingsOf(d.config), c.expected);
    std::vector<uint8_t> codes;
    for (size_t i = 0; i < c.dimms.size(); ++i) {
      for (uint8_t code : {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x20}) {
        codes.push_back(code);
      }
    }
    // Two DIMMs give twenty codes in two full runs, which shows that the step finishes one DIMM
    // before it starts the next.
    EXPECT_EQ(d.postCodes, codes);
  }
}

// A timing the controller cannot hold stops the module after that timing's progress code, with
// the field left at its maximum.
TEST(DeriveTimings, OutOfRangeStops) {
  // The nonzero timings are just past the limit: 61 ns of tRAS is 25 clocks and would be stored as
  // 16, where 15 is the maximum; 101 quarters of tRP are 25.25 ns, 11 clocks, stored as 8 against
  // 7; 197 ns of tRFC is 79 clocks, stored as 64 against 63. The same 197 ns fits at 667, where it
  // is 66 clocks and 51.
  struct Case {
    uint8_t memFreq;
    // Tells apart failures that share a fatal code: tWR and tRRD both stop with 0xE0, after 0x16
    // and 0x19.
    uint8_t lastPostCode;
    uint8_t fatal;
    uint8_t DramConfig::*field;
    // A zero byte for tRP, tWTR, tRRD or tRTP also ends at the maximum and stops, whereas a zero
    // tRCD or tWR passes in the cases above.
    uint8_t fieldValue;
    const char* name;
    std::function<void(SpdFields&)> mutate = {};
  };
  // clang-format off
  const Case cases[] = {
      {.memFreq = 3, .lastPostCode = 0x11, .fatal = 0xEC, .field = &DramConfig::tras, .fieldValue = 15, .name = "tRAS",
       .mutate = [](SpdFields& f) { f.tras = 61; }},
      {.memFreq = 3, .lastPostCode = 0x12, .fatal = 0xEB, .field = &DramConfig::trp,  .fieldValue = 7,  .name = "tRP",
       .mutate = [](SpdFields& f) { f.trp = 101; }},
      {.memFreq = 3, .lastPostCode = 0x12, .fatal = 0xEB, .field = &DramConfig::trp,  .fieldValue = 7,  .name = "tRP zero",
       .mutate = [](SpdFields& f) { f.trp = 0; }},
      {.memFreq = 1, .lastPostCode = 0x13, .fatal = 0xEE, .field = &DramConfig::trcd, .fieldValue = 7,  .name = "tRCD",
       .mutate = [](SpdFields& f) { f.trcd = 151; }},
      // No field to fill: tWR keeps the first DIMM's value.
      {.memFreq = 3, .lastPostCode = 0x15, .fatal = 0xE7, .field = &DramConfig::twr,  .fieldValue = 6,  .name = "burst of 4 only",
       .mutate = [](SpdFields& f) { f.burstLengths = 0x04; }},
      {.memFreq = 3, .lastPostCode = 0x16, .fatal = 0xE0, .field = &DramConfig::twr,  .fieldValue = 15, .name = "tWR",
       .mutate = [](SpdFields& f) { f.twr = 151; }},
      {.memFreq = 3, .lastPostCode = 0x17, .fatal = 0xE4, .field = &DramConfig::trfc, .fieldValue = 63, .name = "tRFC 197 ns at 800",
       .mutate = [](SpdFields& f) { f.trfc = 197; }},
      {.memFreq = 3, .lastPostCode = 0x18, .fatal = 0xEF, .field = &DramConfig::twtr, .fieldValue = 15, .name = "tWTR",
       .mutate = [](SpdFields& f) { f.twtr = 151; }},
      {.memFreq = 3, .lastPostCode = 0x18, .fatal = 0xEF, .field = &DramConfig::twtr, .fieldValue = 15, .name = "tWTR zero",
       .mutate = [](SpdFields& f) { f.twtr = 0; }},
      {.memFreq = 3, .lastPostCode = 0x19, .fatal = 0xE0, .field = &DramConfig::trrd, .fieldValue = 15, .name = "tRRD",
       .mutate = [](SpdFields& f) { f.trrd = 151; }},
      {.memFreq = 3, .lastPostCode = 0x19, .fatal = 0xE0, .field = &DramConfig::trrd, .fieldValue = 15, .name = "tRRD zero",
       .mutate = [](SpdFields& f) { f.trrd = 0; }},
      {.memFreq = 3, .lastPostCode = 0x20, .fatal = 0xED, .field = &DramConfig::trtp, .fieldValue = 15, .name = "tRTP",
       .mutate = [](SpdFields& f) { f.trtp = 151; }},
      {.memFreq = 3, .lastPostCode = 0x20, .fatal = 0xED, .field = &DramConfig::trtp, .fieldValue = 15, .name = "tRTP zero",
       .mutate = [](SpdFields& f) { f.trtp = 0; }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpdFields bad = TimingDimm();
    c.mutate(bad);
    // The failing DIMM in slot 2, after a good one; slot 3 is never reached.
    const test::StepOutcome d = Derive(c.memFreq, {{0, TimingDimm()}, {2, bad}, {3, TimingDimm()}});
    ASSERT_EQ(d.run.outcome, sim::Outcome::kFatal);
    EXPECT_EQ(d.fatalCode, c.fatal);
    const std::vector<uint8_t> steps = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x20};
    std::vector<uint8_t> codes = steps;
    for (uint8_t code : steps) {
      codes.push_back(code);
      // The code is added before the break, since the failing timing shows its progress code
      // first. For tRP that makes 12 codes in all, ten of them from the good DIMM in slot 0.
      if (code == c.lastPostCode) break;
    }
    EXPECT_EQ(d.postCodes, codes);
    // For the burst length case this is the first DIMM's tWR of 6, because the stop comes before
    // the second DIMM's tWR step.
    EXPECT_EQ(d.config.*c.field, c.fieldValue);
  }
}

}  // namespace
