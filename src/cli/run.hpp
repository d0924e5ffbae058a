// A whole parser run: what it decides, and what it writes where.
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/parse.hpp"

namespace cli {

/// Every step of a parser run but the output and the handler call: attaches the
/// automatic commands, resolves, gives the command its help flag, parses its flags and
/// checks its positional arguments.
ParsedLine parseCommandLine(Command& root, const std::vector<std::string>& args);

/// One parser run on `root` with the process arguments (without the program path):
/// decides as parseCommandLine, then writes the help or the error, or runs the handler.
/// Returns the exit status for a command-line error (1) or 0.
int Run(Command& root, const std::vector<std::string>& args);

}  // namespace cli
