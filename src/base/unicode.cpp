#include "base/unicode.hpp"

#include <algorithm>
#include <array>

namespace base {

namespace {

struct Range {
  char32_t first, last;
};

constexpr Range kPrintable[] = {
#include "base/printable_table.inc"
};

constexpr Decoded kInvalid{U'\uFFFD', 1, false};

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// The length of the sequence a lead byte starts and the smallest code point that
/// length may carry (anything lower is an overlong form); 0 for no lead byte.
struct Lead {
  std::size_t size;
  char32_t bits;
  char32_t least;
};

Lead leadOf(unsigned char byte) {
  if (byte < 0x80) return {1, byte, 0};
  if ((byte & 0xE0) == 0xC0) return {2, char32_t(byte & 0x1F), 0x80};
  if ((byte & 0xF0) == 0xE0) return {3, char32_t(byte & 0x0F), 0x800};
  if ((byte & 0xF8) == 0xF0) return {4, char32_t(byte & 0x07), 0x10000};
  return {0, 0, 0};
}

}  // namespace

Decoded decodeUtf8(std::string_view text) {
  if (text.empty()) return {U'\uFFFD', 0, false};
  Lead lead = leadOf(static_cast<unsigned char>(text[0]));
  if (lead.size == 0 || text.size() < lead.size) return kInvalid;
  char32_t rune = lead.bits;
  for (std::size_t i = 1; i < lead.size; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuation(byte)) return kInvalid;
    rune = (rune << 6) | (byte & 0x3F);
  }
  if (rune < lead.least || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return kInvalid;
  return {rune, lead.size, true};
}

bool isPrint(char32_t rune) {
  const Range* end = std::end(kPrintable);
  const Range* at = std::lower_bound(std::begin(kPrintable), end, rune,
                                     [](const Range& range, char32_t r) { return range.last < r; });
  return at != end && at->first <= rune;
}

bool isWhiteSpace(char32_t rune) {
  if ((rune >= 0x09 && rune <= 0x0D) || (rune >= 0x2000 && rune <= 0x200A)) return true;
  constexpr std::array<char32_t, 9> kSingles{0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return std::find(kSingles.begin(), kSingles.end(), rune) != kSingles.end();
}

std::string_view trimTrailingWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    // a sequence is at most four bytes: look back for the start of the last one
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && isContinuation(static_cast<unsigned char>(text[start])))
      --start;
    Decoded last = decodeUtf8(text.substr(start));
    if (!last.valid || last.size != text.size() - start || !isWhiteSpace(last.rune)) return text;
    text.remove_suffix(last.size);
  }
  return text;
}

}  // namespace base
