#include "base/lineSearch.hpp"

#include <utility>

namespace base {

namespace {

constexpr std::size_t kNone = std::string::npos;

/// The first position at or after `from` where a line begins in the window, or kNone.
std::size_t lineStart(const LineSearch& search, std::size_t from) {
  if (from == 0 && search.windowAtStart) return 0;
  std::size_t newline = search.window.find('\n', from == 0 ? 0 : from - 1);
  return newline == kNone ? kNone : newline + 1;
}

bool matchesAt(const LineSearch& search, std::size_t at) {
  return search.window.compare(at, search.line.size(), search.line) == 0;
}

// Drops what no match can use any more: everything before `next` but the byte that tells
// whether a line begins there. Only when that is most of the window, so that each byte is
// moved a bounded number of times.
void dropDecided(LineSearch& search) {
  if (search.next < 2 || search.next - 1 <= search.window.size() / 2) return;
  search.window.erase(0, search.next - 1);
  search.next = 1;
  search.windowAtStart = false;
}

}  // namespace

LineSearch searchFor(std::string line) {
  LineSearch search;
  search.line = std::move(line);
  return search;
}

void feed(LineSearch& search, std::string_view piece) {
  if (search.found) return;
  search.window.append(piece);
  const std::size_t length = search.line.size();
  for (;;) {
    std::size_t at = lineStart(search, search.next);
    if (at == kNone || at + length >= search.window.size()) {
      // a line that reaches the window's end waits for the byte after it
      search.next = at == kNone ? search.window.size() : at;
      break;
    }
    search.next = at + 1;
    if (search.window[at + length] == '\n' && matchesAt(search, at)) {
      search.found = true;
      break;
    }
  }
  dropDecided(search);
}

bool sawLine(const LineSearch& search) {
  if (search.found) return true;
  if (search.window.size() < search.line.size()) return false;
  std::size_t last = search.window.size() - search.line.size();
  return lineStart(search, last) == last && matchesAt(search, last);
}

}  // namespace base
