// Fuzzes the axis-file number parser against a second, deliberately plain reading of
// the same rules: white space matched byte for byte against its own table of UTF-8
// encodings (no decoder shared with the program), the number's characters collected first
// and judged afterwards, the value summed in 128 bits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "sys/position.hpp"

namespace {

int digitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

int prefixBase(char letter) {
  switch (letter) {
    case 'b': case 'B': return 2;
    case 'o': case 'O': return 8;
    case 'x': case 'X': return 16;
    default: return 0;
  }
}

// Every code point with Unicode's White_Space property, as the bytes of its UTF-8 form.
constexpr std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xc2\x85",                                                    // U+0085 next line
    "\xc2\xa0",                                                    // U+00A0 no-break space
    "\xe1\x9a\x80",                                                // U+1680 ogham space mark
    "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",  // U+2000..U+200A
    "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87",
    "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
    "\xe2\x80\xa8", "\xe2\x80\xa9",                                // U+2028, U+2029
    "\xe2\x80\xaf",                                                // U+202F narrow no-break space
    "\xe2\x81\x9f",                                                // U+205F medium mathematical space
    "\xe3\x80\x80",                                                // U+3000 ideographic space
};

std::size_t skipSpace(std::string_view text) {
  std::size_t at = 0;
  for (bool matched = true; matched;) {
    matched = false;
    for (std::string_view space : kWhiteSpace) {
      if (text.substr(at).starts_with(space)) {
        at += space.size();
        matched = true;
        break;
      }
    }
  }
  return at;
}

/// Every underscore stands between two digits, or right after a prefix before a digit.
bool underscoresFit(std::string_view body, bool prefixed) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '_') continue;
    bool before = i == 0 ? prefixed : body[i - 1] != '_';
    bool after = i + 1 < body.size() && body[i + 1] != '_';
    if (!before || !after) return false;
  }
  return true;
}

std::optional<std::int64_t> reference(std::string_view text) {
  std::size_t at = skipSpace(text);
  if (at == text.size()) return std::nullopt;
  bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') ++at;
  int base = 10;
  bool prefixed = false;
  if (at + 1 < text.size() && text[at] == '0' && prefixBase(text[at + 1]) != 0) {
    base = prefixBase(text[at + 1]);
    prefixed = true;
    at += 2;
  } else if (at < text.size() && text[at] == '0') {
    base = 8;
  }
  std::string body;
  while (at < text.size() && (text[at] == '_' || digitOf(text[at]) < base)) body += text[at++];
  if (body.find_first_not_of('_') == std::string::npos || !underscoresFit(body, prefixed)) {
    return std::nullopt;
  }
  unsigned __int128 value = 0;
  const unsigned __int128 kBeyond = (unsigned __int128)1 << 64;
  for (char c : body) {
    if (c != '_') value = value * base + digitOf(c);
    if (value > kBeyond) value = kBeyond;  // saturate: the result is out of range anyway
  }
  const unsigned __int128 kMagnitudeOfMin = (unsigned __int128)1 << 63;
  if (negative) {
    if (value > kMagnitudeOfMin) return std::nullopt;
    return static_cast<std::int64_t>(-static_cast<__int128>(value));
  }
  if (value >= kMagnitudeOfMin) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::string shown(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string("no number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  std::optional<std::int64_t> got = sys::parseAxis(content);
  std::optional<std::int64_t> want = reference(content);
  if (got != want) {
    std::fprintf(stderr, "parseAxis gave %s, the rules give %s\n", shown(got).c_str(),
                 shown(want).c_str());
    std::abort();
  }
  return 0;
}
