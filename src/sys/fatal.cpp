#include "sys/fatal.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "base/out.hpp"

namespace sys {

namespace {

// localtime_r and snprintf need no heap once the time zone is loaded (see startup)
void formatStamp(char (&stamp)[64], long long when) {
  std::time_t seconds = static_cast<std::time_t>(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

std::string fatalLine(std::string_view text, long long when) {
  char stamp[64];
  formatStamp(stamp, when);
  std::string line = stamp;
  line += text;
  if (line.back() != '\n') line += '\n';
  return line;
}

void fatal(std::string_view text) {
  long long now = static_cast<long long>(std::time(nullptr));
  char stamp[64];
  formatStamp(stamp, now);
  std::size_t length = std::strlen(stamp);
  // a short line is made on the stack: the heap may be what ran out
  char line[512];
  if (length + text.size() >= sizeof line) {
    base::writeAll(STDERR_FILENO, fatalLine(text, now));
    _exit(1);
  }
  std::memcpy(line, stamp, length);
  length += text.copy(line + length, text.size());
  if (line[length - 1] != '\n') line[length++] = '\n';
  base::writeAll(STDERR_FILENO, std::string_view(line, length));
  _exit(1);
}

std::string errorText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace sys
