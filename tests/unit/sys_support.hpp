// Scaffolding shared by the tests of the sys module: temporary directories, scoped
// environment variables, stand-in programs and a private Xvfb.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/proc.hpp"

extern char** environ;

namespace support {

/// A fresh directory under $TMPDIR, removed with everything in it at the end of the scope.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tiltvane-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

/// A shell script run by /bin/sh, so that a stand-in named "sh" does not call itself.
inline void writeScript(const std::string& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n", 0755);
}

/// What the file holds, or what could be read of it: a /proc entry may vanish mid-read,
/// which a stream would report by throwing.
inline std::string readFile(const std::string& path) {
  std::string content;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char chunk[4096];
  for (ssize_t count; (count = ::read(fd, chunk, sizeof chunk)) > 0;) content.append(chunk, count);
  ::close(fd);
  return content;
}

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

/// Sets (or with nullopt unsets) an environment variable until the end of the scope.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> saved;
  ScopedEnv(std::string variable, const std::optional<std::string>& value) : name(std::move(variable)) {
    if (const char* old = std::getenv(name.c_str())) saved = old;
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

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
