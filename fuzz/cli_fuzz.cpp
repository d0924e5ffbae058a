// Fuzzes a whole parser run on the real command tree: resolution, flag parsing, help,
// usage and error output, the help command, the completion scripts and the completion
// request command. The input is the argument list, each word ended by a NUL byte.
//
// The program's own handlers are swapped for a recorder, so nothing turns or lists.
// The tree is built once per process, and every flag variable is put back as it was
// before each run, so each run sees what a fresh process would; the records keep no
// state of a run, which the probes after each input check.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/automatic.hpp"
#include "cli/run.hpp"
#include "cmd/root.hpp"

namespace {

struct SavedFlag {
  cli::Flag* flag;
  std::string text;
  bool on;
};

std::vector<SavedFlag> savedFlags;
int handlerRuns = 0;
int outFd = -1, errFd = -1;

void recordRun(const cli::Invocation&) { ++handlerRuns; }

void swapHandlers(cli::Command& cmd) {
  if (cmd.run) cmd.run = recordRun;
  for (cli::Command* child : cmd.children) swapHandlers(*child);
}

void saveFlag(cli::Flag* flag) {
  for (const SavedFlag& saved : savedFlags)
    if (saved.flag == flag) return;
  savedFlags.push_back({flag, flag->text ? *flag->text : std::string(), flag->on && *flag->on});
}

void saveFlags(const cli::Command& cmd) {
  for (cli::Flag* flag : cli::ownFlags(cmd)) saveFlag(flag);
  for (const cli::Command* child : cmd.children) saveFlags(*child);
}

void restore() {
  for (SavedFlag& saved : savedFlags) {
    if (saved.flag->text) *saved.flag->text = saved.text;
    if (saved.flag->on) *saved.flag->on = saved.on;
  }
}

bool isDevNull(int fd) {
  struct stat info {}, null {};
  return fstat(fd, &info) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode) &&
         info.st_rdev == null.st_rdev;
}

/// Standard output and error become two memory files the oracle reads back. Sanitizer
/// reports keep going to the real standard error (libFuzzer's -close_fd_mask has already
/// moved them when it left /dev/null there).
void captureOutput() {
  if (!isDevNull(STDERR_FILENO)) {
    int report = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(report)));
  }
  outFd = memfd_create("stdout", MFD_CLOEXEC);
  errFd = memfd_create("stderr", MFD_CLOEXEC);
  if (outFd < 0 || errFd < 0 || dup2(outFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0)
    std::abort();
}

void clear(int fd) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
}

std::string contents(int fd) {
  std::string text;
  char chunk[65536];
  for (off_t at = 0;;) {
    ssize_t got = pread(fd, chunk, sizeof chunk, at);
    if (got <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
}

void setUp() {
  cmd::buildTree();
  swapHandlers(cmd::rootCmd);
  cli::attachAutomaticCommands(cmd::rootCmd);
  saveFlags(cmd::rootCmd);
  saveFlags(cli::requestCommand());
  captureOutput();
}

/// Each word ends with a NUL byte or with the input: "" is no word, "\0" one empty word.
std::vector<std::string> words(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    std::size_t end = input.find('\0');
    args.emplace_back(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  return args;
}

/// Reports through the sanitizer's report descriptor, which still reaches the terminal
/// while standard error is captured.
[[noreturn]] void broken(const char* what, int status, const std::string& out, const std::string& err) {
  std::string report = std::string(what) + " (status " + std::to_string(status) + ", handler runs " +
                       std::to_string(handlerRuns) + ")\nstdout: " + out.substr(0, 300) +
                       "\nstderr: " + err.substr(0, 300);
  __sanitizer_report_error_summary(report.c_str());
  std::abort();
}

/// What every run must leave: an error only with "Error:" on stderr and no handler
/// run; a handler run only with the parser silent; anything else prints something,
/// ending with a line break.
void check(int status, const std::string& out, const std::string& err) {
  if (status != 0 && status != 1) broken("exit status is neither 0 nor 1", status, out, err);
  if (handlerRuns > 1) broken("more than one handler ran", status, out, err);
  if (status == 1) {
    if (handlerRuns != 0) broken("a handler ran after a command-line error", status, out, err);
    if (!out.empty() || !err.starts_with("Error: "))
      broken("a command-line error without its Error: line", status, out, err);
    // after the error line: the pointer to the root's help, or a usage text and an empty line
    if (!err.ends_with(" --help' for usage.\n") && !err.ends_with("\n\n"))
      broken("a command-line error not followed by its pointer or usage", status, out, err);
    return;
  }
  if (handlerRuns == 1) {
    if (!out.empty() || !err.empty()) broken("the parser printed before a handler", status, out, err);
    return;
  }
  if (out.empty() && !err.starts_with("Unknown help topic "))
    broken("status 0 but no handler ran and nothing was shown", status, out, err);
  if (!out.empty() && !out.ends_with("\n")) broken("output without its last line break", status, out, err);
}

struct Outcome {
  int status, handlerRuns;
  std::string out, err;
  bool operator==(const Outcome&) const = default;
};

Outcome runOnce(const std::vector<std::string>& args) {
  restore();
  handlerRuns = 0;
  clear(outFd);
  clear(errFd);
  int status = cli::Run(cmd::rootCmd, args);
  return {status, handlerRuns, contents(outFd), contents(errFd)};
}

/// Argument lists whose output shows the tree's state (attachment order, help flags,
/// completion candidates), with what they give in a fresh tree. One of them follows
/// every input: what the input's run left behind must not change it.
struct Probe {
  std::vector<std::string> args;
  Outcome fresh;
};
std::vector<Probe> probes;
std::size_t nextProbe = 0;

void recordProbes() {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"lft"}, {"help"}, {"landscape", "-h"}, {"__complete", ""}, {"__complete", "-"},
           {"__complete", "completion", ""}, {"--bogus"}}) {
    probes.push_back({args, runOnce(args)});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (outFd < 0) {
    setUp();
    recordProbes();
  }
  std::vector<std::string> args = words(data, size);
  Outcome first = runOnce(args);
  check(first.status, first.out, first.err);
  // the same words again in the same process: nothing of the first run may show
  if (runOnce(args) != first) broken("a second run of the same words differs", first.status, first.out, first.err);
  const Probe& probe = probes[nextProbe++ % probes.size()];
  Outcome after = runOnce(probe.args);
  if (after != probe.fresh) broken("a run changed what a later run shows", after.status, after.out, after.err);
  return 0;
}
