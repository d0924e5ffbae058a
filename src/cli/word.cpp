/*
 * Turns one command-line word into a Word record. classify sorts words by their leading dashes,
 * giving "--name" forms to longFlag and single-dash groups to letterAt; nextLetter then feeds what
 * a letter left in `more` back to letterAt until the group is used up. The views in a Word point
 * into the text that was passed in, so that text must outlive it.
 */
#include "cli/word.hpp"

#include "base/unicode.hpp"

namespace cli {

namespace {

// The scope's own flags are tried first, so one that matches the key hides the help flag.
const Flag* lookUp(const FlagScope& scope, Phase phase, bool (*matches)(const Flag&, std::string_view),
                   std::string_view key) {
  for (const Flag* flag : scope.flags)
    if (matches(*flag, key)) return flag;
  if (phase != Phase::Resolution && scope.help && matches(*scope.help, key)) return scope.help;
  return nullptr;
}

bool hasName(const Flag& flag, std::string_view key) { return flag.name == key; }

// A letter of several UTF-8 bytes matches no flag, and neither does a zero shorthand.
bool hasLetter(const Flag& flag, std::string_view key) {
  return key.size() == 1 && flag.shorthand != 0 && flag.shorthand == key[0];
}

Word longFlag(std::string_view word, const FlagScope& scope, Phase phase) {
  // classify has already taken out the bare "--", so body[0] exists.
  std::string_view body = word.substr(2);
  if (phase != Phase::Resolution && (body[0] == '-' || body[0] == '='))
    return {.kind = WordKind::BadSyntax, .text = word};
  // The first '=' splits the word: "--display=a=b" gives the name "display" and the value "a=b".
  std::size_t equals = body.find('=');
  Word read{.kind = WordKind::LongFlag, .text = word, .name = body.substr(0, equals)};
  read.flag = lookUp(scope, phase, hasName, read.name);
  if (equals != std::string_view::npos) {
    read.value = body.substr(equals + 1);
    read.valueInWord = true;
  }
  return read;
}

/// The letter at the front of `group` (a whole UTF-8 sequence, or one byte where the
/// text is not valid UTF-8) and the value it takes from the group.
Word letterAt(std::string_view group, const FlagScope& scope, Phase phase) {
  if (group.empty()) return {};
  // a test runner's own flags (-test.v, -test.run=x) may reach a run: they do nothing
  if (group.starts_with("test.")) return {.kind = WordKind::Dropped, .text = group};
  Word read{.kind = WordKind::Shorthand, .text = group, .name = group.substr(0, base::decodeUtf8(group).size)};
  read.flag = lookUp(scope, phase, hasLetter, read.name);
  std::string_view after = group.substr(read.name.size());
  // For a text flag d, parsing "-d=" thus yields the value "=", while Typing yields an empty value
  // already held by the word.
  std::size_t leastAfterEquals = phase == Phase::Typing ? 1 : 2;
  if (after.size() >= leastAfterEquals && after[0] == '=') {
    read.value = after.substr(1);
    read.valueInWord = true;
  } else if (read.flag && read.flag->kind == FlagKind::Text) {
    read.value = after;
    read.valueInWord = !after.empty();
  } else {
    read.more = after;
  }
  return read;
}

}  // namespace

Word classify(std::string_view word, const FlagScope& scope, Phase phase) {
  if (word.empty()) return {.kind = WordKind::Empty};
  if (word == "--") return {.kind = WordKind::Terminator, .text = word};
  if (word[0] != '-') return {.kind = WordKind::Positional, .text = word};
  if (word.size() == 1) return {.kind = WordKind::Dash, .text = word};
  if (word[1] == '-') return longFlag(word, scope, phase);
  Word first = letterAt(word.substr(1), scope, phase);
  // This covers switches and unknown letters too: "-xy" leaves "y" in `more`, so its first letter
  // is marked as taking no next word.
  if (phase == Phase::Resolution && (word.find('=') != std::string_view::npos || !first.more.empty()))
    first.valueInWord = true;
  return first;
}

Word nextLetter(const Word& letter, const FlagScope& scope, Phase phase) {
  return letterAt(letter.more, scope, phase);
}

bool awaitsValue(const Word& word) {
  return word.flag && word.flag->kind == FlagKind::Text && !word.valueInWord;
}

}  // namespace cli
