#include "base/lineSearch.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

/// The verdict for `stream` fed in pieces of `size` bytes (the last one shorter).
bool foundInPieces(const std::string& line, const std::string& stream, size_t size) {
  base::LineSearch search = base::searchFor(line);
  for (size_t at = 0; at < stream.size(); at += size)
    base::feed(search, std::string_view(stream).substr(at, size));
  return base::sawLine(search);
}

/// The verdict for `stream` cut once at `cut`.
bool foundCutAt(const std::string& line, const std::string& stream, size_t cut) {
  base::LineSearch search = base::searchFor(line);
  base::feed(search, std::string_view(stream).substr(0, cut));
  base::feed(search, std::string_view(stream).substr(cut));
  return base::sawLine(search);
}

TEST(LineSearch, OnlyAWholeLineCountsHoweverTheStreamIsCut) {
  struct Case {
    std::string line, stream;
    bool found;
  } cases[] = {
      {"ab", "ab", true},
      {"ab", "ab\n", true},
      {"ab", "x\nab\ny\n", true},
      {"ab", "x\nab", true},
      {"ab", "", false},
      {"ab", "a", false},
      {"ab", "xab\n", false},
      {"ab", "xxxab", false},  // the end of a line whose start is no longer kept
      {"ab", "abx\n", false},
      {"ab", "x\nabab\n", false},
      {"ab", "a\nb\n", false},
      {"ab", "aab\nab", true},
      {"a\nb", "a\nb\n", true},
      {"a\nb", "a\na\nb", true},  // a match that begins on the second line of a failed one
      {"a\nb", "xa\nb\n", false},
      {"", "\n", true},
      {"", "x\n\ny", true},
      {"", "x", false},
      {"\n", "x\n\n\ny", true},
      {"\n", "x\n\ny", false},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.stream.size(); ++cut)
      EXPECT_EQ(foundCutAt(c.line, c.stream, cut), c.found) << c.stream << " cut at " << cut;
    for (size_t size : {1u, 2u, 3u})
      EXPECT_EQ(foundInPieces(c.line, c.stream, size), c.found) << c.stream << " in pieces of " << size;
  }
}

TEST(LineSearch, KeepsNoMoreThanTwiceTheLineWhateverCameBefore) {
  const std::string line = "warning: output " + std::string(70000, 'n') + " not found; ignoring";
  std::string before;
  for (int i = 0; i < 2000; ++i) before += std::string(99, 'x') + "\n";  // 200 kB of other lines
  before += "w" + line + "\n" + line.substr(0, 1000) + "\n";  // near misses, a long one and a short one
  const std::string stream = before + line + "\nafter\n";
  for (size_t size : {1u, 7u, 4096u, 65536u, 1u << 20}) {
    base::LineSearch search = base::searchFor(line);
    size_t widest = 0;
    for (size_t at = 0; at < stream.size(); at += size) {
      EXPECT_FALSE(search.found && at <= before.size()) << "found early, pieces of " << size;
      base::feed(search, std::string_view(stream).substr(at, size));
      widest = std::max(widest, search.window.size());
    }
    EXPECT_TRUE(base::sawLine(search)) << "pieces of " << size;
    EXPECT_LE(widest, 2 * (line.size() + 1) + size) << "pieces of " << size;
  }
}

}  // namespace
