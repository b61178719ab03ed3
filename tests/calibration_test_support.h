// A test-only phase sampler for the timing-calibration tests, playing a script of sample words.
#ifndef MEMINIT_TESTS_CALIBRATION_TEST_SUPPORT_H_
#define MEMINIT_TESTS_CALIBRATION_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/registers.h"
#include "sim/board.h"
#include "sim/trace.h"

namespace calib_test {

// A phase sampler that plays a script of sample words: each start takes the next word. It logs
// what the module did, one letter per event: 'p' a clock-phase step (bit 19 of MC+0x1F8 written
// as 1), 's' a start, 'r' a sample read (the high half, MC+0x188). The done bit is always set.
class ScriptedSampler : public sim::Model {
 public:
  explicit ScriptedSampler(std::vector<uint32_t> script) : script_(std::move(script)) {}

  static ScriptedSampler* Install(sim::Board& board, std::vector<uint32_t> script) {
    auto* model = board.AddModel<ScriptedSampler>(std::move(script));
    board.Claim(sim::Space::kMem, MC(0x180), 12, model);
    board.Claim(sim::Space::kMem, MC(0x1F8), 4, model);
    return model;
  }

  uint32_t Read(sim::Board& board, sim::Space space, uint32_t address, int width) override {
    const uint32_t offset = address - kMcBase;
    if (offset == 0x180 && width == 2) return 0x0100;
    if (offset == 0x184) return word_ & 0xFFFF;
    if (offset == 0x188) {
      log += 'r';
      return word_ >> 16;
    }
    return Model::Read(board, space, address, width);
  }

  void Write(sim::Board& board, sim::Space space, uint32_t address, int width,
             uint32_t value) override {
    const uint32_t offset = address - kMcBase;
    if (offset == 0x180 && (value & 0x10)) {
      log += 's';
      if (next_ < script_.size()) {
        word_ = script_[next_++];
      } else {
        ADD_FAILURE() << "sample " << next_ + 1 << " taken, the script has " << script_.size();
        word_ = 0xFFFFFFFF;
      }
      return;
    }
    if (offset == 0x1F8 && width == 4 && (value & (1u << 19))) log += 'p';
    Model::Write(board, space, address, width, value);
  }

  size_t Unused() const { return script_.size() - next_; }
  std::string log;

 private:
  std::vector<uint32_t> script_;
  size_t next_ = 0;
  uint32_t word_ = 0;
};

}  // namespace calib_test

#endif  // MEMINIT_TESTS_CALIBRATION_TEST_SUPPORT_H_
