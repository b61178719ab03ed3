#ifndef MEMINIT_TOOLS_CHECK_RESETS_CMD_CHECK_RESETS_H_
#define MEMINIT_TOOLS_CHECK_RESETS_CMD_CHECK_RESETS_H_

#include <CLI/CLI.hpp>
#include <functional>

namespace tools {

// Adds `meminit check-resets`; the callback it sets returns the exit status.
void AddCheckResetsCommand(CLI::App& app, std::function<int()>& action);

}  // namespace tools

#endif  // MEMINIT_TOOLS_CHECK_RESETS_CMD_CHECK_RESETS_H_
