// libFuzzer entry of the firmware_boot target.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_targets.h"

// Aborts on a finding because libFuzzer counts only a crash as a failure; a returned text would go
// unnoticed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string finding = fuzz::FirmwareBoot(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "finding: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
