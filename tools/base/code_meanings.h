// What the codes on port 0x80 mean, for people reading them: one line of text per progress code,
// per fatal code, and per pair of last progress code and fatal code (the check that failed).
#ifndef MEMINIT_TOOLS_BASE_CODE_MEANINGS_H_
#define MEMINIT_TOOLS_BASE_CODE_MEANINGS_H_

#include <stdint.h>

namespace tools {

// The step a progress code announces; nullptr for a code the module never writes.
const char* ProgressCodeMeaning(uint8_t code);
// The condition a fatal code reports; nullptr for a code the module never raises.
const char* FatalCodeMeaning(uint8_t code);
// The check that failed when `fatal` is raised with `progress` the last progress code written:
// several fatal codes serve more than one check, and the progress code tells them apart. Falls
// back to FatalCodeMeaning when the pair is not one the module produces.
const char* FailedCheck(uint8_t progress, uint8_t fatal);

}  // namespace tools

#endif  // MEMINIT_TOOLS_BASE_CODE_MEANINGS_H_
