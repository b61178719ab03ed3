#ifndef MEMINIT_TOOLS_CMD_SPD_H_
#define MEMINIT_TOOLS_CMD_SPD_H_

#include <CLI/CLI.hpp>
#include <functional>

namespace tools {

// Exit status of `meminit spd check` when the board refuses the modules (0 = accepted; 64, 65
// and 66 for usage, data and file errors as everywhere).
inline constexpr int kExitRefused = 1;

// Adds `meminit spd decode` and `meminit spd check`; the callback sets the exit-status action.
void AddSpdCommands(CLI::App& app, std::function<int()>& action);

}  // namespace tools

#endif  // MEMINIT_TOOLS_CMD_SPD_H_
