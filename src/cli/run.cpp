#include "cli/run.hpp"

#include "base/out.hpp"
#include "cli/automatic.hpp"
#include "cli/help.hpp"

namespace cli {

namespace {

// The request command is a child of the root only while the arguments are resolved, and
// stays one only when they choose it: so it is never listed, suggested or found by
// `help __complete`, which is an unknown help topic.
Resolution resolveWithRequest(Command& root, const std::vector<std::string>& args) {
  Command& request = requestCommand();
  attachOnce(root, request);
  Resolution found = resolve(root, args);
  if (found.command != &request) removeCommand(root, request);
  return found;
}

}  // namespace

ParsedLine parseCommandLine(Command& root, const std::vector<std::string>& args) {
  attachAutomaticCommands(root);
  Resolution found = resolveWithRequest(root, args);
  if (found.unknown.empty()) return parseChosen(found);
  return {.outcome = Outcome::UnknownCommand,
          .call = {.command = found.command, .calledAs = found.calledAs},
          .message = unknownCommandMessage(root, found.unknown)};
}

int Run(Command& root, const std::vector<std::string>& args) {
  ParsedLine line = parseCommandLine(root, args);
  const Command& cmd = *line.call.command;
  switch (line.outcome) {
    case Outcome::UnknownCommand:
      base::writeAll(2, "Error: " + line.message + "\nRun '" + commandPath(cmd) + " --help' for usage.\n");
      return 1;
    case Outcome::UsageError:
      base::writeAll(2, "Error: " + line.message + "\n" + usageText(cmd, true) + "\n");
      return 1;
    case Outcome::ShowHelp:
      base::writeAll(1, helpText(cmd, true));
      return 0;
    case Outcome::RunHandler:
      cmd.run(line.call);
      return 0;
  }
  return 1;
}

}  // namespace cli
