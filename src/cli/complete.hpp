// Shell completion: the `completion` command, its shell scripts, and the hidden
// `__complete` request command the scripts ask.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace cli {

/// The `completion` command with its `bash`, `zsh`, `fish` and `powershell` children.
Command& completionCommand(Command& root);

/// The hidden request command (`__complete`, alias `__completeNoDesc`).
Command& requestCommand(Command& root);

enum class Shell { Bash, Zsh, Fish, PowerShell };

/// The completion script of `shell` for the program `root` names.
std::string completionScript(Shell shell, const Command& root, bool withDescriptions);

/// What the request command writes: candidate lines and ":<directive>" for stdout, and
/// the "Completion ended with directive: ..." line for stderr.
struct CompletionAnswer {
  std::string out;
  std::string err;
};

/// Works out the candidates for the command line `words` (the last word is the one
/// being completed) in the tree under `root`.
CompletionAnswer answerRequest(Command& root, const std::vector<std::string>& words,
                               bool withDescriptions);

}  // namespace cli
