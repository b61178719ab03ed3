// The board's quick paths change nothing: a boot without trace (the inline storage path) and a
// replay on the lightest board end exactly like the traced boot, access for access.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "sim/harness.h"
#include "sim/setup.h"

namespace {

// Boots one board setup three ways and requires the same end each time: traced, untraced, and
// replayed from the values the traced boot read. BootOn builds and runs the first two and gathers
// what each left behind in a Boot. The traced one must come first in each case, because its trace
// supplies the reads, outcome and access count that the replay starts from.
struct Boot {
  sim::RunResult run;
  sim::BootRecords records;
  uint64_t accesses = 0;
  std::vector<uint8_t> postCodes;
  uint8_t fatalCode = 0;
  std::string hangAt;
  sim::KeptState kept;
  std::unique_ptr<sim::Board> board;
};

// Takes the setup by value, so switching the trace on or off stays local to this boot. The board
// moves out with the result because its trace is read after the return.
Boot BootOn(sim::BoardSetup setup, bool trace) {
  setup.recordTrace = trace;
  Boot boot;
  boot.board = std::make_unique<sim::Board>();
  sim::InstallDevices(*boot.board, setup);
  boot.board->ApplyPresets(setup.presets);
  boot.run = sim::RunBoot(*boot.board, boot.records);
  boot.accesses = boot.board->accessCount;
  boot.postCodes = boot.board->postCodes;
  boot.fatalCode = boot.board->fatalCode;
  boot.hangAt = boot.board->hangAt;
  boot.kept = boot.board->SaveKept();
  return boot;
}

// Takes the run and records separately because the replay has no Boot to pass. Comparing bytes
// covers every field of both structs, including ones added later, but also any padding.
void ExpectSameEnd(const Boot& a, const sim::RunResult& run, const sim::BootRecords& records,
                   const std::string& what) {
  EXPECT_EQ(a.run.outcome, run.outcome) << what;
  EXPECT_EQ(std::memcmp(&a.records.config, &records.config, sizeof(DramConfig)), 0) << what;
  EXPECT_EQ(std::memcmp(&a.records.result, &records.result, sizeof(MemoryInitResult)), 0) << what;
}

TEST(BoardPaths, WithoutTraceAndReplayEndLikeTheTracedBoot) {
  struct Case {
    const char* what;
    std::vector<sim::PresetRegister> presets;
  };
  const Case cases[] = {
      {"default board", {}},
      {"800 MT/s bus, revision 0",
       {{sim::Space::kMem, MC(0xC00), 1, 2}, {sim::Space::kMem, HB(0x08), 1, 0}}},
      {"1333 MT/s bus: fatal", {{sim::Space::kMem, MC(0xC00), 1, 3}}},
      {"interrupted earlier run: reset", {{sim::Space::kMem, D31F0(0xA2), 1, 0x80}}},
      {"compensation never ends: hang", {{sim::Space::kMem, MC(0x130), 1, 0x01}}},
  };
  for (const Case& c : cases) {
    sim::BoardSetup setup = sim::DefaultBoardSetup();
    // Replaces the whole preset list, so the default case runs with none.
    setup.presets = c.presets;
    const Boot traced = BootOn(setup, true);
    const Boot quick = BootOn(setup, false);
    ExpectSameEnd(traced, quick.run, quick.records, c.what);
    EXPECT_EQ(traced.accesses, quick.accesses) << c.what;
    EXPECT_EQ(traced.postCodes, quick.postCodes) << c.what;
    EXPECT_EQ(traced.fatalCode, quick.fatalCode) << c.what;
    EXPECT_EQ(traced.hangAt, quick.hangAt) << c.what;
    EXPECT_EQ(traced.kept.cmos, quick.kept.cmos) << c.what;
    EXPECT_EQ(traced.kept.mcF14, quick.kept.mcF14) << c.what;

    // Only the traced board can supply these, as the quick one records nothing.
    const std::vector<uint32_t> reads = sim::ReadValues(traced.board->trace);
    sim::Board light;
    // This board gets no devices and no presets: its reads are answered from the list, which is
    // passed by pointer and must outlive the run.
    light.StartReplay(&reads, traced.run.outcome, traced.accesses);
    sim::BootRecords replayed;
    const sim::RunResult run = sim::RunBoot(light, replayed);
    ExpectSameEnd(traced, run, replayed, c.what);
    // Every recorded read is answered, but for a hang's last one, which ends the run.
    EXPECT_EQ(light.ReplayPosition(), reads.size() - (run.outcome == sim::Outcome::kHang))
        << c.what;
    EXPECT_EQ(light.accessCount, traced.accesses) << c.what;
  }
}

}  // namespace
