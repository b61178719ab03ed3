#ifndef MEMINIT_TOOLS_SWEEP_CMD_SWEEP_H_
#define MEMINIT_TOOLS_SWEEP_CMD_SWEEP_H_

#include <CLI/CLI.hpp>
#include <functional>

namespace tools {

// Adds `meminit sweep`; the callback it sets returns the exit status.
void AddSweepCommand(CLI::App& app, std::function<int()>& action);

}  // namespace tools

#endif  // MEMINIT_TOOLS_SWEEP_CMD_SWEEP_H_
