// Shell completion: the `completion` command, its shell scripts, and the hidden
// `__complete` request command the scripts ask.
#pragma once

#include "cli/command.hpp"

namespace cli {

/// The `completion` command with its `bash`, `zsh`, `fish` and `powershell` children.
Command& completionCommand(Command& root);

/// The hidden request command (`__complete`, alias `__completeNoDesc`).
Command& requestCommand(Command& root);

}  // namespace cli
