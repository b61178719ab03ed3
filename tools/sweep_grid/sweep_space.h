// The space of DIMM sets a sweep runs: the modules a slot can hold (a grid of synthetic SPD
// contents, or the dumps of a folder), which slots take part, and the bus rates and host-bridge
// revisions each set is crossed with. Every set has an index; the index alone gives the set, so
// any share of the space can be run anywhere.
#ifndef MEMINIT_TOOLS_SWEEP_GRID_SWEEP_SPACE_H_
#define MEMINIT_TOOLS_SWEEP_GRID_SWEEP_SPACE_H_

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/setup.h"

namespace tools {

// One module a slot can hold.
struct SweepModule {
  std::string name;  // short, without commas or spaces: CSV- and shell-friendly
  std::vector<uint8_t> spd;
};

// A speed grade: the data rate and the CAS latencies the module lists, with the cycle- and
// access-time bytes at its three highest latencies (SPD bytes 9/10, 23/24, 25/26).
struct SpeedGrade {
  const char* name;
  uint8_t casLatencies;
  uint8_t tck[3];
  uint8_t tac[3];
};
const std::vector<SpeedGrade>& SpeedGrades();

// The axes of a module grid. The grid is every combination of the axes' values.
struct GridAxes {
  std::vector<int> rows, cols, banks, width, ranks;
  std::vector<std::string> speed;  // names from SpeedGrades()
  std::vector<int> ecc;            // 0 or 1: SPD byte 11 bit 1
  std::vector<int> moduleType;     // SPD byte 20: 4 SO-DIMM, 1 registered, 2 unbuffered
  std::vector<int> burst;          // SPD byte 16: 0x0C bursts of 4 and 8, 0x04 only 4
  std::vector<int> memoryType;     // SPD byte 2: 8 DDR2, 7 DDR1
  // Each axis that is empty takes the reference module's single value (a 1 GiB single-rank
  // DDR2-667 SO-DIMM of 1 Gbit x8 eight-bank devices).
};

// The module grid built from `axes`.
std::vector<SweepModule> BuildGrid(const GridAxes& axes);
// The default grid: every rank organisation the module has a geometry code for, single- and
// dual-rank, at three speed grades, and beside them one module for each usual reason of refusal
// (an organisation without a code, DDR1, registered, unbuffered, ECC, x4, four ranks, no burst
// of eight, no CAS latency the board can use, a speed grade too slow for 533 MT/s).
std::vector<SweepModule> DefaultGrid();
// Every regular file of `dir`, in name order, read as an SPD dump. Files that are not SPD dumps
// are skipped, each with a note in `skipped`; ToolError(65) when no file is one.
std::vector<SweepModule> ModulesFromDir(const std::string& dir, std::vector<std::string>& skipped);

// One DIMM set of the space.
struct DimmSet {
  uint64_t index = 0;
  std::array<int, 4> module{-1, -1, -1, -1};  // per slot, index into the modules or -1 = empty
  std::optional<uint8_t> busIndex;            // MC+0xC00 bits 2:0; none when a preset sets it
  std::optional<uint8_t> revision;            // HB+0x08; none when a preset sets it
};

struct SweepSpace {
  std::vector<SweepModule> modules;
  std::array<bool, 4> slotUsed{true, true, true, true};  // a slot not used stays empty
  std::vector<uint8_t> busIndexes{0, 1, 2};
  std::vector<uint8_t> revisions{0x00, 0x03};
  std::vector<sim::PresetRegister> presets;

  // Drops the bus-rate axis when a preset sets MC+0xC00, the revision axis when one sets
  // HB+0x08: the preset's value is then the only one.
  void ApplyPresets(std::vector<sim::PresetRegister> given);
  // The bus-rate index and revision a preset fixes, for display.
  std::optional<uint8_t> PresetByte(uint32_t address) const;

  // Number of sets; ToolError(64) when it does not fit 64 bits.
  uint64_t Size() const;
  DimmSet At(uint64_t index) const;
  // The board of one set: its modules, the presets, no trace.
  sim::BoardSetup Setup(const DimmSet& set) const;
  // What every set's board shares: the devices' settings, no trace.
  static sim::BoardSetup DeviceSetup();
  // The registers preset before `set`'s boot, into `presets` (cleared first).
  void PresetsOf(const DimmSet& set, std::vector<sim::PresetRegister>& presets) const;
  // "empty" or the module's name.
  std::string SlotName(const DimmSet& set, int slot) const;
};

// The indices a sweep runs, in the order its rows come out: the whole space, or `count` sets
// drawn at random (with replacement) from it by `seed`; then only the rows r with
// r % shardCount == shard.
struct SweepPlan {
  uint64_t spaceSize = 0;
  bool sampled = false;
  uint64_t count = 0;  // rows before sharding
  uint64_t seed = 0;
  uint64_t shard = 0, shardCount = 1;

  // Rows of this shard.
  uint64_t Rows() const;
  // Row number (before sharding) of the shard's n-th row.
  uint64_t RowNumber(uint64_t n) const { return shard + n * shardCount; }
  // The set index of row number `row`.
  uint64_t SetIndex(uint64_t row) const;
};

}  // namespace tools

#endif  // MEMINIT_TOOLS_SWEEP_GRID_SWEEP_SPACE_H_
