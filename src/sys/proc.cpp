#include "sys/proc.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/quote.hpp"
#include "sys/fatal.hpp"

namespace sys {

namespace {

constexpr size_t kCapturedLimit = size_t{64} * 1024;
// far above a real monitor list (under 1 KiB), low enough that an endless writer cannot
// exhaust memory
constexpr size_t kCombinedLimit = size_t{1024} * 1024;

bool isExecutableFile(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && (info.st_mode & 0111) != 0;
}

std::string signalDescription(int signal) {
  switch (signal) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    case SIGSTKFLT: return "stack fault";
    case SIGCHLD: return "child exited";
    case SIGCONT: return "continued";
    case SIGSTOP: return "stopped (signal)";
    case SIGTSTP: return "stopped";
    case SIGTTIN: return "stopped (tty input)";
    case SIGTTOU: return "stopped (tty output)";
    case SIGURG: return "urgent I/O condition";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGVTALRM: return "virtual timer expired";
    case SIGPROF: return "profiling timer expired";
    case SIGWINCH: return "window changed";
    case SIGIO: return "I/O possible";
    case SIGPWR: return "power failure";
    case SIGSYS: return "bad system call";
    default: return "signal " + std::to_string(signal);
  }
}

/// Where the child's fd 1 and fd 2 go: one pipe for a combined run, two for a captured one.
struct ChildPipes {
  int outRead = -1, outWrite = -1;
  int errRead = -1, errWrite = -1;
  int null = -1;  ///< the child's stdin
};

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void closeAll(ChildPipes& pipes) {
  closeIfOpen(pipes.outRead);
  closeIfOpen(pipes.outWrite);
  closeIfOpen(pipes.errRead);
  closeIfOpen(pipes.errWrite);
  closeIfOpen(pipes.null);
}

/// The child's end of a pipe and of /dev/null; where they cannot be made, the error text.
std::string openPipes(ChildPipes& pipes, bool combined) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "pipe: " + errorText(errno);
  pipes.outRead = ends[0];
  pipes.outWrite = ends[1];
  if (!combined) {
    if (::pipe2(ends, O_CLOEXEC) != 0) return "pipe: " + errorText(errno);
    pipes.errRead = ends[0];
    pipes.errWrite = ends[1];
  }
  // opened here rather than in the child, so that a missing /dev/null is not blamed on
  // the program
  pipes.null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (pipes.null < 0) return "open /dev/null: " + errorText(errno);
  return {};
}

/// The child's signal dispositions: SIGPIPE and SIGCHLD at their defaults, whatever this
/// process inherited (a launcher may have left them ignored).
int setSignalDefaults(posix_spawnattr_t& attributes) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  int error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (!error) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  return error;
}

// The descriptors are close-on-exec; dup2 gives the child inheritable copies on 0, 1 and 2.
// Stdin comes last so that a pipe end that happens to sit on fd 0 is copied first (the
// program itself keeps 0, 1 and 2 open, but a caller of this module may not).
int addRedirections(posix_spawn_file_actions_t& actions, const ChildPipes& pipes, bool combined) {
  int childErr = combined ? pipes.outWrite : pipes.errWrite;
  int error = posix_spawn_file_actions_adddup2(&actions, pipes.outWrite, STDOUT_FILENO);
  if (!error) error = posix_spawn_file_actions_adddup2(&actions, childErr, STDERR_FILENO);
  if (!error) error = posix_spawn_file_actions_adddup2(&actions, pipes.null, STDIN_FILENO);
  return error;
}

int spawn(const std::string& path, const std::vector<std::string>& argv, const ChildPipes& pipes,
          bool combined, pid_t& pid) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  if (int error = posix_spawnattr_init(&attributes)) return error;
  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error) {
    posix_spawnattr_destroy(&attributes);
    return error;
  }
  error = setSignalDefaults(attributes);
  if (!error) error = addRedirections(actions, pipes, combined);
  if (!error) error = posix_spawn(&pid, path.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

/// Opens the pipes and starts the child; the error text when either fails. Only the read
/// ends stay open, and those only when the child was started.
std::string start(const std::string& path, const std::vector<std::string>& argv, bool combined,
                  ChildPipes& pipes, pid_t& pid) {
  std::string error = openPipes(pipes, combined);
  if (error.empty()) {
    if (int failed = spawn(path, argv, pipes, combined, pid))
      error = "fork/exec " + base::escapeControls(path) + ": " + errorText(failed);
  }
  closeIfOpen(pipes.outWrite);
  closeIfOpen(pipes.errWrite);
  closeIfOpen(pipes.null);
  if (!error.empty()) closeAll(pipes);
  return error;
}

/// Reads both descriptors until both reach end of file; what `kept` gives goes to `take`,
/// the rest is dropped.
void drain(int& kept, int& dropped, const std::function<void(std::string_view)>& take) {
  std::array<pollfd, 2> watched{{{kept, POLLIN, 0}, {dropped, POLLIN, 0}}};
  // off the stack, which a small limit (ulimit -s) may hold to less than this; one thread,
  // and nothing that `take` does drains again, so one buffer serves every run
  static std::array<char, 65536> chunk;
  while (watched[0].fd >= 0 || watched[1].fd >= 0) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      ssize_t count = ::read(watched[i].fd, chunk.data(), chunk.size());
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        ::close(watched[i].fd);
        watched[i].fd = -1;
      } else if (i == 0) {
        take(std::string_view(chunk.data(), static_cast<size_t>(count)));
      }
    }
  }
  for (pollfd& end : watched)
    if (end.fd >= 0) ::close(end.fd);  // only after poll itself failed
  kept = -1;
  dropped = -1;
}

/// Waits for the child and gives its error text.
std::string reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "wait: " + errorText(errno);
  }
  return statusText(status);
}

void keepUpTo(std::string& output, std::string_view piece, size_t limit) {
  if (output.size() < limit) output.append(piece.substr(0, limit - output.size()));
}

ChildOutcome run(const std::vector<std::string>& argv, bool combined,
                 const std::function<void(std::string_view)>& onError) {
  ChildOutcome outcome;
  std::string name = argv.empty() ? std::string() : argv[0];
  std::optional<std::string> path = lookPath(name, std::getenv("PATH"));
  if (!path) {
    outcome.error = "exec: \"" + name + "\": executable file not found in $PATH";
    return outcome;
  }
  ChildPipes pipes;
  pid_t pid = -1;
  outcome.error = start(*path, argv, combined, pipes, pid);
  if (!outcome.error.empty()) return outcome;
  if (combined) {
    drain(pipes.outRead, pipes.errRead, [&](std::string_view piece) {
      outcome.cut = outcome.cut || outcome.output.size() + piece.size() > kCombinedLimit;
      keepUpTo(outcome.output, piece, kCombinedLimit);
    });
  } else {
    // nothing reads more of a captured error stream than its first lines, and what looks
    // further sees each piece as it comes
    drain(pipes.errRead, pipes.outRead, [&](std::string_view piece) {
      keepUpTo(outcome.output, piece, kCapturedLimit);
      if (onError) onError(piece);
    });
  }
  outcome.error = reap(pid);
  return outcome;
}

}  // namespace

std::optional<std::string> lookPath(std::string_view name, const char* path) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::string_view dirs = path;
  for (;;) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + std::string(name);
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

std::string statusText(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    int code = WEXITSTATUS(waitStatus);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(waitStatus)) {
    std::string text = "signal: " + signalDescription(WTERMSIG(waitStatus));
    if (WCOREDUMP(waitStatus)) text += " (core dumped)";
    return text;
  }
  return {};
}

ChildOutcome runCaptured(const std::vector<std::string>& argv,
                         const std::function<void(std::string_view)>& onError) {
  return run(argv, false, onError);
}

ChildOutcome runCombined(const std::vector<std::string>& argv) { return run(argv, true, {}); }

}  // namespace sys
