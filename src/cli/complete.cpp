/*
 * Builds the completion command with its four shell children, and the hidden request command, each
 * on first use and kept in function-local statics. The handlers climb from the command they are
 * given to the root, let completionScript or answerRequest work out the text and write it to
 * descriptor 1, or to 2 for the request command's closing message. The descriptions switch travels
 * from flag parsing to printScript through the variable noDescriptions.
 */
#include "cli/complete.hpp"

#include "cli/quote.hpp"
#include "sys/out.hpp"

namespace cli {

namespace {

bool noDescriptions = false;

// All four shell commands hold a pointer to this one record, so whichever of them is run, the
// switch lands in the same variable.
Flag noDescriptionsFlag{
    .name = "no-descriptions",
    .kind = FlagKind::Switch,
    .defValue = "false",
    .help = "disable completion descriptions",
    .on = &noDescriptions,
};

/// Puts `program` in the place of every "%[1]s" of `pattern`.
std::string withProgram(std::string_view pattern, std::string_view program) {
  std::string text;
  for (std::size_t at = 0;;) {
    std::size_t mark = pattern.find("%[1]s", at);
    // Copies the stretch before the marker. When there is no further marker, mark - at is larger
    // than what is left and substr stops at the end of the pattern.
    text += pattern.substr(at, mark - at);
    if (mark == std::string_view::npos) return text;
    text += program;
    // 5 is the length of the marker. For "a %[1]s b" the marker is found at 2, so the next search
    // begins at 7, with " b" left to copy.
    at = mark + 5;
  }
}

std::string refuseArguments(const Command& cmd, const std::vector<std::string>& args) {
  // An empty result accepts the arguments. Given "foo" and "bar", the message names "foo" alone,
  // followed by the full path of the command.
  if (args.empty()) return {};
  return "unknown command " + quote(args[0]) + " for " + quote(commandPath(cmd));
}

std::string requireWord(const Command&, const std::vector<std::string>& args) {
  if (!args.empty()) return {};
  // This point is reached only with no words, so the number in the message comes out as 0.
  return "requires at least 1 arg(s), only received " + std::to_string(args.size());
}

// Picks the shell by the command's name, and every name other than the first three gives
// PowerShell. A further shell therefore needs its own line here, or it would print the PowerShell
// script.
Shell shellOf(const Command& cmd) {
  std::string_view shell = name(cmd);
  if (shell == "bash") return Shell::Bash;
  if (shell == "zsh") return Shell::Zsh;
  if (shell == "fish") return Shell::Fish;
  return Shell::PowerShell;
}

void printScript(Command& cmd, const std::vector<std::string>&) {
  // The switch says what to leave out while completionScript asks what to include, hence the
  // negation.
  sys::writeAll(1, completionScript(shellOf(cmd), rootOf(cmd), !noDescriptions));
}

void answer(Command& cmd, const std::vector<std::string>& words) {
  Command& root = rootOf(cmd);
  // Only the alias "__completeNoDesc" turns descriptions off; the words go on exactly as they were
  // received.
  CompletionAnswer reply = answerRequest(root, words, cmd.calledAs != "__completeNoDesc");
  sys::writeAll(1, reply.out);
  sys::writeAll(2, reply.err);
}

// Each "%[1]s" in these patterns becomes the program's name, also inside paths: for a program
// "app" the Linux line writes to /etc/bash_completion.d/app.
constexpr std::string_view kBashLong =
    "Generate the autocompletion script for the bash shell.\n\n"
    "This script depends on the 'bash-completion' package.\n"
    "If it is not installed already, you can install it via your OS's package manager.\n\n"
    "To load completions in your current shell session:\n\n"
    "\tsource <(%[1]s completion bash)\n\n"
    "To load completions for every new session, execute once:\n\n"
    "#### Linux:\n\n"
    "\t%[1]s completion bash > /etc/bash_completion.d/%[1]s\n\n"
    "#### macOS:\n\n"
    "\t%[1]s completion bash > $(brew --prefix)/etc/bash_completion.d/%[1]s\n\n"
    "You will need to start a new shell for this setup to take effect.\n";

// "${fpath[1]}" is zsh's own syntax and passes through unchanged, since the marker begins with a
// percent sign.
constexpr std::string_view kZshLong =
    "Generate the autocompletion script for the zsh shell.\n\n"
    "If shell completion is not already enabled in your environment you will need\n"
    "to enable it.  You can execute the following once:\n\n"
    "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
    "To load completions in your current shell session:\n\n"
    "\tsource <(%[1]s completion zsh); compdef _%[1]s %[1]s\n\n"
    "To load completions for every new session, execute once:\n\n"
    "#### Linux:\n\n"
    "\t%[1]s completion zsh > \"${fpath[1]}/_%[1]s\"\n\n"
    "#### macOS:\n\n"
    "\t%[1]s completion zsh > $(brew --prefix)/share/zsh/site-functions/_%[1]s\n\n"
    "You will need to start a new shell for this setup to take effect.\n";

constexpr std::string_view kFishLong =
    "Generate the autocompletion script for the fish shell.\n\n"
    "To load completions in your current shell session:\n\n"
    "\t%[1]s completion fish | source\n\n"
    "To load completions for every new session, execute once:\n\n"
    "\t%[1]s completion fish > ~/.config/fish/completions/%[1]s.fish\n\n"
    "You will need to start a new shell for this setup to take effect.\n";

constexpr std::string_view kPowerShellLong =
    "Generate the autocompletion script for powershell.\n\n"
    "To load completions in your current shell session:\n\n"
    "\t%[1]s completion powershell | Out-String | Invoke-Expression\n\n"
    "To load completions for every new session, add the output of the above command\n"
    "to your powershell profile.\n";

// Makes a complete record but does not link it; the caller stores it in its final place before
// addCommand takes its address. Only bash has the " [flags]" suffix switched off in its use line.
Command shellCommand(std::string_view shell, std::string_view longPattern, std::string_view program) {
  return Command{
      .use = std::string(shell),
      .shortDesc = "Generate the autocompletion script for " + std::string(shell),
      .longDesc = withProgram(longPattern, program),
      .run = printScript,
      .localFlags = {&noDescriptionsFlag},
      .validateArgs = refuseArguments,
      .noFlagsInUseLine = shell == "bash",
  };
}

}  // namespace

Command& completionCommand(Command& root) {
  // The five records live until the program ends, because the tree keeps pointers to them.
  static Command completion, bash, zsh, fish, powershell;
  // An empty use text marks the records as not yet built. The first call fixes the program's name
  // in the texts; a later call with another root returns the same commands unchanged.
  if (completion.use.empty()) {
    std::string_view program = name(root);
    completion = Command{
        .use = "completion",
        .shortDesc = "Generate the autocompletion script for the specified shell",
        .longDesc = withProgram("Generate the autocompletion script for %[1]s for the specified shell.\n"
                                "See each sub-command's help for details on how to use the generated script.\n",
                                program),
        .validateArgs = refuseArguments,
    };
    // Each record has to be filled before it is linked: assigning a whole Command afterwards would
    // overwrite the parent link that addCommand had set.
    bash = shellCommand("bash", kBashLong, program);
    zsh = shellCommand("zsh", kZshLong, program);
    fish = shellCommand("fish", kFishLong, program);
    powershell = shellCommand("powershell", kPowerShellLong, program);
    // The children are linked in this order. The completion command itself is returned without
    // being attached to root here.
    for (Command* shell : {&bash, &zsh, &fish, &powershell}) addCommand(completion, *shell);
  }
  return completion;
}

Command& requestCommand(Command&) {
  // None of these texts names the program, so one record serves whatever root is passed. Flag
  // parsing is off so that the flags of the command line being completed stay among the words.
  static Command request{
      .use = "__complete [command-line]",
      .shortDesc = "Request shell completion choices for the specified command-line",
      .longDesc = "__complete is a special command that is used by the shell completion logic\n"
                  "to request completion choices for the specified command-line.",
      .run = answer,
      .validateArgs = requireWord,
      .aliases = {"__completeNoDesc"},
      .hidden = true,
      .noFlagsInUseLine = true,
      .disableFlagParsing = true,
  };
  return request;
}

}  // namespace cli
