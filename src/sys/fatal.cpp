#include "sys/fatal.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "base/out.hpp"

namespace sys {

std::string fatalLine(std::string_view text, long long when) {
  std::time_t seconds = static_cast<std::time_t>(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += text;
  if (line.back() != '\n') line += '\n';
  return line;
}

void fatal(std::string_view text) {
  base::writeAll(STDERR_FILENO, fatalLine(text, static_cast<long long>(std::time(nullptr))));
  _exit(1);
}

std::string errorText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace sys
