// The code meanings cover every code the module writes, and only those.
#include <gtest/gtest.h>

#include "core/progress_codes.h"
#include "tools/cli/code_meanings.h"

namespace {

TEST(CodeMeanings, EveryFatalCodeOfTheModuleHasAMeaning) {
  const uint8_t fatal[] = {
      kFatalNoCommonLatency,
      kFatalRateAboveBus,
      kFatalRate400,
      kFatalPhaseCoarse,
      kFatalPhaseFine,
      kFatalRcvEnStep,
      kFatalRcvEnWalkBack,
      kFatalRcvEnHigh,
      kFatalPopulation,
      kFatalGroupRateCh0,
      kFatalGroupRateCh1,
      kFatalNoChannel,
      kFatalDimmType,
      kFatalEcc,
      kFatalRanks,
      kFatalWidthBanks,
      kFatalTrfc,
      kFatalSizeOrCas,
      kFatalImageGeometry,
      kFatalBurst8,
      kFatalBusIndex,
      kFatalReserve,
      kFatalTrp,
      kFatalTras,
      kFatalTrtp,
      kFatalTrcd,
      kFatalTwtr,
  };
  for (uint8_t code : fatal) EXPECT_NE(tools::FatalCodeMeaning(code), nullptr) << int(code);
  EXPECT_EQ(tools::FatalCodeMeaning(0x00), nullptr);
  EXPECT_EQ(tools::FatalCodeMeaning(0xE8), nullptr);  // a progress code, not a fatal reason
}

TEST(CodeMeanings, ProgressCodesFollowTheModulesNumbering) {
  // 0x11 to 0x19 then 0x20: the timing steps skip 0x1A to 0x1F, and so do the controller steps.
  for (int code : {0xA0, 0x01, 0x02, 0x03, 0xDD, 0x04, 0x08, 0x09, 0x10, 0x19, 0x20, 0x21, 0x29,
                   0x30, 0x39, 0x40, 0x45, 0xE8}) {
    EXPECT_NE(tools::ProgressCodeMeaning(static_cast<uint8_t>(code)), nullptr) << code;
  }
  for (int code : {0x00, 0x1A, 0x1F, 0x2A, 0x3F, 0x46, 0xEE}) {
    EXPECT_EQ(tools::ProgressCodeMeaning(static_cast<uint8_t>(code)), nullptr) << code;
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
}

}  // namespace
