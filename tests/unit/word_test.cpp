/*
 * Checks how one command-line word is classified in each of three phases, and how a group of
 * shorthand letters is walked. The helper reading() turns a word into a line of text by calling
 * cli::classify once and then cli::nextLetter for as long as the result is a shorthand, so a whole
 * walk can be compared as one string. The words are looked up in a small fixed scope of two flags
 * and a help flag.
 */
#include "cli/word.hpp"

#include <gtest/gtest.h>

namespace {

using cli::Flag;
using cli::FlagKind;
using cli::Phase;
using cli::Word;
using cli::WordKind;

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a kind is added; "?" is left for a value outside the enumeration.
const char* kindName(WordKind kind) {
  switch (kind) {
    case WordKind::Empty: return "empty";
    case WordKind::Dash: return "dash";
    case WordKind::Positional: return "positional";
    case WordKind::Terminator: return "terminator";
    case WordKind::LongFlag: return "long";
    case WordKind::Shorthand: return "shorthand";
    case WordKind::Dropped: return "dropped";
    case WordKind::BadSyntax: return "bad syntax";
  }
  return "?";
}

std::string display, level;
bool invert = false, asked = false;
// The Text kind makes the rest of a group its value, as in "-dLVDS", whereas the invert flag lets
// the next letter be read as a flag of its own.
Flag displayFlag{.name = "display", .shorthand = 'd', .kind = FlagKind::Text, .text = &display};
Flag invertFlag{.name = "invert", .shorthand = 'i', .on = &invert};
Flag helpFlag{.name = "help", .shorthand = 'h', .on = &asked};
// Help is held apart from the list because its lookup depends on the phase: "--help" finds no flag
// during Resolution but does in the other two.
const cli::FlagScope kScope{.flags = {&displayFlag, &invertFlag}, .help = &helpFlag};

/// A word read letter by letter: "kind flag=value" per letter, "+" when it holds its
/// value, and "|" between letters.
std::string reading(std::string_view text, Phase phase) {
  std::string out;
  // An Empty word ends the walk, but not on the first pass, while out is still empty; that is how
  // "" reads as "empty" and not as nothing.
  for (Word word = cli::classify(text, kScope, phase); word.kind != WordKind::Empty || out.empty();
       word = cli::nextLetter(word, kScope, phase)) {
    if (!out.empty()) out += " | ";
    out += kindName(word.kind);
    if (word.kind == WordKind::LongFlag || word.kind == WordKind::Shorthand)
      out.append(" ").append(word.flag ? word.flag->name : "?").append("=").append(word.value);
    // The mark tells an empty value from none: "--display=" reads "long display=+" and "--display"
    // reads "long display=".
    if (word.valueInWord) out += "+";
    // Only a shorthand can have letters after it, so any other kind ends the walk, as "dropped"
    // does in "-itest.d".
    if (word.kind != WordKind::Shorthand) break;
  }
  return out;
}

TEST(Word, EachPhaseReadsTheSameWordByItsOwnRules) {
  struct Row {
    std::string word;
    std::string resolving, parsing, typing;
  };
  // The first "=" in an expected text comes from reading() itself. For "-d=" the first two phases
  // take "=" as the value, giving "display==+", while Typing takes it as a separator before an
  // empty value, giving "display=+".
  const Row rows[] = {
      {"", "empty", "empty", "empty"},
      {"-", "dash", "dash", "dash"},
      {"--", "terminator", "terminator", "terminator"},
      {"left", "positional", "positional", "positional"},
      {"--display", "long display=", "long display=", "long display="},
      {"--display=", "long display=+", "long display=+", "long display=+"},
      {"--invert=no", "long invert=no+", "long invert=no+", "long invert=no+"},
      {"--help", "long ?=", "long help=", "long help="},  // no help flag while resolving
      {"-h", "shorthand ?=", "shorthand help=", "shorthand help="},
      {"---x", "long ?=", "bad syntax", "bad syntax"},
      {"--=x", "long ?=x+", "bad syntax", "bad syntax"},
      {"-d", "shorthand display=", "shorthand display=", "shorthand display="},
      {"-dLVDS", "shorthand display=LVDS+", "shorthand display=LVDS+", "shorthand display=LVDS+"},
      {"-d=LVDS", "shorthand display=LVDS+", "shorthand display=LVDS+", "shorthand display=LVDS+"},
      {"-d=", "shorthand display==+", "shorthand display==+", "shorthand display=+"},
      {"-i=", "shorthand invert=+ | shorthand ?=", "shorthand invert= | shorthand ?=",
       "shorthand invert=+"},
      {"-=", "shorthand ?=+", "shorthand ?=", "shorthand ?="},
      {"-id", "shorthand invert=+ | shorthand display=", "shorthand invert= | shorthand display=",
       "shorthand invert= | shorthand display="},
      {"-ixd", "shorthand invert=+ | shorthand ?= | shorthand display=",
       "shorthand invert= | shorthand ?= | shorthand display=",
       "shorthand invert= | shorthand ?= | shorthand display="},
      {"-itest.d", "shorthand invert=+ | dropped", "shorthand invert= | dropped", "shorthand invert= | dropped"},
      {"-test.v", "dropped", "dropped", "dropped"},
      {"-é", "shorthand ?=", "shorthand ?=", "shorthand ?="},  // one letter of two bytes
      {"-éd", "shorthand ?=+ | shorthand display=", "shorthand ?= | shorthand display=",
       "shorthand ?= | shorthand display="},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(reading(row.word, Phase::Resolution), row.resolving) << row.word;
    EXPECT_EQ(reading(row.word, Phase::Parsing), row.parsing) << row.word;
    EXPECT_EQ(reading(row.word, Phase::Typing), row.typing) << row.word;
  }
}

TEST(Word, AShorthandNamesItsGroupFromItsLetterOn) {
  Word first = cli::classify("-ixd", kScope, Phase::Parsing);
  Word second = cli::nextLetter(first, kScope, Phase::Parsing);
  // Checked after the second call, so these also show that stepping on left the first word as it
  // was.
  EXPECT_EQ(first.name, "i");
  EXPECT_EQ(first.text, "ixd");
  EXPECT_EQ(second.name, "x");
  EXPECT_EQ(second.text, "xd");
}

}  // namespace
