#include "sys/fatal.hpp"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "base/out.hpp"

namespace sys {

namespace {

// Null until the start-up module has loaded the zone: the stamps are then in UTC, worked out
// here, since the C library's own conversions, gmtime_r included, would load the zone first.
using ZoneCheck = bool (*)();
constinit ZoneCheck stampZoneCheck = nullptr;

std::tm utcBreakdown(long long when) {
  using namespace std::chrono;
  sys_seconds instant{seconds{when}};
  sys_days day = floor<days>(instant);
  year_month_day date{day};
  hh_mm_ss time{instant - day};
  std::tm broken{};
  broken.tm_year = static_cast<int>(date.year()) - 1900;
  broken.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  broken.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  broken.tm_hour = static_cast<int>(time.hours().count());
  broken.tm_min = static_cast<int>(time.minutes().count());
  broken.tm_sec = static_cast<int>(time.seconds().count());
  return broken;
}

// localtime_r and snprintf need no heap once the time zone is loaded, but for a zone
// whose summer time has no dates: for that one localtime_r reads posixrules anew each
// time, so the zone's files are looked at again first
void formatStamp(char (&stamp)[64], long long when) {
  std::tm local{};
  if (stampZoneCheck != nullptr && stampZoneCheck()) {
    auto seconds = static_cast<std::time_t>(when);
    localtime_r(&seconds, &local);
  } else {
    local = utcBreakdown(when);
  }
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

/// A line of at most 512 bytes, made without the heap. Every byte of it comes in through
/// append(), whose one test of the room left guards the newline as much as the text.
struct StackLine {
  char bytes[512];
  std::size_t length = 0;
};

/// Appends `piece` when it fits whole; else leaves the line as it was.
bool append(StackLine& line, std::string_view piece) {
  if (piece.size() > sizeof line.bytes - line.length) return false;
  line.length += piece.copy(line.bytes + line.length, piece.size());
  return true;
}

}  // namespace

void stampInLocalTimeWhen(bool (*zoneReadable)()) { stampZoneCheck = zoneReadable; }

std::string fatalLine(std::string_view text, long long when) {
  char stamp[64];
  formatStamp(stamp, when);
  std::string line = stamp;
  line += text;
  if (line.back() != '\n') line += '\n';
  return line;
}

void fatal(std::string_view text) {
  auto now = static_cast<long long>(std::time(nullptr));
  char stamp[64];
  formatStamp(stamp, now);
  // a short line is made on the stack: the heap may be what ran out
  StackLine line;
  if (append(line, stamp) && append(line, text) && (text.ends_with('\n') || append(line, "\n")))
    base::writeAll(STDERR_FILENO, std::string_view(line.bytes, line.length));
  else
    base::writeAll(STDERR_FILENO, fatalLine(text, now));
  _exit(1);
}

std::string errorText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace sys
