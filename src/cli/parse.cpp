#include "cli/parse.hpp"

#include <algorithm>
#include <optional>

#include "cli/complete.hpp"
#include "cli/help.hpp"
#include "cli/quote.hpp"
#include "cli/unicode.hpp"
#include "sys/out.hpp"

namespace cli {

namespace {

/// One shorthand letter: a whole UTF-8 sequence, or a single byte where the text is
/// not valid UTF-8. `text` must not be empty.
std::string_view firstLetter(std::string_view text) { return text.substr(0, decodeUtf8(text).size); }

// ---- resolution ----

enum class ScanWord { EndOfScan, FlagWithValue, FlagAlone, Empty, Candidate };

/// The switches `cmd` knows while it is being resolved: its help flag does not exist yet.
template <typename Matches>
bool hasSwitch(const Command& cmd, Matches matches) {
  std::vector<Flag*> flags = knownFlags(cmd);
  return std::any_of(flags.begin(), flags.end(), [&](const Flag* flag) {
    return flag != &cmd.helpFlag && flag->kind == FlagKind::Switch && matches(*flag);
  });
}

bool isSwitchName(const Command& cmd, std::string_view longName) {
  return hasSwitch(cmd, [&](const Flag& flag) { return flag.name == longName; });
}

bool isSwitchLetter(const Command& cmd, std::string_view letter) {
  return letter.size() == 1 && hasSwitch(cmd, [&](const Flag& flag) { return flag.shorthand == letter[0]; });
}

ScanWord scanWord(const Command& cmd, std::string_view word) {
  if (word.empty()) return ScanWord::Empty;
  if (word == "--") return ScanWord::EndOfScan;
  if (word[0] != '-') return ScanWord::Candidate;
  if (word.find('=') != std::string_view::npos) return ScanWord::FlagAlone;
  if (word.starts_with("--"))
    return isSwitchName(cmd, word.substr(2)) ? ScanWord::FlagAlone : ScanWord::FlagWithValue;
  std::string_view rest = word.substr(1);
  if (rest.empty() || firstLetter(rest).size() != rest.size()) return ScanWord::FlagAlone;
  return isSwitchLetter(cmd, rest) ? ScanWord::FlagAlone : ScanWord::FlagWithValue;
}

std::optional<std::size_t> firstCandidate(const Command& cmd, const std::vector<std::string>& words) {
  for (std::size_t at = 0; at < words.size(); ++at) {
    switch (scanWord(cmd, words[at])) {
      case ScanWord::EndOfScan: return std::nullopt;
      case ScanWord::FlagWithValue: ++at; break;
      case ScanWord::FlagAlone:
      case ScanWord::Empty: break;
      case ScanWord::Candidate: return at;
    }
  }
  return std::nullopt;
}

Command* childNamed(const Command& cmd, std::string_view word) {
  for (Command* child : cmd.children)
    if (hasNameOrAlias(*child, word)) return child;
  return nullptr;
}

// ---- flag parsing ----

enum class FlagWord { EndOfFlags, Positional, BadSyntax, LongFlag, Shorthands };

FlagWord flagWord(std::string_view word) {
  if (word == "--") return FlagWord::EndOfFlags;
  if (word.size() < 2 || word[0] != '-') return FlagWord::Positional;
  if (word[1] != '-') return FlagWord::Shorthands;
  if (word[2] == '-' || word[2] == '=') return FlagWord::BadSyntax;
  return FlagWord::LongFlag;
}

std::string flagTitle(const Flag& flag) {
  if (flag.shorthand == 0) return "--" + flag.name;
  return std::string("-") + flag.shorthand + ", --" + flag.name;
}

/// Stores the value; the message of a refused switch value otherwise.
std::string assign(Flag& flag, std::string_view value) {
  if (setFlag(flag, value)) return {};
  return "invalid argument " + quote(value) + " for " + quote(flagTitle(flag)) +
         " flag: parseSwitch: parsing " + quote(value) + ": invalid syntax";
}

/// `--name`, `--name=value` or `--name value`; `at` moves past a value word it takes.
std::string parseLongFlag(Command& cmd, const std::vector<std::string>& words, std::size_t& at) {
  std::string_view body = std::string_view(words[at]).substr(2);
  std::size_t equals = body.find('=');
  std::string_view flagName = body.substr(0, equals);
  Flag* flag = findFlag(cmd, flagName);
  if (!flag) return "unknown flag: --" + std::string(flagName);
  if (equals != std::string_view::npos) return assign(*flag, body.substr(equals + 1));
  if (flag->kind == FlagKind::Switch) return assign(*flag, "true");
  if (at + 1 == words.size()) return "flag needs an argument: " + words[at];
  return assign(*flag, words[++at]);
}

std::string letterMessage(std::string_view what, std::string_view letter, std::string_view group) {
  return std::string(what) + quoteLetter(letter) + " in -" + std::string(group);
}

/// A group of shorthands such as `-i`, `-dLVDS`, `-d=LVDS` or `-d LVDS`.
std::string parseShorthands(Command& cmd, const std::vector<std::string>& words, std::size_t& at) {
  std::string_view group = std::string_view(words[at]).substr(1);
  for (std::size_t from = 0; from < group.size();) {
    std::string_view rest = group.substr(from);
    if (rest.starts_with("test.")) return {};
    std::string_view letter = firstLetter(rest);
    Flag* flag = letter.size() == 1 ? findShorthand(cmd, letter[0]) : nullptr;
    if (!flag) return letterMessage("unknown shorthand flag: ", letter, rest);
    std::string_view after = rest.substr(letter.size());
    if (after.size() >= 2 && after[0] == '=') return assign(*flag, after.substr(1));
    if (flag->kind == FlagKind::Text) {
      if (!after.empty()) return assign(*flag, after);
      if (at + 1 == words.size()) return letterMessage("flag needs an argument: ", letter, rest);
      return assign(*flag, words[++at]);
    }
    if (std::string error = assign(*flag, "true"); !error.empty()) return error;
    from += letter.size();
  }
  return {};
}

// ---- a run ----

void attachOnce(Command& parent, Command& child) {
  if (child.parent == &parent) return;
  if (child.parent) removeCommand(*child.parent, child);
  addCommand(parent, child);
}

/// Resolution with the hidden request command attached, kept only when chosen.
Resolution resolveWithRequest(Command& root, const std::vector<std::string>& args) {
  Command& request = requestCommand(root);
  attachOnce(root, request);
  Resolution found = resolve(root, args);
  if (found.command != &request) removeCommand(root, request);
  return found;
}

bool helpAsked(const Command& cmd) {
  const Flag* help = findFlag(cmd, "help");
  return help && help->kind == FlagKind::Switch && help->on && *help->on;
}

}  // namespace

Resolution resolve(Command& root, const std::vector<std::string>& args) {
  Resolution found{&root, args, {}};
  root.calledAs = name(root);
  while (std::optional<std::size_t> candidate = firstCandidate(*found.command, found.words)) {
    std::string word = found.words[*candidate];
    Command* child = childNamed(*found.command, word);
    if (!child) {
      // a word left over below the root is a positional argument; at the root it
      // can only be a mistyped command
      if (found.command == &root) found.unknown = word;
      break;
    }
    found.words.erase(std::find(found.words.begin(), found.words.end(), word));
    child->calledAs = word;
    found.command = child;
  }
  return found;
}

std::string parseFlags(Command& cmd, const std::vector<std::string>& words,
                       std::vector<std::string>& positionals) {
  if (cmd.disableFlagParsing) {
    positionals.insert(positionals.end(), words.begin(), words.end());
    return {};
  }
  for (std::size_t at = 0; at < words.size(); ++at) {
    std::string error;
    switch (flagWord(words[at])) {
      case FlagWord::EndOfFlags:
        positionals.insert(positionals.end(), words.begin() + at + 1, words.end());
        return {};
      case FlagWord::Positional: positionals.push_back(words[at]); break;
      case FlagWord::BadSyntax: return "bad flag syntax: " + words[at];
      case FlagWord::LongFlag: error = parseLongFlag(cmd, words, at); break;
      case FlagWord::Shorthands: error = parseShorthands(cmd, words, at); break;
    }
    if (!error.empty()) return error;
  }
  return {};
}

void attachAutomaticCommands(Command& root) {
  attachOnce(root, helpCommand(root));
  attachOnce(root, completionCommand(root));
}

ParsedLine parseCommandLine(Command& root, const std::vector<std::string>& args) {
  attachAutomaticCommands(root);
  Resolution found = resolveWithRequest(root, args);
  ParsedLine line{.command = found.command};
  if (!found.unknown.empty()) {
    line.outcome = Outcome::UnknownCommand;
    line.message = "unknown command " + quote(found.unknown) + " for " + quote(commandPath(root)) +
                   suggestions(root, found.unknown);
    return line;
  }
  Command& cmd = *found.command;
  addHelpFlag(cmd);
  line.message = parseFlags(cmd, found.words, line.positionals);
  if (line.message.empty() && (helpAsked(cmd) || !cmd.run)) {
    line.outcome = Outcome::ShowHelp;
    return line;
  }
  if (line.message.empty() && cmd.validateArgs) line.message = cmd.validateArgs(cmd, line.positionals);
  if (!line.message.empty()) line.outcome = Outcome::UsageError;
  return line;
}

int Run(Command& root, const std::vector<std::string>& args) {
  ParsedLine line = parseCommandLine(root, args);
  Command& cmd = *line.command;
  switch (line.outcome) {
    case Outcome::UnknownCommand:
      sys::writeAll(2, "Error: " + line.message + "\nRun '" + commandPath(cmd) + " --help' for usage.\n");
      return 1;
    case Outcome::UsageError:
      sys::writeAll(2, "Error: " + line.message + "\n" + usageText(cmd) + "\n");
      return 1;
    case Outcome::ShowHelp:
      sys::writeAll(1, helpText(cmd));
      return 0;
    case Outcome::RunHandler:
      cmd.run(cmd, line.positionals);
      return 0;
  }
  return 1;
}

}  // namespace cli
