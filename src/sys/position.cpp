#include "sys/position.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <vector>

#include "base/quote.hpp"
#include "base/unicode.hpp"
#include "sys/fatal.hpp"
#include "sys/rotate.hpp"

namespace sys {

// ---- parsing an axis file ----

namespace {

std::size_t skipWhiteSpace(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    base::Decoded next = base::decodeUtf8(text.substr(at));
    if (!next.valid || !base::isWhiteSpace(next.rune)) break;
    at += next.size;
  }
  return at;
}

/// The value of `c` as a digit of `base`, or -1.
int digitValue(char c, int base) {
  int value = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
  return value < base ? value : -1;
}

/// Reads the base prefix at `at`, advancing past "0b", "0o" or "0x"; `prefixed` tells
/// whether one was taken.
int takeBase(std::string_view text, std::size_t& at, bool& prefixed) {
  prefixed = false;
  if (at >= text.size() || text[at] != '0') return 10;
  if (at + 1 >= text.size()) return 8;
  switch (text[at + 1]) {
    case 'b': case 'B': at += 2; prefixed = true; return 2;
    case 'o': case 'O': at += 2; prefixed = true; return 8;
    case 'x': case 'X': at += 2; prefixed = true; return 16;
    default: break;
  }
  // a leading zero makes the number octal and is its first digit: "08" is 0
  return 8;
}

/// The magnitude of the digits at `at` in `base`, underscores allowed only between
/// digits or right after a prefix; nullopt for no digit, a misplaced underscore or
/// a magnitude beyond 2^63.
std::optional<std::uint64_t> takeMagnitude(std::string_view text, std::size_t at, int base,
                                           bool prefixed) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  bool anyDigit = false, lastWasDigit = prefixed;
  for (; at < text.size(); ++at) {
    if (text[at] == '_') {
      if (!lastWasDigit) return std::nullopt;
      lastWasDigit = false;
      continue;
    }
    int value = digitValue(text[at], base);
    if (value < 0) break;
    // both are now known to be small and not negative
    const auto digit = static_cast<std::uint64_t>(value), radix = static_cast<std::uint64_t>(base);
    if (magnitude > (kLimit - digit) / radix) return std::nullopt;
    magnitude = magnitude * radix + digit;
    anyDigit = lastWasDigit = true;
  }
  if (!anyDigit || !lastWasDigit) return std::nullopt;
  return magnitude;
}

}  // namespace

std::optional<std::int64_t> parseAxis(std::string_view content) {
  std::size_t at = skipWhiteSpace(content);
  if (at == content.size()) return std::nullopt;
  bool negative = content[at] == '-';
  if (negative || content[at] == '+') ++at;
  bool prefixed = false;
  int base = takeBase(content, at, prefixed);
  auto magnitude = takeMagnitude(content, at, base, prefixed);
  if (!magnitude) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (*magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

// ---- reading the accelerometer ----

namespace {

constexpr std::array<const char*, 3> kAxisFiles = {"in_accel_x_raw", "in_accel_y_raw",
                                                   "in_accel_z_raw"};

/// Whether a failure is the process's own, out of descriptors or memory, rather than the
/// entry's: a reading made through it would be a wrong one, so it ends the process.
bool isShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

[[noreturn]] void failShortage(const char* call, const std::string& path, int error) {
  fatal(std::string(call) + " " + base::escapeControls(path) + ": " + errorText(error));
}

/// open(2) of a path of the sensor tree, close-on-exec; -1 where it cannot be opened.
int openSensorPath(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0 && isShortage(errno)) failShortage("open", path, errno);
  return fd;
}

/// Calls `visit` with each name in the directory `path`, open as `fd` (which this takes
/// over), "." and ".." left out; a listing that fails part way ends there.
void eachName(int fd, const std::string& path, const std::function<void(std::string_view)>& visit) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    close(fd);
    if (isShortage(error)) failShortage("fdopendir", path, error);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(name);
  }
  closedir(dir);
}

/// Paths of the first axis files, one per axis, empty where no entry has that axis.
/// One listing serves the three patterns: each takes the first entry, in byte order
/// of the names, that is a directory (symbolic links followed) and has its file.
std::array<std::string, 3> findAxisFiles(const std::string& devicesDir) {
  std::array<std::string, 3> paths;
  int devicesFd = openSensorPath(devicesDir, O_RDONLY | O_DIRECTORY);
  if (devicesFd < 0) return paths;
  std::vector<std::string> names;
  eachName(devicesFd, devicesDir, [&names](std::string_view name) { names.emplace_back(name); });
  std::sort(names.begin(), names.end());
  std::size_t missing = paths.size();
  for (const auto& name : names) {
    std::string entryPath = devicesDir;
    entryPath.append("/").append(name);
    // O_DIRECTORY follows a symbolic link and refuses anything but a directory
    int entryFd = openSensorPath(entryPath, O_RDONLY | O_DIRECTORY);
    if (entryFd < 0) continue;
    // the entry's own listing, not a lookup by name, which would need search permission
    eachName(entryFd, entryPath, [&](std::string_view file) {
      for (std::size_t axis = 0; axis < paths.size(); ++axis) {
        if (paths[axis].empty() && file == kAxisFiles[axis]) {
          paths[axis] = entryPath + "/" + kAxisFiles[axis];
          --missing;
        }
      }
    });
    if (missing == 0) break;
  }
  return paths;
}

/// Sysfs attributes are at most a page; the bound keeps an endless file from filling
/// memory, and no number that counts lies beyond it.
constexpr std::size_t kReadBound = std::size_t{64} * 1024;

}  // namespace

std::string readAxisFile(const std::string& path) {
  std::string content;
  if (path.empty()) return content;
  // O_NONBLOCK: opening a named pipe must not wait for a writer; a regular file reads
  // as without it
  int fd = openSensorPath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return content;
  struct stat info;
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char buffer[4096];
  while (regular && content.size() < kReadBound) {
    ssize_t got = read(fd, buffer, std::min(sizeof buffer, kReadBound - content.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && isShortage(errno)) failShortage("read", path, errno);
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return content;
}

AccelReading getInAccel(const std::string& devicesDir) {
  auto paths = findAxisFiles(devicesDir);
  std::array<std::string, 3> contents;
  for (std::size_t axis = 0; axis < paths.size(); ++axis) {
    contents[axis] = readAxisFile(paths[axis]);
  }
  return {parseAxis(contents[0]).value_or(0), parseAxis(contents[1]).value_or(0),
          parseAxis(contents[2]).value_or(0)};
}

// ---- the rules ----

bool isLandscape(std::int64_t x, std::int64_t y, std::int64_t) {
  return x >= -3 && x <= 3 && y <= -6;
}

bool isInvert(std::int64_t x, std::int64_t y, std::int64_t) {
  return x >= -3 && x <= 3 && y >= 6;
}

bool isLeft(std::int64_t x, std::int64_t y, std::int64_t) {
  return x >= 6 && y >= -3 && y <= 3;
}

bool isRight(std::int64_t x, std::int64_t y, std::int64_t) {
  return x <= -3 && y >= -3 && y <= 3;
}

namespace {

struct Rule {
  bool (*holds)(std::int64_t x, std::int64_t y, std::int64_t z);
  void (*preset)(const std::string& display);
};

// Tried in this order; the first rule that holds picks the preset. The benchmark's floor
// (bench/floor/floor.h) repeats these thresholds in C: a change here goes there too.
constexpr std::array<Rule, 4> kRules{{
    {isLandscape, RotateNormal},
    {isInvert, RotateInvert},
    {isLeft, RotateLeft},
    {isRight, RotateRight},
}};

}  // namespace

void SetOrientation(const std::string& display, const std::string& devicesDir) {
  auto [x, y, z] = getInAccel(devicesDir);
  for (const Rule& rule : kRules) {
    if (rule.holds(x, y, z)) {
      rule.preset(display);
      return;
    }
  }
}

// ---- the loop ----

namespace {

timespec toTimespec(std::chrono::nanoseconds span) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

/// A close-on-exec timer descriptor on the monotonic clock, first due one period from
/// now and then every period. Without it the loop cannot run at all, which is fatal.
int startTimer(std::chrono::nanoseconds period) {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) fatal("timerfd_create: " + errorText(errno));
  itimerspec schedule{toTimespec(period), toTimespec(period)};
  if (timerfd_settime(fd, 0, &schedule, nullptr) != 0) {
    fatal("timerfd_settime: " + errorText(errno));
  }
  return fd;
}

void waitForTick(int timerFd) {
  std::uint64_t expirations = 0;
  while (read(timerFd, &expirations, sizeof expirations) < 0) {
    if (errno != EINTR) fatal("timer read: " + errorText(errno));
  }
}

}  // namespace

void runTicks(std::chrono::nanoseconds period, const std::function<bool()>& pass) {
  int timerFd = startTimer(period);
  // Ticks that fall due during a long pass pile up in the descriptor's expiration count;
  // the next read returns at once and we take them all as a single tick. The kernel keeps
  // the whole-period grid, however long the passes take.
  do {
    waitForTick(timerFd);
  } while (pass());
  close(timerFd);
}

void Tiltvane(const std::string& display, bool isDaemon) {
  if (!isDaemon) {
    SetOrientation(display);
    return;
  }
  runTicks(std::chrono::seconds(1), [&display] {
    SetOrientation(display);
    // hand back to the system what the pass freed, so that days of passes keep the
    // footprint the first passes left
    malloc_trim(0);
    return true;
  });
}

}  // namespace sys
