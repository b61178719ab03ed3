// Helpers for the DIMM-discovery tests: SPD images built without the bus, and the real dumps of
// tests/data/spd read by a tiny local parser of their `OO: xx xx ...` lines.
#ifndef MEMINIT_TESTS_SPD_TEST_SUPPORT_H_
#define MEMINIT_TESTS_SPD_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdint.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/meminit.h"
#include "sim/setup.h"
#include "sim/spd_builder.h"

namespace test {

using SlotSpd = std::array<std::optional<std::vector<uint8_t>>, 4>;

// SPD of a single-rank 1 GiB SO-DIMM of the given speed grade.
inline std::vector<uint8_t> ModuleOfGrade(int dataRate) {
  sim::SpdFields f;
  if (dataRate == 533) {  // DDR2-533 4-4-4: CL 3 and 4
    f.casLatencies = 0x18;
    f.tck[0] = 0x3D, f.tac[0] = 0x50;
    f.tck[1] = 0x50, f.tac[1] = 0x60;
    f.tck[2] = 0x00, f.tac[2] = 0x00;
  } else if (dataRate == 800) {  // DDR2-800 5-5-5: CL 4, 5 and 6
    f.casLatencies = 0x70;
    f.tck[0] = 0x25, f.tac[0] = 0x40;
    f.tck[1] = 0x25, f.tac[1] = 0x40;
    f.tck[2] = 0x30, f.tac[2] = 0x45;
    f.trp = f.trcd = 0x32;  // 12.5 ns
  }
  return sim::BuildSpd(f);
}

// The image block ReadSpdImages would leave for these EEPROMs when every read succeeds.
inline SpdImageBlock ImagesOf(const SlotSpd& slots) {
  SpdImageBlock block{};
  for (int s = 0; s < kSlots; ++s) {
    if (!slots[s]) continue;
    block.slot[s].present = 1;
    for (int k = 0; k < kSpdBytesRead; ++k) block.slot[s].spd[k] = (*slots[s])[k];
  }
  return block;
}

// The image block for modules built from `dimms` (slot, fields), as ImagesOf gives it, with each
// module's first rank marked present in `config` (what the steps after validation expect).
inline SpdImageBlock PlaceDimms(const std::vector<std::pair<int, sim::SpdFields>>& dimms,
                                DramConfig& config) {
  SlotSpd slots;
  for (const auto& [slot, fields] : dimms) {
    slots[slot] = sim::BuildSpd(fields);
    config.rankPresent[2 * slot] = 1;
  }
  return ImagesOf(slots);
}

// A dump from tests/data/spd: lines of a hex offset, a colon and up to 16 hex bytes.
inline std::vector<uint8_t> ReadSpdDump(const std::string& name) {
  const std::string path = std::string(MEMINIT_TEST_DATA) + "/spd/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<uint8_t> bytes;
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t offset = std::stoul(line.substr(0, colon), nullptr, 16);
    EXPECT_EQ(offset, bytes.size()) << path << ": " << line;
    std::istringstream fields(line.substr(colon + 1));
    std::string token;
    while (fields >> token) bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  }
  EXPECT_GE(bytes.size(), 64u) << path;
  return bytes;
}

}  // namespace test

#endif  // MEMINIT_TESTS_SPD_TEST_SUPPORT_H_
