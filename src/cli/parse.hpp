// Resolution of an argument list to a command, flag parsing, and a whole parser run.
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace cli {

struct Resolution {
  Command* command = nullptr;      ///< the chosen command
  std::vector<std::string> words;  ///< what is left for flag parsing
  std::string unknown;             ///< a left-over candidate at the root: an unknown command
};

/// Resolves `args` from `root` by candidate words; never touches a flag variable.
Resolution resolve(Command& root, const std::vector<std::string>& args);

/// Parses `words` with the flags `cmd` knows, storing values and appending positional
/// arguments. Returns the error message (without "Error: "), or "" on success.
std::string parseFlags(Command& cmd, const std::vector<std::string>& words,
                       std::vector<std::string>& positionals);

/// One parser run on `root` with the process arguments (without the program path):
/// attaches the automatic commands, resolves, parses, shows help or runs the handler.
/// Returns the exit status for a command-line error (1) or 0; output is written to
/// stdout and stderr.
int Run(Command& root, const std::vector<std::string>& args);

}  // namespace cli
