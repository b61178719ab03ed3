// `meminit inspect`: a board's register dumps, decoded as a simulated boot's registers are.
#ifndef MEMINIT_TOOLS_INSPECT_CMD_INSPECT_H_
#define MEMINIT_TOOLS_INSPECT_CMD_INSPECT_H_

#include <CLI/CLI.hpp>
#include <functional>

namespace tools {

// Adds `meminit inspect`; the callback it sets returns the exit status.
void AddInspectCommand(CLI::App& app, std::function<int()>& action);

}  // namespace tools

#endif  // MEMINIT_TOOLS_INSPECT_CMD_INSPECT_H_
