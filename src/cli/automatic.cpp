/*
 * Keeps the help, completion and request commands as static records and hangs the first two into a
 * program's tree. attachAutomaticCommands must run before their long descriptions are read,
 * because it makes the texts that name the program and points the records at them. After that the
 * handlers work from the Invocation alone: they climb from the chosen command to the root, get a
 * text worked out elsewhere and write it to descriptor 1 or 2. The completion switch reaches its
 * handler through the shared variable noDescriptions.
 */
#include "cli/automatic.hpp"

#include <iterator>

#include "base/out.hpp"
#include "base/quote.hpp"
#include "cli/help.hpp"
#include "cli/parse.hpp"
#include "cli/request.hpp"
#include "cli/scripts.hpp"

namespace cli {

namespace {

/// Puts `program` in the place of every "%[1]s" of `pattern`.
std::string withProgram(std::string_view pattern, std::string_view program) {
  std::string text;
  for (std::size_t at = 0;;) {
    std::size_t mark = pattern.find("%[1]s", at);
    // On the last round mark is npos, and substr cuts the huge count down to the rest of the
    // pattern.
    text += pattern.substr(at, mark - at);
    if (mark == std::string_view::npos) return text;
    text += program;
    // Skips the 5 characters of the marker. The search goes on in the pattern, not in the text
    // built so far, so a program name that held the marker itself would not be replaced again.
    at = mark + 5;
  }
}

std::string refuseArguments(const Command& cmd, const std::vector<std::string>& args) {
  // The empty text means acceptance, so a command with this validator runs only without positional
  // arguments. Only the first surplus word is named in the refusal.
  if (args.empty()) return {};
  return "unknown command " + base::quote(args[0]) + " for " + base::quote(commandPath(cmd));
}

std::string requireWord(const Command&, const std::vector<std::string>& args) {
  if (!args.empty()) return {};
  return "requires at least 1 arg(s), only received " + std::to_string(args.size());
}

// ---- help ----

// The help command reports an unknown topic itself rather than through Run's error
// output: it is no command-line error (exit status 0), and the root's usage after it
// has no help-flag line, since the root got no help flag in this run.
void runHelp(const Invocation& call) {
  // Topics are looked up from the root, not below the help command: "help completion bash"
  // resolves the words "completion bash" from the top of the tree.
  const Command& root = rootOf(*call.command);
  Resolution found = resolve(root, call.args);
  if (!found.unknown.empty()) {
    base::writeAll(2, unknownTopicText(root, call.args));
    return;
  }
  // Passing true lists the help flag among the flags, unlike the usage that follows an unknown
  // topic.
  base::writeAll(1, helpText(*found.command, true));
}

// Has no validateArgs, since runHelp judges the words itself. The long description stays empty
// until attachAutomaticCommands sets it.
constinit Command helpCmd{
    .use = "help [command]",
    .shortDesc = "Help about any command",
    .run = runHelp,
};

// ---- completion ----

bool noDescriptions = false;

// One record serves all four shell commands, which therefore store into the same variable.
// printScript reads it negated, so its initial false means that descriptions are included.
constinit Flag noDescriptionsFlag{
    .name = "no-descriptions",
    .kind = FlagKind::Switch,
    .defValue = "false",
    .help = "disable completion descriptions",
    .on = &noDescriptions,
};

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

// The "[1]" in "${fpath[1]}" has no percent sign before it, so withProgram leaves it alone.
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

// Ties a command record to its shell and to the pattern of its long description, so that
// printScript can get from the record back to the shell.
struct ShellCommand {
  Shell shell;
  std::string_view longPattern;
  Command record;
};

void printScript(const Invocation& call);

// The tree holds pointers to these records and printScript compares their addresses, so the
// entries must stay where they are. A new entry is attached and given its texts by the loop in
// attachAutomaticCommands without further changes there.
constinit ShellCommand shellCmds[] = {
    {Shell::Bash, kBashLong,
     {.use = "bash",
      .shortDesc = "Generate the autocompletion script for bash",
      .run = printScript,
      .validateArgs = refuseArguments,
      .noFlagsInUseLine = true}},
    {Shell::Zsh, kZshLong,
     {.use = "zsh",
      .shortDesc = "Generate the autocompletion script for zsh",
      .run = printScript,
      .validateArgs = refuseArguments}},
    {Shell::Fish, kFishLong,
     {.use = "fish",
      .shortDesc = "Generate the autocompletion script for fish",
      .run = printScript,
      .validateArgs = refuseArguments}},
    {Shell::PowerShell, kPowerShellLong,
     {.use = "powershell",
      .shortDesc = "Generate the autocompletion script for powershell",
      .run = printScript,
      .validateArgs = refuseArguments}},
};

// Serves all four shells and finds the right one by the address of the chosen record, not by its
// name. Run with a copy of a record, it would match no entry and write nothing.
void printScript(const Invocation& call) {
  for (const ShellCommand& shell : shellCmds)
    if (&shell.record == call.command)
      base::writeAll(1, completionScript(shell.shell, name(rootOf(*call.command)), !noDescriptions));
}

// Has no handler of its own, so isAvailable counts it as available only through its shell
// children.
constinit Command completionCmd{
    .use = "completion",
    .shortDesc = "Generate the autocompletion script for the specified shell",
    .validateArgs = refuseArguments,
};

// ---- the request command ----

void answer(const Invocation& call) {
  // The alias decides about descriptions: called as "__completeNoDesc" the reply has none, by any
  // other name it has them. The request command must be attached at this point, or rootOf would
  // stop at the command itself instead of the program's root.
  CompletionAnswer reply = answerRequest(rootOf(*call.command), call.args, call.calledAs != "__completeNoDesc");
  base::writeAll(1, reply.out);
  base::writeAll(2, reply.err);
}

// Needs static storage, because the record's aliases member is only a span over it.
constexpr std::string_view kRequestAliases[] = {"__completeNoDesc"};

// With flag parsing off, a word such as "--help" in the command line being completed arrives as an
// argument instead of acting on this command.
constinit Command requestCmd{
    .use = "__complete [command-line]",
    .shortDesc = "Request shell completion choices for the specified command-line",
    .longDesc = "__complete is a special command that is used by the shell completion logic\n"
                "to request completion choices for the specified command-line.",
    .run = answer,
    .validateArgs = requireWord,
    .aliases = kRequestAliases,
    .hidden = true,
    .noFlagsInUseLine = true,
    .disableFlagParsing = true,
};

// The long descriptions name the program, so they are made when the tree is built.
// (Empty, they take no heap; clang cannot make a std::string constinit.)
std::string helpLong, completionLong, shellLongs[std::size(shellCmds)];

}  // namespace

void attachAutomaticCommands(Command& root) {
  std::string_view program = name(root);
  helpLong = "Help provides help for any command in the application.\nSimply type " +
             std::string(program) + " help [path to command] for full details.";
  // longDesc is only a view, so it has to be set anew after each assignment to helpLong, which may
  // move the characters. The same order holds for the completion and shell texts below.
  helpCmd.longDesc = helpLong;
  completionLong =
      withProgram("Generate the autocompletion script for %[1]s for the specified shell.\n"
                  "See each sub-command's help for details on how to use the generated script.\n",
                  program);
  completionCmd.longDesc = completionLong;
  // Each step overwrites what is there, so a second call leaves one flag and one attachment per
  // shell.
  for (std::size_t at = 0; at < std::size(shellCmds); ++at) {
    ShellCommand& shell = shellCmds[at];
    shellLongs[at] = withProgram(shell.longPattern, program);
    shell.record.longDesc = shellLongs[at];
    // assign(1, ...), not = {...}: g++ 14's ASan build takes the copy from a one-element
    // list for a read past its end (-Warray-bounds)
    shell.record.localFlags.assign(1, &noDescriptionsFlag);
    attachOnce(completionCmd, shell.record);
  }
  attachOnce(root, helpCmd);
  attachOnce(root, completionCmd);
}

Command& requestCommand() { return requestCmd; }

}  // namespace cli
