// The shipped image on the emulated processor against the host build: every boot here runs on
// both engines and must give the same trace, outcome, records and kept state, access for access.
// Every firmware boot must also stay within the stack depth the static checker proves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "sim/firmware_engine.h"
#include "sim/harness.h"
#include "sim/reset_recovery.h"
#include "sim/setup.h"
#include "spd_test_support.h"
#include "tools/sweep_grid/sweep_space.h"
#include "tools/trace/cmd_trace.h"

namespace {

struct Boot {
  std::unique_ptr<sim::Board> board = std::make_unique<sim::Board>();
  sim::BootRecords records;
  sim::RunResult run;
};

// One boot set up in the order `meminit run` uses: devices, kept state, presets.
Boot BootOn(sim::Engine engine, const sim::BoardSetup& setup, const MemoryInitParams& params,
            const sim::KeptState& kept, int64_t resetAt = -1) {
  Boot boot;
  sim::InstallDevices(*boot.board, setup);
  boot.board->ignoreResets = setup.ignoreResets;
  boot.board->SetRecordTrace(true);
  boot.board->LoadKept(kept);
  boot.board->ApplyPresets(setup.presets);
  boot.board->SetResetAt(resetAt);
  boot.records.params = params;
  boot.run = sim::RunBoot(*boot.board, boot.records, engine);
  return boot;
}

std::string TraceText(const sim::Board& board) {
  std::ostringstream out;
  sim::WriteTrace(out, board.trace);
  return out.str();
}

template <typename T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The deepest stack seen over the suite, per kind of boot, for the figures in the log.
struct Depths {
  std::map<std::string, std::pair<uint32_t, uint64_t>> deepest;  // stack bytes, instructions
  void Note(const std::string& kind, const sim::FirmwareFigures& f) {
    auto& d = deepest[kind];
    d.first = std::max(d.first, f.stackBytes);
    d.second = std::max(d.second, f.instructions);
  }
  ~Depths() {
    for (const auto& [kind, d] : deepest)
      std::printf("firmware boots, %s: deepest stack %u bytes, most instructions %llu\n",
                  kind.c_str(), d.first, static_cast<unsigned long long>(d.second));
  }
};
Depths& SeenDepths() {
  static Depths depths;
  return depths;
}

// The checker's worst-case stack depth from the entry point, from its own report.
uint32_t CheckedStackBound() {
  static const uint32_t bound = [] {
    const std::string command = std::string(MEMINIT_FWCHECK_COMMAND) + " --check footprint";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0u;
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(worst-case stack (\d+) of)"))) return 0u;
    return static_cast<uint32_t>(std::stoul(m[1]));
  }();
  return bound;
}

// The two boots agree in everything the tools show.
::testing::AssertionResult Agree(const Boot& host, const Boot& firmware) {
  const sim::Trace &ta = host.board->trace, &tb = firmware.board->trace;
  const bool sameTrace = ta.events == tb.events && ta.entries.size() == tb.entries.size() &&
                         std::equal(ta.entries.begin(), ta.entries.end(), tb.entries.begin(),
                                    [](const sim::TraceEntry& x, const sim::TraceEntry& y) {
                                      return x.space == y.space && x.write == y.write &&
                                             x.width == y.width && x.address == y.address &&
                                             x.value == y.value && x.event == y.event;
                                    });
  if (!sameTrace) {
    const std::string a = TraceText(*host.board), b = TraceText(*firmware.board);
    const auto la = tools::SplitTraceLines(a), lb = tools::SplitTraceLines(b);
    const tools::TraceDiff diff = tools::DiffTraces(la, lb, 3);
    return ::testing::AssertionFailure()
           << "traces differ:\n"
           << (diff.hunks.empty()
                   ? ""
                   : tools::FormatTraceDiff(diff, "host", la.size(), "firmware", lb.size()));
  }
  if (host.run.outcome != firmware.run.outcome || host.run.detail != firmware.run.detail) {
    return ::testing::AssertionFailure()
           << "outcome " << sim::OutcomeName(host.run.outcome) << " (" << host.run.detail
           << ") on the host, " << sim::OutcomeName(firmware.run.outcome) << " ("
           << firmware.run.detail << ") on the firmware";
  }
  const sim::BootRecords &r = host.records, &s = firmware.records;
  if (!SameBytes(r.params, s.params)) return ::testing::AssertionFailure() << "params differ";
  if (!SameBytes(r.result, s.result)) return ::testing::AssertionFailure() << "result differs";
  if (!SameBytes(r.spdBlock, s.spdBlock))
    return ::testing::AssertionFailure() << "SPD block differs";
  if (!SameBytes(r.config, s.config)) return ::testing::AssertionFailure() << "config differs";
  const sim::KeptState ka = host.board->SaveKept(), kb = firmware.board->SaveKept();
  if (ka.cmos != kb.cmos) return ::testing::AssertionFailure() << "CMOS (saved image) differs";
  if (ka.registers != kb.registers || ka.mcWindow != kb.mcWindow)
    return ::testing::AssertionFailure() << "kept registers differ";
  if (host.board->accessCount != firmware.board->accessCount)
    return ::testing::AssertionFailure() << "access counts differ";
  if (!firmware.run.firmware) return ::testing::AssertionFailure() << "no firmware figures";
  if (firmware.run.firmware->stackBytes > CheckedStackBound()) {
    return ::testing::AssertionFailure()
           << "stack " << firmware.run.firmware->stackBytes << " bytes, deeper than the "
           << CheckedStackBound() << " the checker proves";
  }
  return ::testing::AssertionSuccess();
}

// Boots on both engines, checks they agree, and returns the host's boot (to chain from).
Boot BootBoth(const std::string& kind, const sim::BoardSetup& setup, const MemoryInitParams& params,
              const sim::KeptState& kept, int64_t resetAt = -1) {
  Boot host = BootOn(sim::Engine::kHost, setup, params, kept, resetAt);
  Boot firmware = BootOn(sim::Engine::kFirmware, setup, params, kept, resetAt);
  EXPECT_TRUE(Agree(host, firmware)) << kind;
  if (firmware.run.firmware) SeenDepths().Note(kind, *firmware.run.firmware);
  return host;
}

MemoryInitParams Mode(uint8_t bootMode) {
  MemoryInitParams params{};
  params.bootMode = bootMode;
  return params;
}

TEST(FirmwareEngine, CheckerBoundIsReadable) {
  EXPECT_GT(CheckedStackBound(), 0u) << "no worst-case stack figure in the checker's report";
}

// The comparison sees a boot that went another way: one module fewer, or another parameter.
TEST(FirmwareEngine, AgreementNoticesAnotherBoot) {
  const sim::BoardSetup setup = sim::DefaultBoardSetup();
  sim::BoardSetup oneModule = setup;
  oneModule.spd[2].reset();
  MemoryInitParams hole = Mode(0);
  hole.pciHoleMb = 1024;
  const Boot host = BootOn(sim::Engine::kHost, setup, Mode(0), sim::KeptState{});
  EXPECT_FALSE(Agree(host, BootOn(sim::Engine::kFirmware, oneModule, Mode(0), sim::KeptState{})));
  EXPECT_FALSE(Agree(host, BootOn(sim::Engine::kFirmware, setup, hole, sim::KeptState{})));
  EXPECT_TRUE(Agree(host, BootOn(sim::Engine::kFirmware, setup, Mode(0), sim::KeptState{})));
}

// Cold, resume, warm start (and the warm-start reset of a revision-0 host bridge) for each data
// rate on each bus with one and two channels; the golden boots are among them.
TEST(FirmwareEngine, EndToEndBootsAgree) {
  struct Case {
    int rate;
    uint8_t bus;
    int channels;
    uint8_t revision;
  };
  std::vector<Case> cases;
  for (int rate : {533, 667, 800})
    for (uint8_t bus : {0, 1, 2})
      for (int channels : {1, 2}) cases.push_back({rate, bus, channels, 3});
  cases.push_back({800, 0, 2, 0});
  cases.push_back({533, 2, 1, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "DDR2-" << c.rate << " bus " << int(c.bus) << ", "
                                      << c.channels << " channel(s), revision " << int(c.revision));
    sim::BoardSetup setup;
    setup.spd[0] = test::ModuleOfGrade(c.rate);
    if (c.channels == 2) setup.spd[2] = test::ModuleOfGrade(c.rate);
    setup.clockSelect.busRateIndex = c.bus;
    setup.presets.push_back({sim::Space::kMem, HB(0x08), 1, c.revision});
    const Boot cold = BootBoth("cold", setup, Mode(0), sim::KeptState{});
    ASSERT_EQ(cold.run.outcome, sim::Outcome::kReturned);
    BootBoth("resume", setup, Mode(1), cold.board->SaveKeptAfter(0x0E));
    const Boot warm = BootBoth("warm start", setup, Mode(0), cold.board->SaveKeptAfter(0x06));
    if (warm.run.outcome == sim::Outcome::kReset)
      BootBoth("after the warm-start reset", setup, Mode(0), warm.board->SaveKept());
  }
}

// The golden boots' traces, reviewed when they were made, come out of the image as they are.
TEST(FirmwareEngine, GoldenBootTracesComeOutOfTheImage) {
  struct Golden {
    const char* file;
    int rate;
    uint8_t bus;
    int channels;
    bool resume;
  };
  const Golden goldens[] = {
      {"boot_default.trace", 667, 0, 2, false},
      {"boot_800_bus800_one_channel.trace", 800, 2, 1, false},
      {"boot_533_bus533_resume.trace", 533, 1, 2, true},
  };
  for (const Golden& g : goldens) {
    SCOPED_TRACE(g.file);
    sim::BoardSetup setup;
    setup.spd[0] = test::ModuleOfGrade(g.rate);
    if (g.channels == 2) setup.spd[2] = test::ModuleOfGrade(g.rate);
    setup.clockSelect.busRateIndex = g.bus;
    setup.presets.push_back({sim::Space::kMem, HB(0x08), 1, 0x03});
    Boot boot = BootOn(sim::Engine::kFirmware, setup, Mode(0), sim::KeptState{});
    if (g.resume)
      boot = BootOn(sim::Engine::kFirmware, setup, Mode(1), boot.board->SaveKeptAfter(0x0E));
    std::ifstream in(std::string(MEMINIT_TEST_DATA) + "/golden/" + g.file, std::ios::binary);
    const std::string golden((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    ASSERT_FALSE(golden.empty());
    const std::string produced = TraceText(*boot.board);
    const auto a = tools::SplitTraceLines(golden), b = tools::SplitTraceLines(produced);
    const tools::TraceDiff diff = tools::DiffTraces(a, b, 3);
    EXPECT_TRUE(diff.hunks.empty())
        << tools::FormatTraceDiff(diff, g.file, a.size(), "firmware", b.size());
  }
}

// The two reset paths of the entry (an earlier run that never finished, a pending reset status)
// and the parameter record's reserves, on the built-in board.
TEST(FirmwareEngine, EntryPathsAgree) {
  struct Case {
    const char* name;
    uint32_t a2;  // D31F0+0xA2 before the boot
    bool ignoreResets;
    uint16_t upper, lower;
    uint32_t hole;
  };
  const Case cases[] = {
      {"interrupted run", 0x80, false, 0, 0, 0},
      {"interrupted run, reset ignored", 0x80, true, 0, 0, 0},
      {"pending reset status", 0x04, false, 0, 0, 0},
      {"reserves and a 1 GiB hole", 0, false, 8, 1, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSetup setup = sim::DefaultBoardSetup();
    setup.ignoreResets = c.ignoreResets;
    if (c.a2 != 0) setup.presets.push_back({sim::Space::kMem, D31F0(0xA2), 1, c.a2});
    MemoryInitParams params = Mode(0);
    params.upperReserveMb = c.upper;
    params.lowerReserveMb = c.lower;
    params.pciHoleMb = c.hole;
    BootBoth("entry paths", setup, params, sim::KeptState{});
  }
}

// The misbehaving boards of the hardening tests.
TEST(FirmwareEngine, HostileBoardsAgree) {
  for (int slot = 0; slot < 4; ++slot) {
    for (int byte = 0; byte < 48; ++byte) {
      sim::BoardSetup setup = sim::DefaultBoardSetup();
      setup.smbus.failAtByte[slot] = byte;
      BootBoth("hostile", setup, Mode(0), sim::KeptState{});
    }
  }
  for (uint8_t reported = 0; reported < 8; ++reported) {
    sim::BoardSetup setup = sim::DefaultBoardSetup();
    setup.clockSelect.reportedRate = reported;
    BootBoth("hostile", setup, Mode(0), sim::KeptState{});
  }
  void (*const spoils[])(sim::BoardSetup&) = {
      [](sim::BoardSetup& s) {
        s.presets.push_back({sim::Space::kMem, kStatusByteAddress, 1, 0});
      },
      [](sim::BoardSetup& s) { s.smbus.busyReads = 1 << 30; },
      [](sim::BoardSetup& s) { s.compensation.busyReads = 1u << 30; },
      [](sim::BoardSetup& s) {
        s.presets.push_back({sim::Space::kMem, MC(0x1A8), 1, 0x20});
      },
      [](sim::BoardSetup& s) { s.phaseSampler.neverDone = true; },
  };
  for (auto spoil : spoils) {
    sim::BoardSetup setup = sim::DefaultBoardSetup();
    spoil(setup);
    const Boot boot = BootBoth("hostile", setup, Mode(0), sim::KeptState{});
    EXPECT_EQ(boot.run.outcome, sim::Outcome::kHang);
  }
}

// Reset-recovery chains on the built-in board: a reset before every 7th access of a cold and
// of a warm boot, and of a warm boot on a revision-0 host bridge (whose warm start asks for a
// reset of its own), then the boots the module's reset paths ask for, each on both engines.
TEST(FirmwareEngine, ResetRecoveryChainsAgree) {
  const sim::BoardSetup plain = sim::DefaultBoardSetup();
  sim::BoardSetup revision0 = plain;
  revision0.presets.push_back({sim::Space::kMem, HB(0x08), 1, 0x00});
  const std::pair<sim::BoardSetup, sim::KeptState> chains[] = {
      {plain, sim::KeptState{}},
      {plain, sim::WarmStartState(plain)},
      {revision0, sim::WarmStartState(revision0)},
  };
  for (const auto& [setup, start] : chains) {
    const Boot whole = BootOn(sim::Engine::kHost, setup, Mode(0), start);
    for (uint64_t point = 0; point < whole.board->accessCount; point += 7) {
      SCOPED_TRACE(::testing::Message() << "reset before access " << point);
      Boot boot = BootBoth("reset recovery", setup, Mode(0), start, static_cast<int64_t>(point));
      for (int boots = 0; boot.run.outcome == sim::Outcome::kReset && boots < 4; ++boots)
        boot = BootBoth("reset recovery", setup, Mode(0), boot.board->SaveKept());
      EXPECT_EQ(boot.run.outcome, sim::Outcome::kReturned);
    }
  }
}

// A seeded sample of the sweep's default grid: refusals, odd geometries, every slot layout.
TEST(FirmwareEngine, SampledSweepSetsAgree) {
  tools::SweepSpace space;
  space.modules = tools::DefaultGrid();
  tools::SweepPlan plan;
  plan.spaceSize = space.Size();
  plan.sampled = true;
  plan.count = 3000;
  plan.seed = 17;
  std::map<sim::Outcome, int> outcomes;
  for (uint64_t row = 0; row < plan.Rows(); ++row) {
    const sim::BoardSetup setup = space.Setup(space.At(plan.SetIndex(row)));
    const Boot boot = BootBoth("sweep set", setup, Mode(0), sim::KeptState{});
    ++outcomes[boot.run.outcome];
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(outcomes[sim::Outcome::kReturned], 100);  // the sample boots as well as refuses
  EXPECT_GT(outcomes[sim::Outcome::kFatal], 100);
}

}  // namespace
