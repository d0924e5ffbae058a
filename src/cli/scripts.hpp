// The completion scripts of the four shells. Pure: nothing here writes.
#pragma once

#include <string>
#include <string_view>

namespace cli {

enum class Shell { Bash, Zsh, Fish, PowerShell };

/// The completion script of `shell` for the program named `program`; it asks the
/// request command for candidates with or without their descriptions.
std::string completionScript(Shell shell, std::string_view program, bool withDescriptions);

}  // namespace cli
