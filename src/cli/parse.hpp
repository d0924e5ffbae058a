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

/// Attaches the automatic `help` and then `completion` commands to `root`, unless they
/// are attached already.
void attachAutomaticCommands(Command& root);

enum class Outcome {
  RunHandler,      ///< call the chosen command's handler with the positionals
  ShowHelp,        ///< write the chosen command's help
  UnknownCommand,  ///< resolution stopped at an unknown command
  UsageError,      ///< a flag error or a refused positional argument
};

/// What a parser run has decided before anything is written or run.
struct ParsedLine {
  Outcome outcome = Outcome::RunHandler;
  Command* command = nullptr;  ///< the chosen command, or where resolution stopped
  std::vector<std::string> positionals{};
  std::string message{};  ///< the error message, without "Error: "
};

/// Every step of a parser run but the output and the handler call: attaches the
/// automatic commands, resolves, gives the command its help flag, parses its flags and
/// checks its positional arguments.
ParsedLine parseCommandLine(Command& root, const std::vector<std::string>& args);

/// One parser run on `root` with the process arguments (without the program path):
/// attaches the automatic commands, resolves, parses, shows help or runs the handler.
/// Returns the exit status for a command-line error (1) or 0; output is written to
/// stdout and stderr.
int Run(Command& root, const std::vector<std::string>& args);

}  // namespace cli
