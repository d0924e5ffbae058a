// The texts the parser prints by itself: help, usage, suggestions and the messages of
// the help command and of an unknown command. Pure: nothing here writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace cli {

/// The description and the usage text of `cmd`. `gotHelpFlag`: the command got its help
/// flag in this run (as every command does that runs or has its help shown), so that
/// its flags list it.
std::string helpText(const Command& cmd, bool gotHelpFlag);

/// "Usage:" and the rest, as shown after an error and at the end of the help text.
std::string usageText(const Command& cmd, bool gotHelpFlag);

/// The suggestion block for an unknown command typed at `root` ("" when none).
std::string suggestions(const Command& root, std::string_view typed);

/// The message of an unknown command typed at `root`, suggestions included.
std::string unknownCommandMessage(const Command& root, std::string_view typed);

/// What the help command writes when `words` name no command: the topic line and the
/// usage of `root`, which got no help flag in this run.
std::string unknownTopicText(const Command& root, const std::vector<std::string>& words);

}  // namespace cli
