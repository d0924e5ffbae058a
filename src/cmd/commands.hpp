// The subcommand records and the flags they get at start-up.
#pragma once

#include "cli/command.hpp"

namespace cmd {

extern cli::Command landscapeCmd, normalCmd, invertCmd;
extern cli::Command leftCmd;
extern cli::Command listCmd;
extern cli::Command portraitCmd;
extern cli::Command rightCmd;
extern cli::Command versionCmd;

extern cli::Flag landscapeInvertFlag;
extern cli::Flag portraitInvertFlag;
extern cli::Flag versionShortFlag;

/// The display name as the command's own `--display` flag holds it.
const std::string& displayFlagOf(const cli::Command& cmd);

}  // namespace cmd
