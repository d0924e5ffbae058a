#include "cli/parse.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "base/quote.hpp"

namespace cli {

namespace {

// ---- resolution ----

std::optional<std::size_t> firstCandidate(const Command& cmd, const std::vector<std::string>& words) {
  FlagScope scope{.flags = knownFlags(cmd)};
  for (std::size_t at = 0; at < words.size(); ++at) {
    Word word = classify(words[at], scope, Phase::Resolution);
    switch (word.kind) {
      case WordKind::Terminator: return std::nullopt;
      case WordKind::Positional: return at;
      case WordKind::LongFlag:
      case WordKind::Shorthand:
        // a flag of no known name may be a text flag further down: it takes the next word
        if (!word.valueInWord && !(word.flag && word.flag->kind == FlagKind::Switch)) ++at;
        break;
      case WordKind::Empty:
      case WordKind::Dash:
      case WordKind::Dropped:
      case WordKind::BadSyntax: break;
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

std::string flagTitle(const Flag& flag) {
  std::string longForm = "--" + std::string(flag.name);
  if (flag.shorthand == 0) return longForm;
  return std::string("-") + flag.shorthand + ", " + longForm;
}

/// Stores the value; the message of a refused switch value otherwise.
std::string assign(const Flag& flag, std::string_view value) {
  if (setFlag(flag, value)) return {};
  return "invalid argument " + base::quote(value) + " for " + base::quote(flagTitle(flag)) +
         " flag: parseSwitch: parsing " + base::quote(value) + ": invalid syntax";
}

/// `--name`, `--name=value` or `--name value`; `at` moves past a value word it takes.
std::string parseLongFlag(const Word& word, const std::vector<std::string>& words, std::size_t& at) {
  if (!word.flag) return "unknown flag: --" + std::string(word.name);
  if (word.valueInWord) return assign(*word.flag, word.value);
  if (word.flag->kind == FlagKind::Switch) return assign(*word.flag, "true");
  if (at + 1 == words.size()) return "flag needs an argument: " + words[at];
  return assign(*word.flag, words[++at]);
}

std::string letterMessage(std::string_view what, const Word& letter) {
  return std::string(what) + base::quoteLetter(letter.name) + " in -" + std::string(letter.text);
}

/// A group of shorthands such as `-i`, `-dLVDS`, `-d=LVDS` or `-d LVDS`, letter by letter.
std::string parseShorthands(Word letter, const FlagScope& scope, const std::vector<std::string>& words,
                            std::size_t& at) {
  for (; letter.kind == WordKind::Shorthand; letter = nextLetter(letter, scope, Phase::Parsing)) {
    if (!letter.flag) return letterMessage("unknown shorthand flag: ", letter);
    if (letter.valueInWord) return assign(*letter.flag, letter.value);
    if (letter.flag->kind == FlagKind::Text) {
      if (at + 1 == words.size()) return letterMessage("flag needs an argument: ", letter);
      return assign(*letter.flag, words[++at]);
    }
    if (std::string error = assign(*letter.flag, "true"); !error.empty()) return error;
  }
  return {};
}

/// Whether the flag named "help" (the help flag, or a command's own) was given true.
bool helpWanted(const FlagScope& scope) {
  Word help = classify("--help", scope, Phase::Parsing);
  return help.flag && help.flag->kind == FlagKind::Switch && help.flag->on && *help.flag->on;
}

}  // namespace

Resolution resolve(const Command& root, const std::vector<std::string>& args) {
  Resolution found{&root, std::string(name(root)), args, {}};
  while (std::optional<std::size_t> candidate = firstCandidate(*found.command, found.words)) {
    std::string word = found.words[*candidate];
    const Command* child = childNamed(*found.command, word);
    if (!child) {
      // a word left over below the root is a positional argument; at the root it
      // can only be a mistyped command
      if (found.command == &root) found.unknown = word;
      break;
    }
    found.words.erase(std::find(found.words.begin(), found.words.end(), word));
    found.calledAs = word;
    found.command = child;
  }
  return found;
}

namespace {

/// Parses `words` with the flags of `scope`, storing values and appending positional
/// arguments. Returns the error message (without "Error: "), or "" on success.
std::string parseFlags(const Command& cmd, const FlagScope& scope, const std::vector<std::string>& words,
                       std::vector<std::string>& positionals) {
  if (cmd.disableFlagParsing) {
    positionals.insert(positionals.end(), words.begin(), words.end());
    return {};
  }
  for (std::size_t at = 0; at < words.size(); ++at) {
    std::string error;
    Word word = classify(words[at], scope, Phase::Parsing);
    switch (word.kind) {
      case WordKind::Terminator:
        positionals.insert(positionals.end(), words.begin() + static_cast<std::ptrdiff_t>(at + 1),
                           words.end());
        return {};
      case WordKind::Empty:
      case WordKind::Dash:
      case WordKind::Positional: positionals.push_back(words[at]); break;
      case WordKind::BadSyntax: return "bad flag syntax: " + words[at];
      case WordKind::LongFlag: error = parseLongFlag(word, words, at); break;
      case WordKind::Shorthand:
      case WordKind::Dropped: error = parseShorthands(word, scope, words, at); break;
    }
    if (!error.empty()) return error;
  }
  return {};
}

}  // namespace

ParsedLine parseChosen(const Resolution& found) {
  const Command& cmd = *found.command;
  bool asked = false;
  std::string helpFlagText;
  std::optional<Flag> help = helpFlagFor(cmd, &asked, helpFlagText);
  FlagScope scope{.flags = knownFlags(cmd), .help = help ? &*help : nullptr};
  ParsedLine line{.call = {.command = &cmd, .calledAs = found.calledAs}};
  line.message = parseFlags(cmd, scope, found.words, line.call.args);
  line.helpRequested = helpWanted(scope);
  if (line.message.empty() && (line.helpRequested || !cmd.run)) {
    line.outcome = Outcome::ShowHelp;
    return line;
  }
  if (line.message.empty() && cmd.validateArgs) line.message = cmd.validateArgs(cmd, line.call.args);
  if (!line.message.empty()) line.outcome = Outcome::UsageError;
  return line;
}

}  // namespace cli
