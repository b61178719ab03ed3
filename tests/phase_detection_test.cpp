// Clock phase detection: the exact accesses of the small sampler operations, the alignment state
// machine against a scripted sampler, the midpoint rounding and its range stops, and the edge
// search against the board's sampler model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "sim/harness.h"
#include "sim/models/phase_sampler.h"
#include "sim/setup.h"
#include "tests/board_fixture.h"
#include "tests/calibration_test_support.h"
#include "tests/configs.h"

namespace {

using test::IoDelayLine;
using test::McLine;

// The alignment and the edge search tell three kinds of sample apart: all ones, all zeros, and a
// mixture of both, for which kMixed is the scripted word.
constexpr uint32_t kOnes = 0xFFFFFFFF;
constexpr uint32_t kZeros = 0;
constexpr uint32_t kMixed = 0x0F0F00FF;

// ---- Exact accesses of the small operations ----

struct SequenceCase {
  // The preset is put in place first, then body runs on the board, and expected lists the complete
  // trace it must leave, in order.
  uint32_t presetOffset;
  int presetWidth;
  uint32_t presetValue;
  uint32_t busyPolls;  // of the board's sampler, for ReadPhaseSample
  const char* name;
  std::function<void()> body = {};
  std::vector<std::string> expected = {};
};

// The whole trace is compared, so one extra read fails a case. The byte at 0x190 holds coarse in
// bits 3..0 and fine in bits 6..4. 0xA3 is coarse 3, fine 2, and a step raises fine to 6, giving
// 0xE3. From there the step needs two writes: coarse 4 first (0xE4), then fine 2 (0xA4). At coarse
// 15, fine 6 there is nowhere left to go, so nothing is written.
TEST(PhaseDetection, OperationsMakeExactlyTheirAccesses) {
  // clang-format off
  const std::vector<SequenceCase> cases = {
      {.presetOffset = 0x190, .presetWidth = 1, .presetValue = 0xA3,       .busyPolls = 0, .name = "StepPhaseDelay fine 2: one write from the first read, one read-back",
       .body = StepPhaseDelay,
       .expected = {McLine('r', 8, 0x190, 0xA3), McLine('w', 8, 0x190, 0xE3),
                    McLine('r', 8, 0x190, 0xE3)}},
      {.presetOffset = 0x190, .presetWidth = 1, .presetValue = 0xE3,       .busyPolls = 0, .name = "StepPhaseDelay fine 6 coarse < 15: coarse first, then fine from a new read",
       .body = StepPhaseDelay,
       .expected = {McLine('r', 8, 0x190, 0xE3), McLine('w', 8, 0x190, 0xE4),
                    McLine('r', 8, 0x190, 0xE4), McLine('w', 8, 0x190, 0xA4),
                    McLine('r', 8, 0x190, 0xA4)}},
      {.presetOffset = 0x190, .presetWidth = 1, .presetValue = 0xEF,       .busyPolls = 0, .name = "StepPhaseDelay fine 6 coarse 15: the read only",
       .body = StepPhaseDelay,
       .expected = {McLine('r', 8, 0x190, 0xEF)}},
      {.presetOffset = 0x190, .presetWidth = 1, .presetValue = 0x05,       .busyPolls = 0, .name = "StepPhaseDelay fine 0: fine becomes 2, no read-back",
       .body = StepPhaseDelay,
       .expected = {McLine('r', 8, 0x190, 0x05), McLine('w', 8, 0x190, 0x25)}},
      {.presetOffset = 0x190, .presetWidth = 1, .presetValue = 0xF9,       .busyPolls = 0, .name = "StepPhaseDelay fine 7: fine becomes 2, bit 7 kept",
       .body = StepPhaseDelay,
       .expected = {McLine('r', 8, 0x190, 0xF9), McLine('w', 8, 0x190, 0xA9)}},
      {.presetOffset = 0x1F8, .presetWidth = 4, .presetValue = 0x00000101, .busyPolls = 0, .name = "StepClockPhase: bit 19 set, then three delays",
       .body = StepClockPhase,
       .expected = {McLine('r', 32, 0x1F8, 0x00000101), McLine('w', 32, 0x1F8, 0x00080101),
                    IoDelayLine(), IoDelayLine(), IoDelayLine()}},
      {.presetOffset = 0x180, .presetWidth = 1, .presetValue = 0x41,       .busyPolls = 0, .name = "StartPhaseSample: bit 4 of the byte set, other bits kept",
       .body = StartPhaseSample,
       .expected = {McLine('r', 8, 0x180, 0x41), McLine('w', 8, 0x180, 0x51)}},
      {.presetOffset = 0x190, .presetWidth = 1, .presetValue = 0x02,       .busyPolls = 2, .name = "ReadPhaseSample: poll the done bit, then low half, then high half",
       .body = [] { StartPhaseSample(); EXPECT_EQ(ReadPhaseSample(), kOnes); },
       .expected = {McLine('r', 8, 0x180, 0x00), McLine('w', 8, 0x180, 0x10),
                    McLine('r', 16, 0x180, 0x0000), McLine('r', 16, 0x180, 0x0000),
                    McLine('r', 16, 0x180, 0x0100), McLine('r', 16, 0x184, 0xFFFF),
                    McLine('r', 16, 0x188, 0xFFFF)}},
  };
  // clang-format on
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSetup setup;
    // With busyPolls at 2 the word at 0x180 reads 0x0000 twice and then 0x0100, so the poll takes
    // three reads before the sample halves are fetched.
    setup.phaseSampler.busyPolls = c.busyPolls;
    setup.phaseSampler.ratioClass = 0;
    test::ControllerBoard b(setup);
    sim::Board& board = b.board;
    // A poke leaves no line in the trace, which is why the expected lists begin with the first
    // access of body.
    board.PokeMc(c.presetOffset, c.presetWidth, c.presetValue);
    const sim::RunResult run = sim::RunOnBoard(board, c.body);
    EXPECT_EQ(run.outcome, sim::Outcome::kReturned);
    EXPECT_EQ(b.AllLines(), c.expected);
  }
}

// From coarse 0, fine 0 the first step gives fine 2, and after that each coarse value takes two
// steps, fine 2 and fine 6. Index 2k therefore holds (k, 2) and index 2k + 1 holds (k, 6), which
// puts (15, 6) at index 31. The 33rd step shows that the setting stays there instead of wrapping.
TEST(PhaseDetection, PhaseDelayWalksHalfStepsAndStopsAtFifteenSix) {
  sim::BoardSetup setup;
  setup.phaseSampler.installed = false;
  test::ControllerBoard b(setup);
  sim::Board& board = b.board;
  // Bit 7 starts set and has to appear in each recorded setting, since a step may change only
  // coarse and fine.
  board.PokeMc(0x190, 1, 0x80);
  std::vector<uint32_t> settings;
  sim::RunOnBoard(board, [&] {
    for (int i = 0; i < 33; ++i) {
      StepPhaseDelay();
      settings.push_back(board.PeekMc(0x190, 1));
    }
  });
  // A run that ended early would have recorded fewer settings, and the fixed indexes below would
  // then be out of range.
  ASSERT_EQ(settings.size(), 33u);
  EXPECT_EQ(settings[0], 0xA0u);   // (0, 2)
  EXPECT_EQ(settings[1], 0xE0u);   // (0, 6)
  EXPECT_EQ(settings[2], 0xA1u);   // (1, 2)
  EXPECT_EQ(settings[30], 0xAFu);  // (15, 2)
  EXPECT_EQ(settings[31], 0xEFu);  // (15, 6) on the 32nd step
  EXPECT_EQ(settings[32], 0xEFu);  // and kept
}

// The done bit has no time limit: a sampler that never finishes hangs the boot in the poll.
TEST(PhaseDetection, SamplerThatNeverFinishesHangsInThePoll) {
  sim::BoardSetup setup;
  setup.phaseSampler.neverDone = true;
  test::ControllerBoard b(setup);
  sim::Board& board = b.board;
  const sim::RunResult run = sim::RunOnBoard(board, [] {
    StartPhaseSample();
    (void)ReadPhaseSample();
  });
  // The simulated board ends the endless poll with the kHang outcome, so the test itself finishes,
  // and hangAt names the register being polled.
  EXPECT_EQ(run.outcome, sim::Outcome::kHang);
  EXPECT_EQ(board.hangAt, "MC+0x180");
}

// ---- AlignClockPhase against a scripted sampler ----

struct AlignCase {
  // The two rates select N, the number of clock steps between seeing the change to zeros and
  // taking the Edge sample. A result of 0 means aligned, 1 means the search gave up.
  uint8_t fsbFreq, memFreq;  // N = AlignStepTable entry
  uint8_t result;
  const char* name;
  std::vector<uint32_t> script = {};  // one word per start, an unread last start included
  std::string log;                    // p = clock step, s = start, r = read
};

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}
// Builds a script from head, then the repeated word, then tail. Words({kOnes}, kMixed, 8,
// Words({}, kOnes, 9)) gives 1 + 8 + 9 = 18 words: the first sample, sixteen counted passes and
// the last start, which is not read.
std::vector<uint32_t> Words(std::vector<uint32_t> head, uint32_t word, int times,
                            std::vector<uint32_t> tail = {}) {
  for (int i = 0; i < times; ++i) head.push_back(word);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The first sample is taken without a step and picks the starting state; each later pass steps,
// starts and reads. Ones followed by zeros lead to Edge, which steps N times and samples again:
// ones there mean aligned. In the first case that is "ppp" and "sr" for N = 3. Any other word at
// Edge lowers N by one and the search looks for the change again, so zeros at each visit give
// steps of 3, 2, 1 and 0 before it gives up. Sixteen counted passes in one state also end it.
TEST(PhaseDetection, AlignClockPhaseStateMachine) {
  // clang-format off
  const std::vector<AlignCase> cases = {
      {.fsbFreq = 0, .memFreq = 3, .result = 0, .name = "ones, change to zeros, N = 3 steps later ones: aligned",
       .script = {kOnes, kOnes, kZeros, kOnes},
       .log = "sr" "psr" "psr" "ppp" "sr"},
      {.fsbFreq = 1, .memFreq = 2, .result = 1, .name = "N = 0 (bus 533, 667): the Edge sample without a step decides, zeros give up",
       .script = {kOnes, kZeros, kZeros},
       .log = "sr" "psr" "sr"},
      {.fsbFreq = 1, .memFreq = 2, .result = 0, .name = "N = 0 and the Edge sample reads ones: aligned",
       .script = {kOnes, kZeros, kOnes},
       .log = "sr" "psr" "sr"},
      {.fsbFreq = 0, .memFreq = 3, .result = 1, .name = "Rising sees zeros again: gives up at once",
       .script = {kZeros, kMixed, kZeros},
       .log = "sr" "psr" "psr"},
      {.fsbFreq = 0, .memFreq = 3, .result = 0, .name = "a failed Edge lowers N and re-enters Mixed; the next Edge steps N - 1 times",
       .script = {kOnes, kZeros, kMixed, kOnes, kZeros, kOnes},
       .log = "sr" "psr" "ppp" "sr" "psr" "psr" "pp" "sr"},
      {.fsbFreq = 0, .memFreq = 3, .result = 1, .name = "zeros at every Edge: N + 1 visits, then gives up",
       .script = {kOnes, kZeros, kZeros, kOnes, kZeros, kZeros, kOnes, kZeros, kZeros, kOnes,
                  kZeros, kZeros},
       .log = "sr" "psr" "ppp" "sr" "psr" "psr" "pp" "sr" "psr" "psr" "p" "sr" "psr" "psr" "sr"},
      {.fsbFreq = 2, .memFreq = 3, .result = 1, .name = "Ones counts ones and mixed 16 times, then steps, starts and gives up unread",
       .script = Words({kOnes}, kMixed, 8, Words({}, kOnes, 9)),
       .log = "sr" + Repeat("psr", 16) + "ps"},
      {.fsbFreq = 2, .memFreq = 2, .result = 1, .name = "the pass counter restarts on entering a state",
       .script = Words(Words({kMixed}, kMixed, 10), kZeros, 18),
       .log = "sr" + Repeat("psr", 10) + "psr" + Repeat("psr", 16) + "ps"},
      {.fsbFreq = 2, .memFreq = 2, .result = 0, .name = "Zeros to Rising, Rising counts mixed, Rising to Ones, then the edge",
       .script = {kZeros, kMixed, kMixed, kOnes, kZeros, kOnes},
       .log = "sr" "psr" "psr" "psr" "psr" "ppppp" "sr"},
  };
  // clang-format on
  for (const AlignCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSetup setup;
    // The board's own sampler model stays out, so that the scripted one answers the sampler
    // registers.
    setup.phaseSampler.installed = false;
    test::ControllerBoard b(setup);
    sim::Board& board = b.board;
    auto* sampler = calib_test::ScriptedSampler::Install(board, c.script);
    // AtRates takes the memory rate first, while the case tables list the bus rate first; swapping
    // them would select another N.
    const DramConfig config = configs::AtRates(c.memFreq, c.fsbFreq);
    // 0xFF is neither result, so a run that stops before the assignment fails the check below.
    uint8_t result = 0xFF;
    sim::RunOnBoard(board, [&] { result = AlignClockPhase(&config); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sampler->log, c.log);
    // Each start uses up one word even when it is not read, so a leftover word means the search
    // ended too early.
    EXPECT_EQ(sampler->Unused(), 0u);
  }
}

// The board's sampler: with its defaults the alignment succeeds for every step count it uses,
// from any starting clock phase; a zeros stretch longer than the step count makes it give up.
TEST(PhaseDetection, BoardSamplerAlignsByDefaultAndFailsOnDemand) {
  // The Edge sample must land past the zeros stretch. Two phases of zeros are shorter than the
  // smallest N here, 3, so the first four rows align. With eight phases, three steps from the
  // first zeros still read zeros, and the retries step even less, so the last row gives up.
  struct Case {
    uint8_t fsbFreq, memFreq;  // N = 6, 3, 5, 4
    uint32_t zerosPhaseLength;
    uint8_t result;
  };
  for (const Case& c :
       {Case{0, 2, 2, 0}, Case{0, 3, 2, 0}, Case{2, 2, 2, 0}, Case{2, 3, 2, 0}, Case{0, 3, 8, 1}}) {
    // The starting phase decides what the first sample reads and so which state the search begins
    // in.
    for (uint32_t startPhase = 0; startPhase < 16; ++startPhase) {
      SCOPED_TRACE(testing::Message()
                   << "fsbFreq " << int{c.fsbFreq} << " memFreq " << int{c.memFreq} << " zeros "
                   << c.zerosPhaseLength << " start phase " << startPhase);
      sim::BoardSetup setup;
      setup.phaseSampler.startPhase = startPhase;
      setup.phaseSampler.zerosPhaseLength = c.zerosPhaseLength;
      test::ControllerBoard b(setup);
      sim::Board& board = b.board;
      const DramConfig config = configs::AtRates(c.memFreq, c.fsbFreq);
      uint8_t result = 0xFF;
      sim::RunOnBoard(board, [&] { result = AlignClockPhase(&config); });
      EXPECT_EQ(result, c.result);
    }
  }
}

// ---- Midpoint rounding and range stops ----

struct MidpointCase {
  // p1 and p2 are positions on the delay line, coarse * coarseStep + fine * fineStep. With steps
  // of 101 and 13, the setting (3, 6) lies at 303 + 78 = 381 and (4, 6) at 404 + 78 = 482.
  uint32_t p1, p2, coarseStep, fineStep;
  uint8_t setting;    // expected low seven bits, when no stop
  uint8_t fatalCode;  // 0 = no stop
  const char* name;
};

// The mean is split into whole coarse steps and a remainder, and the remainder is rounded up to
// fine steps. For 431 that is 4 coarse with 27 left, and 27 / 13 rounds up to 3, so the setting is
// 0x34. For 398 it is 3 coarse with 95 left, which rounds up to 8 fine steps; fine has only three
// bits, so this becomes coarse 4, fine 0. The same carry at 1610 would need coarse 16, which the
// four-bit field cannot hold.
TEST(PhaseDetection, MidpointRoundsFineUpAndStopsOutOfRange) {
  // clang-format off
  const std::vector<MidpointCase> cases = {
      {.p1 = 381,  .p2 = 482,  .coarseStep = 101, .fineStep = 13, .setting = 0x34, .fatalCode = 0,    .name = "class 0: (3,6) and (4,6) give mid 431 = (4, 3) rounded up"},
      {.p1 = 228,  .p2 = 228,  .coarseStep = 101, .fineStep = 13, .setting = 0x22, .fatalCode = 0,    .name = "a remainder that is a multiple of the fine step is not rounded"},
      {.p1 = 229,  .p2 = 230,  .coarseStep = 101, .fineStep = 13, .setting = 0x32, .fatalCode = 0,    .name = "the mid rounds down: 229 + 230 gives 229"},
      {.p1 = 398,  .p2 = 398,  .coarseStep = 101, .fineStep = 13, .setting = 0x04, .fatalCode = 0,    .name = "fine rounded up to 8 carries into coarse"},
      {.p1 = 1497, .p2 = 1497, .coarseStep = 95,  .fineStep = 12, .setting = 0x6F, .fatalCode = 0,    .name = "class 1 largest reachable: (15, 6) twice"},
      {.p1 = 1616, .p2 = 1616, .coarseStep = 101, .fineStep = 13, .setting = 0,    .fatalCode = 0x50, .name = "coarse above 15 stops with 0x50"},
      {.p1 = 1610, .p2 = 1610, .coarseStep = 101, .fineStep = 13, .setting = 0,    .fatalCode = 0x50, .name = "a carry into coarse 16 stops with 0x50"},
      // The real steps keep fine at 7 or below (a coarse step is under eight fine steps); wider
      // coarse steps show the stop.
      {.p1 = 95,   .p2 = 95,   .coarseStep = 200, .fineStep = 10, .setting = 0,    .fatalCode = 0x51, .name = "fine above 7 stops with 0x51"},
  };
  // clang-format on
  for (const MidpointCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board;
    uint8_t setting = 0xFF;
    const sim::RunResult run = sim::RunOnBoard(
        board, [&] { setting = PhaseMidpointSetting(c.p1, c.p2, c.coarseStep, c.fineStep); });
    // After a stop the function has not returned, so setting still holds 0xFF and only the code is
    // checked.
    if (c.fatalCode) {
      EXPECT_EQ(run.outcome, sim::Outcome::kFatal);
      EXPECT_EQ(board.fatalCode, c.fatalCode);
    } else {
      EXPECT_EQ(run.outcome, sim::Outcome::kReturned);
      EXPECT_EQ(setting, c.setting);
    }
  }
}

// ---- LocatePhaseEdge against the board's sampler ----

struct EdgeCase {
  uint8_t ratioClass;
  // The sampler reads ones below edge, mixed words for the next bandWidth units, and pastBandWord
  // beyond that. Zeros there end a good search; ones make it fail.
  uint32_t edge, bandWidth, pastBandWord;
  uint8_t initial;  // MC+0x190 before the search (bit 7 must survive)
  uint8_t result;
  uint8_t final190;
  uint32_t samples;  // starts the sampler saw
  const char* name;
};

// fsbFreq / memFreq pairings of each class, for the search's step sizes.
DramConfig ConfigOfClass(uint8_t ratioClass) {
  // The class set in the sampler model and the class the search derives from these rates must
  // agree. Otherwise the two would turn the same byte at 0x190 into different positions.
  if (ratioClass == 1) return configs::AtRates(configs::kDdr800, configs::kBus800);
  if (ratioClass == 2) return configs::AtRates(configs::kDdr667, configs::kBus1066);
  return configs::AtRates(configs::kDdr533, configs::kBus533);
}

// The search steps before each sample, so from 0x00 the first one is taken at (0, 2). In the first
// case the band covers 370 to 470. The eighth sample, (3, 6) at 381, is the first mixed one and
// the tenth, (4, 6) at 482, reads zeros. Their midpoint 431 gives 0x34, and bit 7 is carried over
// from the initial 0x80.
TEST(PhaseDetection, LocatePhaseEdgeFindsTheBandOrGivesUp) {
  // clang-format off
  const std::vector<EdgeCase> cases = {
      {.ratioClass = 0, .edge = 370,    .bandWidth = 100,    .pastBandWord = 0,     .initial = 0x80, .result = 0, .final190 = 0x80 | 0x34, .samples = 10,     .name = "class 0: first mixed (3,6), first zeros (4,6): parks at (4,3)"},
      {.ratioClass = 1, .edge = 600,    .bandWidth = 200,    .pastBandWord = 0,     .initial = 0x00, .result = 0, .final190 = 0x67,        .samples = 18,     .name = "class 1 default band 600..800: parks at (7,6)"},
      {.ratioClass = 2, .edge = 600,    .bandWidth = 200,    .pastBandWord = 0,     .initial = 0x00, .result = 0, .final190 = 0x67,        .samples = 18,     .name = "class 2 default band: parks at (7,6)"},
      {.ratioClass = 0, .edge = 0,      .bandWidth = 0,      .pastBandWord = 0,     .initial = 0x00, .result = 0, .final190 = 0x20,        .samples = 1,      .name = "first sample zeros: success at (0,2)"},
      {.ratioClass = 0, .edge = 400,    .bandWidth = 0,      .pastBandWord = 0,     .initial = 0x80, .result = 0, .final190 = 0x80 | 0x24, .samples = 9,      .name = "ones straight to zeros: success where the zeros start, (4,2)"},
      {.ratioClass = 0, .edge = 100000, .bandWidth = 0,      .pastBandWord = 0,     .initial = 0x00, .result = 1, .final190 = 0x6F,        .samples = 72,     .name = "never leaves ones: saturates at (15,6), 71 samples read, fails"},
      {.ratioClass = 0, .edge = 370,    .bandWidth = 100,    .pastBandWord = kOnes, .initial = 0x00, .result = 1, .final190 = 0x64,        .samples = 10,     .name = "ones during the mixed run: fails where it was seen"},
      {.ratioClass = 0, .edge = 370,    .bandWidth = 100000, .pastBandWord = 0,     .initial = 0x00, .result = 1, .final190 = 0x6F,        .samples = 8 + 72, .name = "mixed for more than 71 samples: fails"},
  };
  // clang-format on
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSetup setup;
    setup.phaseSampler.ratioClass = c.ratioClass;
    setup.phaseSampler.edge = c.edge;
    setup.phaseSampler.bandWidth = c.bandWidth;
    setup.phaseSampler.pastBandWord = c.pastBandWord;
    test::ControllerBoard b(setup);
    sim::Board& board = b.board;
    board.PokeMc(0x190, 1, c.initial);
    const DramConfig config = ConfigOfClass(c.ratioClass);
    uint8_t result = 0xFF;
    sim::RunOnBoard(board, [&] { result = LocatePhaseEdge(&config); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(board.PeekMc(0x190, 1), c.final190);
    // Only byte writes to 0x180 are starts; the polls of the same register are reads and must not
    // be counted.
    const auto starts = test::TraceLines(board, [](const sim::TraceEntry& e) {
      return e.write && e.width == 1 && e.address == MC(0x180);
    });
    EXPECT_EQ(starts.size(), c.samples);
    // With no band the search parks where the zeros begin, so there is no middle to compare with.
    if (c.result == 0 && c.bandWidth > 0) {
      // The parked setting lies within half a coarse step of the band's middle.
      const DelayStep steps = DelayStepTable[c.ratioClass];
      // This turns the final byte back into a position; the mask 0x07 drops bit 7. 0x34 gives 4 *
      // 101 + 3 * 13 = 443, which is 23 from the middle of 370 to 470 and within the allowed 50.
      const uint32_t parked =
          (c.final190 & 0x0F) * steps.coarseStep + ((c.final190 >> 4) & 0x07) * steps.fineStep;
      const int middle = static_cast<int>(c.edge + c.bandWidth / 2);
      EXPECT_LE(std::abs(static_cast<int>(parked) - middle), steps.coarseStep / 2);
    }
  }
}

}  // namespace
