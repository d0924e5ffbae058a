#include "sys/fatal.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include "base/out.hpp"

namespace sys {

namespace {

// Until the zone is loaded the stamps are in UTC, worked out here: the C library's own
// conversions, gmtime_r included, would load the zone first.
bool zoneLoaded = false;

// The files the C library may read for the zone, as loadTimeZone found them.
constinit std::vector<std::string> zonePaths;

bool existsAndIsNotRegular(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

bool noneCanBlock(const std::vector<std::string>& files) {
  return std::ranges::none_of(files, existsAndIsNotRegular);
}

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
// time, so the files are looked at again first
void formatStamp(char (&stamp)[64], long long when) {
  std::tm local{};
  if (zoneLoaded && noneCanBlock(zonePaths)) {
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

std::vector<std::string> zoneFiles(const char* tz, const char* tzdir) {
  std::string dir = tzdir != nullptr && *tzdir != '\0' ? tzdir : "/usr/share/zoneinfo";
  // the C library takes the dates of a summer time that has none from posixrules: for a
  // rule in TZ ("ABC5DEF") in tzset, for the rule a zone file ends with in localtime_r
  std::string rules = dir + "/posixrules";
  if (tz == nullptr) return {"/etc/localtime", rules};
  std::string_view name = *tz == '\0' ? "Universal" : tz;
  if (name.front() == ':') name.remove_prefix(1);
  if (name.empty()) return {};
  if (name.front() == '/') return {std::string(name), rules};
  return {dir + "/" + std::string(name), rules};
}

void loadTimeZone() {
  // A file swapped for a pipe between a look and the read right after it would still
  // block; only whoever sets TZ, or owns the zone directory, can do that to the program.
  zoneLoaded = false;
  zonePaths = zoneFiles(std::getenv("TZ"), std::getenv("TZDIR"));
  if (!noneCanBlock(zonePaths)) return;
  tzset();
  zoneLoaded = true;
}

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
