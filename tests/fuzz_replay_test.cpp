// Replays every fuzz seed and every recorded finding through the fuzz targets' bodies, so that a
// finding once fixed stays fixed in every build, with or without libFuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace {

using Target = std::string (*)(const uint8_t*, size_t);

TEST(FuzzReplay, SeedsAndFindingsEndAsDefined) {
  struct Case {
    const char* name;
    Target target;
  };
  const Case cases[] = {{"spd_file", fuzz::SpdFile},
                        {"cold_boot", fuzz::ColdBoot},
                        {"resume_boot", fuzz::ResumeBoot},
                        {"firmware_boot", fuzz::FirmwareBoot},
                        {"inspect", fuzz::Inspect}};
  for (const Case& c : cases) {
    size_t inputs = 0;
    for (const char* kind : {"corpus", "regressions"}) {
      const std::filesystem::path dir = std::filesystem::path(MEMINIT_FUZZ_DIR) / kind / c.name;
      if (!std::filesystem::exists(dir)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        EXPECT_EQ(c.target(data.data(), data.size()), "") << entry.path();
        ++inputs;
      }
    }
    EXPECT_GT(inputs, 2u) << c.name;  // the seed corpus is there
  }
}

}  // namespace
