#include "base/quote.hpp"

#include <gtest/gtest.h>

namespace {

struct QuoteRow {
  std::string text;
  std::string quoted;
};

TEST(Quote, EscapesWhatIsNotPrintable) {
  const QuoteRow rows[] = {
      {"", R"("")"},
      {"plain words", R"("plain words")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      {"é 日本 😀 ½", R"("é 日本 😀 ½")"},
      {"no\u00a0break", R"("no\u00a0break")"},
      {"zero\u200bwidth", R"("zero\u200bwidth")"},
      {"\u0085", R"("\u0085")"},
      // the C1 controls end at U+009F
      {"\u0080\u009f", R"("\u0080\u009f")"},
      {"\U000E0001", R"("\U000e0001")"},
      // the last rune of four hex digits, the first that needs eight
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\U0001000C", R"("\U0001000c")"},
      {"\U00010000", "\"\U00010000\""},
      {"bad\xff", R"("bad\xff")"},
      {"cut \xe6\x97", R"("cut \xe6\x97")"},
      {"\xc0\xaf overlong", R"("\xc0\xaf overlong")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  for (const QuoteRow& row : rows) EXPECT_EQ(base::quote(row.text), row.quoted) << row.quoted;
}

TEST(Quote, EscapeControlsAndBackslashesTouchesNothingElse) {
  const QuoteRow rows[] = {
      {"/usr/bin/xrandr", "/usr/bin/xrandr"},
      {R"(/a "b" c)", R"(/a "b" c)"},
      // a backslash is escaped, so that what reads as an escape is one
      {R"(/a "b" \c)", R"(/a "b" \\c)"},
      {R"(/a\x1bb)", R"(/a\\x1bb)"},
      {"/a\x1b" "b", R"(/a\x1bb)"},
      {"/x\ny", R"(/x\ny)"},
      {"\a\b\f\r\t\v", R"(\a\b\f\r\t\v)"},
      {std::string("\0\x01\x1b\x1f\x7f", 5), R"(\x00\x01\x1b\x1f\x7f)"},
      {"\u0080\u0085\u009f", R"(\u0080\u0085\u009f)"},
      {"é \u00a0 \u2028 \U000E0001", "é \u00a0 \u2028 \U000E0001"},
      // bytes that are not UTF-8 are escaped one by one; 0x9b alone is an 8-bit CSI
      {"bad\xff \xc2", R"(bad\xff \xc2)"},
      {"\x9b" "2J \xe6\x97 \xed\xa0\x80", R"(\x9b2J \xe6\x97 \xed\xa0\x80)"},
  };
  for (const QuoteRow& row : rows) EXPECT_EQ(base::escapeControls(row.text), row.quoted) << row.quoted;
}

TEST(Quote, QuoteIfNeededLeavesPrintableTextAlone) {
  const QuoteRow rows[] = {
      {"", ""},
      {"Virtual core XTEST pointer", "Virtual core XTEST pointer"},
      {R"(a "b" \c )", R"(a "b" \c )"},
      {"é 日本 \u00a0 \u2028", "é 日本 \u00a0 \u2028"},  // no controls, though not all printable
      // one control or bad byte, and the whole text is quoted, its quotes and backslashes too
      {"tab\there\nnewline", R"("tab\there\nnewline")"},
      {"pen\x1b]0;owned\x07\x1b[2J", R"("pen\x1b]0;owned\a\x1b[2J")"},
      {"\x9b" "2J", R"("\x9b2J")"},
      {"\u009b2J", R"("\u009b2J")"},
      {"bad\xff", R"("bad\xff")"},
      {"say \"hi\" \\ \x7f", R"("say \"hi\" \\ \x7f")"},
      {"é\r\u00a0", R"("é\r\u00a0")"},
      // one that begins with a quote is quoted, so that it cannot read as another one quoted
      {R"("a\x1bb")", R"("\"a\\x1bb\"")"},
      {"a\x1b" "b", R"("a\x1bb")"},
      {"\"", R"("\"")"},
  };
  for (const QuoteRow& row : rows) EXPECT_EQ(base::quoteIfNeeded(row.text), row.quoted) << row.quoted;
}

TEST(Quote, LetterBetweenSingleQuotes) {
  const QuoteRow rows[] = {
      {"x", "'x'"},         {"'", R"('\'')"},      {"\"", R"('"')"},
      {"\\", R"('\\')"},    {"é", "'é'"},          {"\n", R"('\n')"},
      {"\xff", R"('\xff')"}, {std::string(1, '\0'), R"('\x00')"},
  };
  for (const QuoteRow& row : rows) EXPECT_EQ(base::quoteLetter(row.text), row.quoted) << row.quoted;
}

TEST(Quote, ListBackQuotesWhatItCan) {
  struct Row {
    std::vector<std::string> words;
    std::string quoted;
  };
  const Row rows[] = {
      {{}, "[]"},
      {{"foo"}, "[`foo`]"},
      {{"foo", "bar"}, "[`foo` `bar`]"},
      {{""}, "[``]"},
      {{"tab\there", "é"}, "[`tab\there` `é`]"},
      {{"a`b", "ok"}, R"(["a`b" `ok`])"},
      {{"new\nline"}, R"(["new\nline"])"},
      {{"del\x7f"}, R"(["del\x7f"])"},
      {{"\u0085"}, R"(["\u0085"])"},
      {{"\u009f"}, R"(["\u009f"])"},  // the last C1 control
      {{"bad\xff"}, R"(["bad\xff"])"},
      {{"say \"hi\""}, "[`say \"hi\"`]"},
  };
  for (const Row& row : rows) EXPECT_EQ(base::quoteList(row.words), row.quoted) << row.quoted;
}

}  // namespace
