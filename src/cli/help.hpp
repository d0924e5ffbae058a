// Help and usage texts, suggestions, and the automatic `help` command.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace cli {

/// The description and the usage text of `cmd`.
std::string helpText(Command& cmd);

/// "Usage:" and the rest, as shown after an error and at the end of the help text.
std::string usageText(Command& cmd);

/// The suggestion block for an unknown command typed at `root` ("" when none).
std::string suggestions(const Command& root, std::string_view typed);

/// The automatic `help` command record for the tree under `root`.
Command& helpCommand(Command& root);

}  // namespace cli
