#ifndef MEMINIT_TOOLS_RUN_CMD_RUN_H_
#define MEMINIT_TOOLS_RUN_CMD_RUN_H_

#include <CLI/CLI.hpp>
#include <functional>

namespace tools {

// Adds `meminit run`; the callback it sets returns the exit status.
void AddRunCommand(CLI::App& app, std::function<int()>& action);

}  // namespace tools

#endif  // MEMINIT_TOOLS_RUN_CMD_RUN_H_
