// The code lists are what a person reads a POST code by: a code value listed twice would make one
// of its meanings unreachable, and two codes with one meaning cannot be told apart on a report.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/progress_codes.h"
#include "tools/base/code_meanings.h"

namespace {

struct Code {
  int value;
  std::string meaning;
};

#define MEMINIT_CODE_ROW(name, code, meaning) {code, meaning},
const std::vector<Code> kProgress = {MEMINIT_PROGRESS_CODES(MEMINIT_CODE_ROW)};
const std::vector<Code> kFatal = {MEMINIT_FATAL_CODES(MEMINIT_CODE_ROW)};
#undef MEMINIT_CODE_ROW

TEST(CodeMeanings, EveryCodeAndEveryMeaningIsListedOnce) {
  for (const auto& [list, name] : {std::pair{&kProgress, "progress"}, {&kFatal, "fatal"}}) {
    std::set<int> values;
    std::set<std::string> meanings;
    for (const Code& code : *list) {
      EXPECT_TRUE(values.insert(code.value).second) << name << " code 0x" << std::hex << code.value;
      EXPECT_TRUE(meanings.insert(code.meaning).second) << name << " meaning " << code.meaning;
    }
  }
}

TEST(CodeMeanings, TheProgressCodeTellsChecksOfOneFatalCodeApart) {
  // 0xE0 serves four checks.
  const std::string type = tools::FailedCheck(0x04, 0xE0);
  const std::string module = tools::FailedCheck(0x05, 0xE0);
  const std::string twr = tools::FailedCheck(0x16, 0xE0);
  const std::string trrd = tools::FailedCheck(0x19, 0xE0);
  EXPECT_NE(type.find("DDR2"), std::string::npos);
  EXPECT_NE(module.find("SO-DIMM"), std::string::npos);
  EXPECT_NE(twr.find("tWR"), std::string::npos);
  EXPECT_NE(trrd.find("tRRD"), std::string::npos);
  // A pair the module never produces falls back to the fatal code's meaning.
  EXPECT_STREQ(tools::FailedCheck(0x33, 0xE0), tools::FatalCodeMeaning(0xE0));
  EXPECT_EQ(tools::FatalCodeMeaning(0xE8), nullptr);  // a progress code, not a fatal reason
}

}  // namespace
