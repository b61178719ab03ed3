// The --state file: the board state that survives resets, so that runs chain.
#ifndef MEMINIT_TOOLS_FORMATS_STATE_FILE_H_
#define MEMINIT_TOOLS_FORMATS_STATE_FILE_H_

#include <string>

#include "sim/board.h"

namespace tools {

std::string SerializeState(const sim::KeptState& state);
// ToolError(65) naming the file when the contents are not a state this tool wrote.
sim::KeptState ParseState(const std::string& text, const std::string& path);

}  // namespace tools

#endif  // MEMINIT_TOOLS_FORMATS_STATE_FILE_H_
