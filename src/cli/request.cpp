// Answers the completion scripts' requests: which words may stand where the cursor is.
//
// Directive, a bit set written as ":<decimal>" after the candidates; every script honours
// each bit:
//   1  Error       something went wrong: show nothing at all
//   2  NoSpace     do not put a space after the completed word
//   4  NoFileComp  never fall back to file names when there are no candidates
// This program never offers file names, so every answer carries NoFileComp; NoSpace is
// part of the protocol for the scripts but no word of this tree needs it.
//
// Candidates, for the last word (the one being completed):
//   - the values a text flag lists for completion, when the word before it is that flag
//     without a value ("--display", "-d", "-id"), or when the word itself holds the value
//     ("--display=X", "-d=X", "-dX"); the candidates then repeat the word's flag part, so
//     the shell replaces the whole word;
//   - flags, when the word begins with "-": "-" alone offers every long and every short
//     form, "--..." the long forms with that beginning, "-x" that short form itself when
//     the command knows it; flags already given are not offered again;
//   - otherwise the names of the available subcommands with that beginning (for `help`,
//     the commands below the path typed after it), as long as no positional argument
//     stands before the word.
// The command at hand is found from the words before the last by the resolution rules.
#include "cli/request.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "base/quote.hpp"
#include "cli/parse.hpp"
#include "cli/word.hpp"

namespace cli {

namespace {

constexpr unsigned kError = 1, kNoSpace = 2, kNoFileComp = 4;

struct Candidate {
  std::string word;
  std::string description;
};

/// What the words between the command and the last word left behind.
struct Given {
  std::set<const Flag*> flags;
  const Flag* awaitingValue = nullptr;  ///< the last word is the value of this flag
  bool positionals = false;
  bool endOfFlags = false;  ///< "--" was typed
};

/// Notes the flags of one flag word, a group letter by letter; 1 when the next word is
/// the value of its last flag, else 0. `last` tells whether that next word is the typed one.
std::size_t noteFlags(Word word, const FlagScope& scope, bool last, Given& given) {
  for (; word.kind == WordKind::LongFlag || word.kind == WordKind::Shorthand;
       word = nextLetter(word, scope, Phase::Parsing)) {
    if (!word.flag) return 0;
    given.flags.insert(word.flag);
    if (!awaitsValue(word)) continue;
    if (last) given.awaitingValue = word.flag;
    return last ? 0 : 1;
  }
  return 0;
}

/// Reads the words typed after the command's name, before the one being completed.
Given readGiven(const FlagScope& scope, const std::vector<std::string>& words) {
  Given given;
  for (std::size_t at = 0; at < words.size(); ++at) {
    Word word = classify(words[at], scope, Phase::Parsing);
    switch (word.kind) {
      case WordKind::Terminator: given.endOfFlags = true; return given;
      case WordKind::Empty:
      case WordKind::Dash:
      case WordKind::Positional: given.positionals = true; break;
      case WordKind::LongFlag:
      case WordKind::Shorthand: at += noteFlags(word, scope, at + 1 == words.size(), given); break;
      case WordKind::Dropped:
      case WordKind::BadSyntax: break;
    }
  }
  return given;
}

/// `lead` is the part of the word before the value ("--display=", "-d" or "").
std::vector<Candidate> flagValues(const Flag& flag, std::string_view lead, std::string_view typed) {
  std::vector<Candidate> found;
  if (!flag.completionValues) return found;
  for (const std::string& value : flag.completionValues())
    if (value.starts_with(typed)) found.push_back({std::string(lead) + value, {}});
  return found;
}

/// "-" offers every form, a long flag word the long forms it begins, a letter its own form.
std::vector<Candidate> flagNames(const FlagScope& scope, const Word& typed, const Given& given) {
  std::vector<const Flag*> flags(scope.flags.begin(), scope.flags.end());
  if (scope.help) flags.push_back(scope.help);
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  bool every = typed.kind == WordKind::Dash;
  bool longWord = typed.kind == WordKind::LongFlag || typed.kind == WordKind::Terminator ||
                  typed.kind == WordKind::BadSyntax;
  std::vector<Candidate> found;
  for (const Flag* flag : flags) {
    if (given.flags.contains(flag)) continue;
    std::string longForm = "--" + std::string(flag->name);
    std::string description(flag->help);
    if (every || (longWord && longForm.starts_with(typed.text))) found.push_back({longForm, description});
    if (flag->shorthand == 0) continue;
    std::string shortForm{'-', flag->shorthand};
    bool sameLetter = typed.kind == WordKind::Shorthand && typed.flag == flag && typed.text == typed.name;
    if (every || sameLetter) found.push_back({shortForm, description});
  }
  return found;
}

std::vector<Candidate> childNames(const Command& cmd, std::string_view typed) {
  std::vector<Candidate> found;
  for (const Command* child : cmd.children) {
    std::string_view childName = name(*child);
    if ((isAvailable(*child) || isHelpCommand(*child)) && childName.starts_with(typed))
      found.push_back({std::string(childName), std::string(child->shortDesc)});
  }
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.word < b.word; });
  return found;
}

/// The commands below the path typed after `help`.
std::vector<Candidate> helpPaths(const Command& root, const std::vector<std::string>& path, std::string_view typed) {
  Resolution below = resolve(root, path);
  if (!below.unknown.empty() || !below.words.empty()) return {};
  std::vector<Candidate> found = childNames(*below.command, typed);
  std::erase_if(found, [](const Candidate& c) { return c.word == "help"; });
  return found;
}

/// Flag names or values for a typed word that begins with a dash.
std::vector<Candidate> flagCandidates(const FlagScope& scope, const Word& word, std::string_view typed,
                                      const Given& given) {
  if (word.valueInWord && word.flag && word.flag->kind == FlagKind::Text)
    return flagValues(*word.flag, typed.substr(0, typed.size() - word.value.size()), word.value);
  return flagNames(scope, word, given);
}

std::vector<Candidate> candidatesFor(const Command& root, const std::vector<std::string>& before,
                                     std::string_view typed) {
  Resolution at = resolve(root, before);
  const Command& cmd = *at.command;
  if (cmd.disableFlagParsing) return {};
  std::string helpFlagText;
  std::optional<Flag> help = helpFlagFor(cmd, nullptr, helpFlagText);  // the one its run would get
  FlagScope scope{.flags = knownFlags(cmd), .help = help ? &*help : nullptr};
  Given given = readGiven(scope, at.words);
  if (given.endOfFlags) return {};
  if (given.awaitingValue) return flagValues(*given.awaitingValue, "", typed);
  Word word = classify(typed, scope, Phase::Typing);
  switch (word.kind) {
    case WordKind::Empty:
    case WordKind::Positional: break;
    case WordKind::Dash:
    case WordKind::Terminator:
    case WordKind::LongFlag:
    case WordKind::Shorthand:
    case WordKind::Dropped:
    case WordKind::BadSyntax: return flagCandidates(scope, word, typed, given);
  }
  if (isHelpCommand(cmd)) return helpPaths(root, at.words, typed);
  if (given.positionals || !at.unknown.empty()) return {};
  return childNames(cmd, typed);
}

/// A description must stay on its line and out of the candidate's field.
std::string oneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\t' || c == '\r'; }, ' ');
  return text;
}

std::string directiveNames(unsigned directive) {
  std::string names;
  for (auto [bit, label] : {std::pair{kError, "Error"}, {kNoSpace, "NoSpace"}, {kNoFileComp, "NoFileComp"}})
    if (directive & bit) {
      if (!names.empty()) names += ", ";
      names += label;
    }
  return names.empty() ? "Default" : names;
}

}  // namespace

CompletionAnswer answerRequest(const Command& root, const std::vector<std::string>& words, bool withDescriptions) {
  std::vector<std::string> before(words.begin(), words.end() - (words.empty() ? 0 : 1));
  std::string typed = words.empty() ? std::string{} : words.back();
  CompletionAnswer answer;
  for (const Candidate& candidate : candidatesFor(root, before, typed)) {
    // a value may come from another program's output: it must not reach the terminal raw
    answer.out += base::quoteIfNeeded(candidate.word);
    if (withDescriptions && !candidate.description.empty())
      answer.out.append("\t").append(oneLine(candidate.description));
    answer.out += '\n';
  }
  unsigned directive = kNoFileComp;
  answer.out.append(":").append(std::to_string(directive)).append("\n");
  answer.err.append("Completion ended with directive: ").append(directiveNames(directive)).append("\n");
  return answer;
}

}  // namespace cli
