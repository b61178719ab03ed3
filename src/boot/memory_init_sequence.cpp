// The initialisation sequence: every controller step in its fixed order, the progress code
// before each, the warm-start decisions, the two resets this sequence can cause, the receive-
// enable value kept across a warm reset, and the release of the in-progress mark.
#include "boot/memory_init_sequence.h"

#include "calibration/calibration.h"
#include "controller/controller.h"
#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "dram/dram.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t kResumeMark = 0x21;  // port 0x84 on the resume path

constexpr uint32_t kChannelMarks = kChannelsBroughtUp.Mask();  // MC+0xF14 bits 1:0
constexpr uint8_t kResetRequested = kWarmResetPending;         // MC+0xC20 bit 0
constexpr uint8_t kScratchField = kBringUpRecord.Mask();       // MC+0xA0C / MC+0xA0D bits 4:0

bool ChannelHoldsDimm(const DramConfig* config, int channel) {
  return config->rankPresent[4 * channel] != 0 || config->rankPresent[4 * channel + 2] != 0;
}

// Decides warmStart from the controller's indication and the kept receive-enable values, and
// resets the platform when the indication disagrees with the channel marks.
void DetectWarmStart(DramConfig* config) {
  const uint32_t marks = Read32(reg::kBringUpState);
  bool resetNeeded = false;
  if (marks & kWarmIndication) {
    config->warmStart = 1;
    for (int ch = 0; ch < kChannels; ++ch) {
      if (ChannelHoldsDimm(config, ch) && (marks & Bit(ch)) == 0) resetNeeded = true;
    }
  }
  // Both channels' kept bytes in one 16-bit read.
  if ((Read16(reg::kKeptReceiveEnable.At(0).Wide16()) & (kScratchField * 0x0101u)) == 0)
    config->warmStart = 0;
  if (resetNeeded && (Read8(reg::kWarmStartReset) & kResetRequested) == 0) {
    Modify8(reg::kResetOptions.Low8(), 0, 0x08);
    // The next boot must not see an interrupted run.
    Modify8(reg::kInitialisationStatus, kInProgressMark, 0);
    FullReset();
  }
}

// On a revision-0 host bridge every warm start is followed by one warm reset.
void CheckWarmStartReset(const DramConfig* config) {
  if (Read8(reg::kHostBridgeRevision) != 0) return;
  if (config->warmStart == 1 && (Read8(reg::kWarmStartReset) & kResetRequested) == 0) {
    Modify8(reg::kControllerReadyByte, kControllerReady, 0);
    Modify8(reg::kInitialisationStatus, kInProgressMark, 0);
    Modify8(reg::kWarmStartReset, 0, kResetRequested);
    PortOut8(kPortResetControl, 0x06);
    for (;;) PlatformHalt();
  }
  Modify8(reg::kWarmStartReset, kResetRequested, 0);
}

// Calibrates and keeps the result in the scratch bytes, or restores it from them on a warm start.
void CalibrateOrRestoreReceiveEnable(const DramConfig* config) {
  if (config->warmStart == 0) {
    CalibrateReceiveEnable(config);
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
      const uint32_t value = kRcvEnDelay.Get(Read32(reg::kReceiveEnableDelay.Of(ch)));
      Modify8(reg::kKeptReceiveEnable.At(ch), kScratchField, static_cast<uint8_t>(value));
    }
    return;
  }
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    const uint32_t kept = Read8(reg::kKeptReceiveEnable.At(ch)) & kScratchField;
    ModifyField32(reg::kReceiveEnableDelay.Of(ch), kRcvEnDelay, kept);
  }
  if (config->rankMask[0] != 0) Modify8(reg::kClockCrossingSetup5F4.Of(0).Low8(), 0, 0x01);
  if (config->rankMask[1] != 0) Modify8(reg::kClockCrossingSetup5F4.Of(1).Low8(), 0, 0x01);
}

}  // namespace

void RunMemoryInit(const MemoryInitParams* params, uint8_t bootMode, DramConfig* config) {
  if (bootMode == kBootResume) PortOut8(kPortResumeMark, kResumeMark);

  PostCode(kPostWarmStart);
  Modify8(reg::kControllerReadyByte, kControllerReady, 0);
  DetectWarmStart(config);
  const bool full = config->warmStart == 0;

  PostCode(kPostChannelMarks);
  Modify32(reg::kBringUpState, 0, kChannelMarks);
  PostCode(kPostMemoryFrequency);
  if (full) SetMemoryFrequency(config);
  PostCode(kPostC1CBit15First);
  PostCode(kPostC1CBit15Second);
  Modify16(reg::kClockSetupC1C, 0, 0x8000);
  PostCode(kPostBusRatio);
  ProgramBusRatioRegisters(config);
  PostCode(kPostClockControls);
  if (full) ProgramClockControls(config);
  PostCode(kPostDramTimings);
  ProgramDramTimings(config);
  if (config->memFreq == kRate667) config->singleDimmMode = 0;
  PostCode(kPostClockCrossing);
  if (full) SetupClockCrossing(config);
  PostCode(kPostPadTermination);
  if (full) ProgramPadTermination(config);
  PostCode(kPostDriveStrength);
  ProgramDriveStrength(config);
  PostCode(kPostSlewRates);
  if (full) {
    while (Read8(reg::kCompensationControl.Low8()) & kCompensationBusy) {
    }
    TuneSlewRates(config);
  }
  PostCode(kPostDefaultRankMap);
  SetDefaultRankMap();
  PostCode(kPostPopulatedChannels);
  MarkPopulatedChannels(config);
  PostCode(kPostJedecInit);
  if (bootMode != kBootResume) RunJedecInit(config);
  PostCode(kPostDqsSettings);
  ProgramDqsSettings(config);
  CheckWarmStartReset(config);
  PostCode(kPostReceiveEnable);
  CalibrateOrRestoreReceiveEnable(config);
  PostCode(kPostRankBoundaries);
  ProgramRankBoundaries(config);
  PostCode(kPostInterleave);
  ProgramChannelInterleave(config);
  PostCode(kPostAddressMap);
  ProgramAddressMap(config, params);
  PostCode(kPostFinalSettings);
  Modify8(reg::kControllerSetup040, 0, 0x02);
  ApplyFinalControllerSettings(config);
  PostCode(kPostClosingWrites);
  if (full) {
    Modify8(reg::kCompensationControl.Low8(), 0x02, 0);
    // The read-back flushes the clearing of bit 1. No compensation cycle has been started since
    // the wait at 0x33, so there is none to wait for.
    Discard8(reg::kCompensationControl.Low8());
    Modify16(reg::kClockSetup1F0, 0x3000, 0x1000);
  }
  Modify8(reg::kControllerReadyByte, 0, kControllerReady);
  Modify8(reg::kCompensationControl.Low8(), 0, 0x82);
  PostCode(kPostClosingEnd);
  PostCode(kPostComplete);
  Modify8(reg::kInitialisationStatus, kInProgressMark, 0);
}
