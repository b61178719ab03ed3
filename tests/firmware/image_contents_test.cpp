// What the flashed image may not carry: the meanings of the progress and fatal codes are for
// the host tools; the firmware takes only the codes from the same list, so no text of it may
// reach the flash.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/progress_codes.h"

namespace {

#define MEMINIT_CODE_TEXT(name, code, meaning) meaning,
constexpr const char* kMeanings[] = {MEMINIT_PROGRESS_CODES(MEMINIT_CODE_TEXT)
                                         MEMINIT_FATAL_CODES(MEMINIT_CODE_TEXT)};
#undef MEMINIT_CODE_TEXT

TEST(FirmwareImage, HoldsNoMeaningTextOfTheCodes) {
  std::ifstream in(MEMINIT_IMAGE, std::ios::binary);
  const std::string image(std::istreambuf_iterator<char>(in), {});
  // The whole image, not an empty or truncated read.
  ASSERT_GT(image.size(), 8192u) << MEMINIT_IMAGE;
  for (const char* meaning : kMeanings) {
    EXPECT_EQ(image.find(meaning), std::string::npos) << meaning;
  }
}

}  // namespace
