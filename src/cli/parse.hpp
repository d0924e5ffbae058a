// Resolution of an argument list to a command, and the parsing of its flags.
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/word.hpp"

namespace cli {

struct Resolution {
  const Command* command = nullptr;  ///< the chosen command
  std::string calledAs{};            ///< the name or alias that chose it
  std::vector<std::string> words{};  ///< what is left for flag parsing
  std::string unknown{};             ///< a left-over candidate at the root: an unknown command
};

/// Resolves `args` from `root` by candidate words; changes neither records nor flags.
Resolution resolve(const Command& root, const std::vector<std::string>& args);

enum class Outcome {
  RunHandler,      ///< call the chosen command's handler with the positionals
  ShowHelp,        ///< write the chosen command's help
  UnknownCommand,  ///< resolution stopped at an unknown command
  UsageError,      ///< a flag error or a refused positional argument
};

/// What a parser run has decided before anything is written or run.
struct ParsedLine {
  Outcome outcome = Outcome::RunHandler;
  Invocation call{};           ///< the chosen command, or where resolution stopped
  bool helpRequested = false;  ///< its help flag was given true
  std::string message{};       ///< the error message, without "Error: "
};

/// The steps after a resolution without error: gives the chosen command its help flag,
/// parses its flags and checks its positional arguments.
ParsedLine parseChosen(const Resolution& found);

}  // namespace cli
