/*
 * Walks a text one decoded UTF-8 sequence at a time and rebuilds it with escapes or quote marks
 * for messages. Every walk relies on decodeUtf8 giving a size of at least 1 for a non-empty text,
 * even at a bad byte, so that cutting off that many bytes ends the loop. The quoting and escaping
 * functions share one spelling of escapes, while holdsControls and canBackquote only decide
 * whether a text may stand unescaped.
 */
#include "base/quote.hpp"

#include "base/unicode.hpp"

namespace base {

namespace {

void appendHex(std::string& out, std::string_view prefix, char32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  // Goes from the highest digit down: 0x1b with 2 digits takes shift 4 for "1", then shift 0 for
  // "b". Bits above the asked digits are dropped.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

char shortEscape(char32_t rune) {
  switch (rune) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return 0;
  }
}

void appendRune(std::string& out, char32_t rune, std::string_view bytes, char quoteMark) {
  // Has to come before isPrint, which accepts punctuation and would let the quote mark or a
  // backslash through bare.
  if (rune == char32_t(quoteMark) || rune == '\\') {
    out += '\\';
    out += char(rune);
  } else if (isPrint(rune)) {
    out += bytes;
  } else if (char letter = shortEscape(rune)) {
    out += '\\';
    out += letter;
  } else if (rune < 0x20 || rune == 0x7F) {
    appendHex(out, "\\x", rune, 2);
  } else if (rune <= 0xFFFF) {
    appendHex(out, "\\u", rune, 4);
  } else {
    appendHex(out, "\\U", rune, 8);
  }
}

std::string quoted(std::string_view text, char quoteMark) {
  std::string out(1, quoteMark);
  while (!text.empty()) {
    Decoded next = decodeUtf8(text);
    if (next.valid)
      appendRune(out, next.rune, text.substr(0, next.size), quoteMark);
    else
      appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
    text.remove_prefix(next.size);
  }
  return out + quoteMark;
}

bool isControl(char32_t rune) { return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F); }

/// Whether the text holds a control character or bytes that are not UTF-8.
bool holdsControls(std::string_view text) {
  while (!text.empty()) {
    Decoded next = decodeUtf8(text);
    if (!next.valid || isControl(next.rune)) return true;
    text.remove_prefix(next.size);
  }
  return false;
}

bool canBackquote(std::string_view text) {
  while (!text.empty()) {
    Decoded next = decodeUtf8(text);
    if (!next.valid || next.rune == '`' || (isControl(next.rune) && next.rune != '\t')) return false;
    text.remove_prefix(next.size);
  }
  return true;
}

}  // namespace

std::string quote(std::string_view text) { return quoted(text, '"'); }

std::string quoteLetter(std::string_view letter) { return quoted(letter, '\''); }

// Double quotes stay bare, as only control characters and backslashes are handed to appendRune.
std::string escapeControls(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    Decoded next = decodeUtf8(text);
    std::string_view bytes = text.substr(0, next.size);
    if (!next.valid)
      appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
    else if (isControl(next.rune) || next.rune == '\\')
      appendRune(out, next.rune, bytes, '"');
    else
      out += bytes;
    text.remove_prefix(next.size);
  }
  return out;
}

std::string quoteIfNeeded(std::string_view text) {
  // one that begins with a quote is quoted too: shown as it is, it could read as another
  // name quoted
  return holdsControls(text) || text.starts_with('"') ? quote(text) : std::string(text);
}

std::string quoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (const std::string& word : words) {
    // Even an empty word adds two marks, so a size above 1 means that a word is already there.
    if (out.size() > 1) out += ' ';
    out += canBackquote(word) ? "`" + word + "`" : quote(word);
  }
  return out + "]";
}

}  // namespace base
