#include "sys/startup.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/out.hpp"
#include "sys/fatal.hpp"

namespace sys {

namespace {

// Needs no heap: the fatal line for a text this short is made on the stack.
void onOutOfMemory() { fatal("out of memory"); }

// The files the C library may read for the zone, as loadTimeZone found them.
constinit std::vector<std::string> zonePaths;

bool existsAndIsNotRegular(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// Asked again before each stamp, so it takes no heap.
bool zoneCanBeRead() { return std::ranges::none_of(zonePaths, existsAndIsNotRegular); }

// Runs before every other static initialiser of the program (101 is the first priority
// left to programs), so that memory running out even before main ends through the fatal
// line. The time zone is loaded now, while there is room, for that line's stamp.
[[gnu::constructor(101)]] void prepareForOutOfMemory() {
  std::set_new_handler(onOutOfMemory);
  loadTimeZone();
}

void takeStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number, which is this one
    if (open("/dev/null", O_RDONLY) != fd) fatal("open /dev/null: " + errorText(errno));
  }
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
  stampInLocalTimeWhen(nullptr);
  zonePaths = zoneFiles(std::getenv("TZ"), std::getenv("TZDIR"));
  if (!zoneCanBeRead()) return;
  tzset();
  stampInLocalTimeWhen(zoneCanBeRead);
}

void PrepareProcess() {
  takeStandardDescriptors();
  // a launcher that ignores SIGCHLD would have children reaped behind our back
  signal(SIGCHLD, SIG_DFL);
}

void CheckOutput() {
  if (int error = base::outputError()) fatal("write /dev/stdout: " + errorText(error));
}

}  // namespace sys
