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
//   - the values a text flag lists for completion, when the word before it is that flag without a value
//     ("--display", "-d", "-id"), or when the word itself holds the value ("--display=X",
//     "-d=X", "-dX"); the candidates then repeat the word's flag part, so the shell
//     replaces the whole word;
//   - flags, when the word begins with "-": "-" alone offers every long and every short
//     form, "--..." the long forms with that beginning, "-x" that short form itself when
//     the command knows it; flags already given are not offered again;
//   - otherwise the names of the available subcommands with that beginning (for `help`,
//     the commands below the path typed after it), as long as no positional argument
//     stands before the word.
// The command at hand is found from the words before the last by the resolution rules.
#include <algorithm>
#include <set>

#include "cli/complete.hpp"
#include "cli/parse.hpp"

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

/// One group of shorthands ("-ids"); `last` tells whether a text flag may take the next word.
void noteShorthands(const Command& cmd, std::string_view group, bool last, Given& given, std::size_t& skip) {
  for (std::size_t at = 1; at < group.size(); ++at) {
    const Flag* flag = findShorthand(cmd, group[at]);
    if (!flag) return;
    given.flags.insert(flag);
    bool isText = flag->kind == FlagKind::Text, valueInWord = at + 1 < group.size();
    if (isText && !valueInWord && last) given.awaitingValue = flag;
    if (isText && !valueInWord && !last) skip = 1;
    if (isText || group.substr(at + 1, 1) == "=") return;
  }
}

void noteLongFlag(const Command& cmd, std::string_view word, bool last, Given& given, std::size_t& skip) {
  std::string_view body = word.substr(2);
  bool hasValue = body.find('=') != std::string_view::npos;
  const Flag* flag = findFlag(cmd, body.substr(0, body.find('=')));
  if (!flag) return;
  given.flags.insert(flag);
  if (flag->kind == FlagKind::Text && !hasValue) {
    if (last)
      given.awaitingValue = flag;
    else
      skip = 1;
  }
}

/// Reads the words typed after the command's name, before the one being completed.
Given readGiven(const Command& cmd, const std::vector<std::string>& words) {
  Given given;
  for (std::size_t at = 0; at < words.size(); ++at) {
    std::string_view word = words[at];
    bool last = at + 1 == words.size();
    std::size_t skip = 0;
    if (word == "--") {
      given.endOfFlags = true;
      return given;
    }
    if (word.starts_with("--"))
      noteLongFlag(cmd, word, last, given, skip);
    else if (word.starts_with("-") && word.size() > 1)
      noteShorthands(cmd, word, last, given, skip);
    else
      given.positionals = true;
    at += skip;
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

std::vector<Candidate> flagNames(const Command& cmd, std::string_view typed, const Given& given) {
  std::vector<Flag*> flags = knownFlags(cmd);
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<Candidate> found;
  for (const Flag* flag : flags) {
    if (given.flags.count(flag)) continue;
    std::string longForm = "--" + flag->name;
    std::string shortForm = flag->shorthand ? std::string{'-', flag->shorthand} : std::string{};
    if (typed == "-" || (typed.starts_with("--") && longForm.starts_with(typed)))
      found.push_back({longForm, flag->help});
    if (!shortForm.empty() && (typed == "-" || typed == shortForm)) found.push_back({shortForm, flag->help});
  }
  return found;
}

/// Value completion when the word itself names a text flag: "--display=X", "-d=X", "-dX".
bool valueInWord(const Command& cmd, std::string_view word, std::vector<Candidate>& found) {
  const Flag* flag = nullptr;
  std::size_t valueAt = 0;
  if (word.starts_with("--") && word.find('=') != std::string_view::npos) {
    valueAt = word.find('=') + 1;
    flag = findFlag(cmd, word.substr(2, valueAt - 3));
  } else if (word.starts_with("-") && !word.starts_with("--") && word.size() > 2) {
    flag = findShorthand(cmd, word[1]);
    valueAt = word[2] == '=' ? 3 : 2;
  }
  if (!flag || flag->kind != FlagKind::Text) return false;
  found = flagValues(*flag, word.substr(0, valueAt), word.substr(valueAt));
  return true;
}

std::vector<Candidate> childNames(const Command& cmd, std::string_view typed) {
  std::vector<Candidate> found;
  for (const Command* child : cmd.children) {
    std::string_view childName = name(*child);
    if ((isAvailable(*child) || isHelpCommand(*child)) && childName.starts_with(typed))
      found.push_back({std::string(childName), child->shortDesc});
  }
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.word < b.word; });
  return found;
}

/// The commands below the path typed after `help`.
std::vector<Candidate> helpPaths(Command& root, const std::vector<std::string>& path, std::string_view typed) {
  Resolution below = resolve(root, path);
  if (!below.unknown.empty() || !below.words.empty()) return {};
  std::vector<Candidate> found = childNames(*below.command, typed);
  std::erase_if(found, [](const Candidate& c) { return c.word == "help"; });
  return found;
}

std::vector<Candidate> candidatesFor(Command& root, const std::vector<std::string>& before, std::string_view typed) {
  Resolution at = resolve(root, before);
  Command& cmd = *at.command;
  if (cmd.disableFlagParsing) return {};
  addHelpFlag(cmd);
  Given given = readGiven(cmd, at.words);
  if (given.endOfFlags) return {};
  if (given.awaitingValue) return flagValues(*given.awaitingValue, "", typed);
  std::vector<Candidate> found;
  if (valueInWord(cmd, typed, found)) return found;
  if (typed.starts_with("-")) return flagNames(cmd, typed, given);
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

CompletionAnswer answerRequest(Command& root, const std::vector<std::string>& words, bool withDescriptions) {
  std::vector<std::string> before(words.begin(), words.end() - (words.empty() ? 0 : 1));
  std::string typed = words.empty() ? std::string{} : words.back();
  CompletionAnswer answer;
  for (const Candidate& candidate : candidatesFor(root, before, typed)) {
    answer.out += oneLine(candidate.word);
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
