// libFuzzer entry of one fuzz target: the build compiles this file once per target, with
// MEMINIT_FUZZ_TARGET naming the target's function in fuzz_targets.h.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_targets.h"

#ifndef MEMINIT_FUZZ_TARGET
#error "MEMINIT_FUZZ_TARGET names the fuzz target's function"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string finding = fuzz::MEMINIT_FUZZ_TARGET(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "finding: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
