/*
 * Checks UTF-8 decoding, two character classes and the trimming of trailing white space against
 * tables of literal cases. Malformed input decodes to U+FFFD and counts as one byte, so a reader
 * can step past it and try again at the next byte. The class lists include near misses, and the
 * trimming table mixes whole white-space characters with broken ones at the end of a text.
 */
#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, DecodesStrictly) {
  struct Row {
    std::string bytes;
    char32_t rune;
    std::size_t size;
    bool valid;
  };
  // The size counts the bytes of the first character alone: "\xc3\xa9x" gives 2 and leaves the x
  // unread.
  const Row rows[] = {
      {"A", U'A', 1, true},
      {"\xc3\xa9x", U'é', 2, true},
      {"日本", U'日', 3, true},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4, true},
      {"\xf4\x8f\xbf\xbf", U'\U0010FFFF', 4, true},
      {"\xc0\x80", U'\uFFFD', 1, false},          // overlong NUL
      {"\xe0\x80\xaf", U'\uFFFD', 1, false},      // overlong '/'
      {"\xf0\x8f\xbf\xbf", U'\uFFFD', 1, false},  // overlong U+FFFF
      {"\xed\xa0\x80", U'\uFFFD', 1, false},      // surrogate
      {"\xed\xbf\xbf", U'\uFFFD', 1, false},      // the last surrogate
      // the code points on either side of the surrogates
      {"\xed\x9f\xbf", U'\uD7FF', 3, true},
      {"\xee\x80\x80", U'\uE000', 3, true},
      {"\xf4\x90\x80\x80", U'\uFFFD', 1, false},  // above U+10FFFF
      {"\xe6\x97", U'\uFFFD', 1, false},          // truncated
      {"\xe6\x41\x41", U'\uFFFD', 1, false},      // no continuation
      {"\x80", U'\uFFFD', 1, false},
      {"\xf8\x88\x80\x80\x80", U'\uFFFD', 1, false},
      {"\xff", U'\uFFFD', 1, false},
  };
  for (const Row& row : rows) {
    base::Decoded got = base::decodeUtf8(row.bytes);
    EXPECT_EQ(got.rune, row.rune) << row.bytes;
    EXPECT_EQ(got.size, row.size) << row.bytes;
    EXPECT_EQ(got.valid, row.valid) << row.bytes;
  }
  // No bytes give size 0, so a loop that steps by size must test for the end itself or it would
  // never advance.
  EXPECT_EQ(base::decodeUtf8("").size, 0u);
}

TEST(Unicode, PrintableAndWhiteSpace) {
  for (char32_t rune : {U' ', U'a', U'~', U'é', U'日', U'\u0301', U'\U0001F600', U'\u00BD'})
    EXPECT_TRUE(base::isPrint(rune)) << std::hex << unsigned(rune);
  // U+0085, U+00A0 and U+3000 are white space below yet not printable; the plain space is both.
  for (char32_t rune : {U'\0', U'\x1f', U'\x7f', U'\u0085', U'\u00A0', U'\u200B', U'\u3000',
                        U'\uE000', U'\U000E0001', U'\U0010FFFF'})
    EXPECT_FALSE(base::isPrint(rune)) << std::hex << unsigned(rune);

  for (char32_t rune : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                        U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(base::isWhiteSpace(rune)) << std::hex << unsigned(rune);
  // The first two lie just outside the run from \t (9) to \r (13).
  for (char32_t rune : {U'\x08', U'\x0e', U'a', U'\u180E', U'\u200B', U'\uFEFF'})
    EXPECT_FALSE(base::isWhiteSpace(rune)) << std::hex << unsigned(rune);
}

TEST(Unicode, TrimsTrailingWhiteSpaceOnly) {
  struct Row {
    std::string text, trimmed;
  };
  // U+3000 is e3 80 80 and U+00A0 is c2 a0, so "\xe3\x80" and a lone "\xa0" are fragments that
  // must stay.
  const Row rows[] = {
      {"abc \t\n", "abc"},       {" a b\r\n\v\f", " a b"}, {"abc\u3000\u00a0", "abc"},
      {"\u2028\u2029", ""},      {"é", "é"},               {"abc\xe3\x80", "abc\xe3\x80"},
      {"x\xa0", "x\xa0"},        {"", ""},                 {"zero\u200b", "zero\u200b"},
      // a stray continuation byte after white space is no part of it
      {"x \x80", "x \x80"},
  };
  for (const Row& row : rows) EXPECT_EQ(base::trimTrailingWhiteSpace(row.text), row.trimmed) << row.text;
}

}  // namespace
