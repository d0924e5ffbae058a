// The commands a tree gets by itself: `help`, `completion` with one command per shell,
// and the hidden `__complete` request command that the scripts ask. Their handlers are
// the only code of the parser, beside Run's own output, that writes.
#pragma once

#include "cli/command.hpp"

namespace cli {

/// Fills in the texts that name the program, and attaches `help` and then `completion`
/// to `root` unless they are attached already.
void attachAutomaticCommands(Command& root);

/// The hidden request command (`__complete`, alias `__completeNoDesc`); Run attaches it
/// only for the runs that choose it.
Command& requestCommand();

}  // namespace cli
