// What one word of a command line is. Resolution, flag parsing and completion all read
// words through classify and switch on its kind, so a rule is written once.
#pragma once

#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace cli {

/// The flags known at one point of a run.
struct FlagScope {
  std::vector<Flag*> flags{};  ///< the records the command accepts (knownFlags)
  const Flag* help = nullptr;  ///< the help flag it got in this run, if any
};

/// Where a word is read. The phases differ only here.
enum class Phase {
  /// Choosing the command: the help flag does not exist yet, "---x" is a flag of no
  /// known name, and only "--name" and "-" with one letter, without "=", may take the
  /// next word: every other dash word holds its value.
  Resolution,
  /// The chosen command's flags, its help flag among them.
  Parsing,
  /// The word being completed: as when parsing, but "-d=" already holds its (empty)
  /// value, which is still being typed.
  Typing,
};

enum class WordKind {
  Empty,       ///< ""
  Dash,        ///< "-" alone
  Positional,  ///< no leading dash: a command name or a positional argument
  Terminator,  ///< "--": no flag after it
  LongFlag,    ///< "--name" or "--name=value"
  Shorthand,   ///< one letter of a group such as "-i", "-idLVDS" or "-d=LVDS"
  Dropped,     ///< the rest of a group from "test." on, which has no effect
  BadSyntax,   ///< "---name", "--=value" (not while resolving)
};

struct Word {
  WordKind kind = WordKind::Empty;
  std::string_view text{};   ///< the word; for a shorthand, the group from its letter on
  std::string_view name{};   ///< the long name, or the letter
  const Flag* flag = nullptr;  ///< the flag named; null when no known flag has the name
  std::string_view value{};  ///< the value the word holds
  bool valueInWord = false;  ///< the word holds a value, so it takes no next word
  std::string_view more{};   ///< a shorthand: the letters of its group that follow it
};

/// Reads one word with the flags of `scope`; a group of shorthands gives its first
/// letter, and nextLetter the ones after it.
Word classify(std::string_view word, const FlagScope& scope, Phase phase);

/// The letter after `letter` in its group; kind Empty when the group has ended.
Word nextLetter(const Word& letter, const FlagScope& scope, Phase phase);

/// Whether the word names a text flag whose value is the next word.
bool awaitsValue(const Word& word);

}  // namespace cli
