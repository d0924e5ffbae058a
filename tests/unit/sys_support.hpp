// Scaffolding shared by the tests of the sys module: descriptor listings, forked
// children, a time zone for a scope, the match of a fatal line over the seconds a child ran and
// a private Xvfb, beside the general helpers of support.hpp.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.hpp"
#include "sys/fatal.hpp"
#include "sys/proc.hpp"

extern char** environ;

namespace support {

/// A script that prints, to stderr, "open N" for every descriptor above 2 it was given
/// (the shell's own descriptor of the script excepted). Builtins but for readlink, which
/// runs after each test, so that no descriptor of a helper command is counted.
inline const char* kListFdsScript =
    "i=3; while [ $i -lt 1024 ]; do\n"
    "  if [ -e /proc/$$/fd/$i ] && [ \"$(readlink /proc/$$/fd/$i)\" != \"$0\" ]; then echo \"open $i\" >&2; fi\n"
    "  i=$((i+1))\n"
    "done";

/// What kListFdsScript prints when a child inherits nothing beyond what this process
/// already holds without close-on-exec (the test runner may hand some down).
inline std::string inheritableFds() {
  std::string lines;
  for (int fd = 3; fd < 1024; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) lines += "open " + std::to_string(fd) + "\n";
  }
  return lines;
}

/// The descriptors this process holds now, by number (the listing's own left out).
inline std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
  }
  fds.erase(::dirfd(dir));
  ::closedir(dir);
  return fds;
}

/// What follows the time stamp of a fatal line ("YYYY/MM/DD HH:MM:SS "), or the whole text
/// when it does not begin with one, so that a failed comparison shows what came instead.
inline std::string afterStamp(const std::string& line) {
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < shape.size()) return line;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool fits = shape[i] == 'd' ? line[i] >= '0' && line[i] <= '9' : line[i] == shape[i];
    if (!fits) return line;
  }
  return line.substr(shape.size());
}

/// Switches the local time zone for the scope and back again.
struct ScopedZone {
  struct TzsetOnExit {
    ~TzsetOnExit() { ::tzset(); }
  } reload;  // declared first, so it runs after TZ has been restored
  ScopedEnv tz;
  explicit ScopedZone(const std::string& zone) : tz("TZ", zone) { ::tzset(); }
};

/// Whether err is the fatal line for text, stamped at one of the seconds from first to last
/// (the span in which the child ran), in the zone now in force.
inline bool fatalLineWithin(const std::string& err, const std::string& text, long long first,
                            long long last) {
  for (long long t = first; t <= last; ++t) {
    if (err == sys::fatalLine(text, t)) return true;
  }
  return false;
}

/// What a forked child that ran `body` left: its wait status and its stdout and stderr.
struct ForkResult {
  int status = 0;
  std::string out, err;
};

/// Runs `body` in a forked child with stdout and stderr going to files, then reaps it.
template <typename Body>
ForkResult inChild(Body body) {
  TempDir dir;
  std::string outPath = dir / "out", errPath = dir / "err";
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    body();
    ::_exit(0);
  }
  ForkResult result;
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

/// Why an X test fails where Xvfb cannot run: such a test must not pass quietly.
inline constexpr const char* kNoXvfb =
    "Xvfb is not installed or did not start; the X tests need it (apt-get install xvfb)";

/// A private X server (`Xvfb -noreset -displayfd`), stopped and reaped at the end.
struct Xvfb {
  pid_t pid = -1;
  std::string display;  ///< ":N", empty when the server could not be started

  Xvfb() {
    std::optional<std::string> path = sys::lookPath("Xvfb", std::getenv("PATH"));
    if (!path) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test binary that is killed takes its server along
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(ends[1], 3);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-noreset"),
                      const_cast<char*>("-displayfd"), const_cast<char*>("3"), nullptr};
      ::execv(path->c_str(), argv);
      ::_exit(127);
    }
    ::close(ends[1]);
    if (pid > 0) display = readDisplayNumber(ends[0]);
    ::close(ends[0]);
  }
  ~Xvfb() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

 private:
  static std::string readDisplayNumber(int fd) {
    std::string number;
    pollfd watched{fd, POLLIN, 0};
    char c;
    while (::poll(&watched, 1, 10000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') number += c;
    return number.empty() ? std::string() : ":" + number;
  }
};

}  // namespace support
