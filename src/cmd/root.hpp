// The root command, its flags, and the start of every run.
#pragma once

#include <string>

#include "cli/command.hpp"

namespace cmd {

/// The output to turn: "eDP" until `--display` is parsed.
extern std::string DisplayName;

extern cli::Command rootCmd;

/// Puts the tree together in its start-up order (once; later calls do nothing).
void buildTree();

/// Runs the parser on the process arguments and checks that the output was written; the
/// process's exit status: 1 after a command-line error, else 0 (a failed write ends it at once).
int Execute(int argc, char** argv);

}  // namespace cmd
