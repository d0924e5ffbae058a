/*
 * Tests the PATH lookup, the wording of wait statuses and the two child runners against real files
 * and real processes. The lookup tests pass the PATH text as an argument. The run tests write
 * small shell scripts into a temporary directory at the head of the process's own PATH and compare
 * the runner's error and output with exact texts. Several tests change process-wide state, such as
 * the working directory, descriptor 0, signal dispositions or the environment, and put it back
 * before they end, so they must not run in parallel threads of one process.
 */
#include "sys/proc.hpp"

#include <csignal>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys_support.hpp"

namespace {

using support::ScopedEnv;
using support::TempDir;
using support::writeFile;
using support::writeScript;

/// Three PATH directories a, b and c, and the test's working directory moved into `cwd`.
struct LookPathTest : ::testing::Test {
  // Must stay the first member: the strings below are built from it, and members are initialised
  // in order of declaration.
  TempDir root;
  std::string a = root / "a", b = root / "b", c = root / "c", cwd = root / "cwd";
  // Read during construction, before SetUp moves the process into `cwd`.
  std::string savedCwd = std::filesystem::current_path().string();

  void SetUp() override {
    for (const std::string& dir : {a, b, c, cwd}) std::filesystem::create_directory(dir);
    std::filesystem::current_path(cwd);
  }
  // Runs before the members are destroyed, so the process has left `cwd` by the time `root` goes
  // away.
  void TearDown() override { std::filesystem::current_path(savedCwd); }
};

TEST_F(LookPathTest, FirstExecutableNonDirectoryInPathOrderWins) {
  std::filesystem::create_directory(a + "/tool");      // a directory, even with x bits, is no match
  writeFile(b + "/tool", "#!/bin/sh\n", 0644);         // no execute bit at all
  // Mode 0001 gives execute to others only, not to the owner, so the lookup has to judge the mode
  // bits rather than ask whether this user may execute the file.
  writeFile(c + "/tool", "#!/bin/sh\n", 0001);         // one execute bit is enough
  std::string path = a + ":" + b + ":" + c;
  EXPECT_EQ(sys::lookPath("tool", path.c_str()), c + "/tool");

  // With the owner's execute bit set, the file in b becomes a match and wins, because b stands
  // before c in the path.
  writeFile(b + "/tool", "#!/bin/sh\n", 0100);
  EXPECT_EQ(sys::lookPath("tool", path.c_str()), b + "/tool");
  EXPECT_EQ(sys::lookPath("other", path.c_str()), std::nullopt);
}

// A leading, trailing or doubled colon makes an empty entry, which takes its turn in order: in
// `c::a` the file in c is found before the empty entry is reached. The result is spelled "./here",
// so it still holds a slash and is not looked up again.
TEST_F(LookPathTest, EmptyEntryIsTheCurrentDirectory) {
  writeFile(cwd + "/here", "", 0755);
  writeFile(c + "/here", "", 0755);
  struct Case {
    std::string path, found;
  } cases[] = {
      {":" + c, "./here"},
      {a + ":", "./here"},
      {a + "::" + c, "./here"},
      {c + "::" + a, c + "/here"},
  };
  for (const Case& k : cases) EXPECT_EQ(sys::lookPath("here", k.path.c_str()), k.found) << k.path;
}

// A path that is empty as a whole has no entries, unlike the empty entry beside a colon. The file
// lies in the current directory, so a search there would find it and fail the test.
TEST_F(LookPathTest, UnsetOrEmptyPathFindsNothing) {
  writeFile(cwd + "/here", "", 0755);
  EXPECT_EQ(sys::lookPath("here", nullptr), std::nullopt);
  EXPECT_EQ(sys::lookPath("here", ""), std::nullopt);
}

// Neither file exists, yet both names come back: a name with a slash is neither searched for nor
// checked. A bad one shows up only when the program is started.
TEST_F(LookPathTest, NameWithSlashIsTakenAsItIs) {
  std::string path = a;
  EXPECT_EQ(sys::lookPath("./missing", path.c_str()), "./missing");
  EXPECT_EQ(sys::lookPath("/no/such/tool", path.c_str()), "/no/such/tool");
}

TEST(StatusText, ExitStatusesAndSignals) {
  // These are raw wait statuses: the exit code sits in bits 8 to 15, the ending signal in the low
  // seven bits, and 0x80 marks a core dump. So 3 << 8 is 768 and reads as exit status 3. A
  // real-time signal has no description and falls back to its number, which glibc fixes only at
  // run time, hence the computed text.
  struct Case {
    int status;
    std::string text;
  } cases[] = {
      {0, ""},
      {3 << 8, "exit status 3"},
      {255 << 8, "exit status 255"},
      {SIGKILL, "signal: killed"},
      {SIGTERM, "signal: terminated"},
      {SIGINT, "signal: interrupt"},
      {SIGHUP, "signal: hangup"},
      {SIGSEGV | 0x80, "signal: segmentation fault (core dumped)"},
      {SIGABRT | 0x80, "signal: aborted (core dumped)"},
      {SIGRTMIN + 1, "signal: signal " + std::to_string(SIGRTMIN + 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(sys::statusText(c.status), c.text) << c.status;
}

TEST(StatusText, EverySignalByItsDescription) {
  // A bare signal number is already a valid wait status, meaning ended by that signal without a
  // core dump. That holds for the stop signals too, since a stopped child reports 0x7f in the low
  // byte instead.
  const std::pair<int, const char*> signals[] = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGQUIT, "quit"},
      {SIGILL, "illegal instruction"},
      {SIGTRAP, "trace/breakpoint trap"},
      {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},
      {SIGFPE, "floating point exception"},
      {SIGKILL, "killed"},
      {SIGUSR1, "user defined signal 1"},
      {SIGSEGV, "segmentation fault"},
      {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},
      {SIGALRM, "alarm clock"},
      {SIGTERM, "terminated"},
      {SIGSTKFLT, "stack fault"},
      {SIGCHLD, "child exited"},
      {SIGCONT, "continued"},
      {SIGSTOP, "stopped (signal)"},
      {SIGTSTP, "stopped"},
      {SIGTTIN, "stopped (tty input)"},
      {SIGTTOU, "stopped (tty output)"},
      {SIGURG, "urgent I/O condition"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "file size limit exceeded"},
      {SIGVTALRM, "virtual timer expired"},
      {SIGPROF, "profiling timer expired"},
      {SIGWINCH, "window changed"},
      {SIGIO, "I/O possible"},
      {SIGPWR, "power failure"},
      {SIGSYS, "bad system call"},
  };
  for (auto [number, description] : signals) {
    EXPECT_EQ(sys::statusText(number), std::string("signal: ") + description) << number;
  }
}

/// Stand-in programs in a directory that is the whole PATH of the test process.
struct RunTest : ::testing::Test {
  // Declared before `path`, whose initialiser reads it. The system directories follow it there
  // because the scripts call tools such as head, tr and grep.
  TempDir bin;
  ScopedEnv path{"PATH", bin.path.string() + ":/usr/bin:/bin"};
};

// Errors come in three shapes: the status text of a child that ran, "exec:" for a bare name the
// lookup did not find, and "fork/exec" with the escaped path for a program that was found but
// could not be started.
TEST_F(RunTest, ChildErrorTexts) {
  writeScript(bin / "fails", "echo 'said on stderr' >&2; exit 3");
  // `$$` is the shell itself, so the direct child dies by the signal rather than exiting with a
  // code.
  writeScript(bin / "killed", "kill -KILL $$");
  writeFile(bin / "garbage", std::string("\x01\x02garbage\n", 10), 0755);
  // Run by its full path below, since the lookup would pass over a file without execute bits and
  // report it as not found.
  writeFile(bin / "unreadable", "#!/bin/sh\n", 0644);
  // a directory name with a newline, an escape and a C1 control, also as a lone byte (not
  // UTF-8, but an 8-bit CSI to a terminal), must not break the line
  const std::string odd = bin / "x\n2026/01/01 00:00:00 \x1b[2K\u009b\\n \xff\x9b\u00e9";
  // The first literal is split because "\x1bb" would be read as one long hex escape. The second
  // directory name holds a real backslash followed by "x1bb", so only the doubling of backslashes
  // keeps the two error texts apart.
  const std::string escape = bin / "a\x1b" "b", backslash = bin / "a\\x1bb";
  for (const std::string& dir : {odd, escape, backslash}) {
    // The slashes in the date make `odd` a nested path, so each missing level has to be created.
    std::filesystem::create_directories(dir);
    // The script exists, but the kernel reports the missing interpreter with the same "no such
    // file or directory" as for a missing program.
    writeFile(dir + "/nointerpreter", "#!/nonexistent/interpreter\n", 0755);
  }
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  } cases[] = {
      {{"fails"}, "exit status 3"},
      {{"killed"}, "signal: killed"},
      {{"no-such-tool", "arg"}, "exec: \"no-such-tool\": executable file not found in $PATH"},
      {{"garbage"}, "fork/exec " + bin / "garbage" + ": exec format error"},
      {{bin / "unreadable"}, "fork/exec " + bin / "unreadable" + ": permission denied"},
      {{odd + "/nointerpreter"},
       "fork/exec " + bin / "x\\n2026/01/01 00:00:00 \\x1b[2K\\u009b\\\\n \\xff\\x9b\u00e9/nointerpreter" +
           ": no such file or directory"},
      // an escape and a backslash that reads as one give two texts
      {{escape + "/nointerpreter"}, "fork/exec " + bin / "a\\x1bb/nointerpreter: no such file or directory"},
      {{backslash + "/nointerpreter"},
       "fork/exec " + bin / "a\\\\x1bb/nointerpreter: no such file or directory"},
  };
  for (const Case& c : cases) {
    // How a failure is worded must not depend on which runner met it.
    EXPECT_EQ(sys::runCaptured(c.argv).error, c.error) << c.argv[0];
    EXPECT_EQ(sys::runCombined(c.argv).error, c.error) << c.argv[0];
  }
  EXPECT_EQ(sys::runCaptured({"fails"}).output, "said on stderr\n");
}

/// Programs that are found but cannot be started, each for another reason.
std::vector<std::string> unstartable(const TempDir& bin) {
  writeFile(bin / "garbage", std::string("\x01\x02garbage\n", 10), 0755);   // exec format error
  writeFile(bin / "unreadable", "#!/bin/sh\n", 0644);                        // permission denied
  writeFile(bin / "nointerpreter", "#!/nonexistent/interpreter\n", 0755);    // no such file
  // Full paths, so that the lookup is bypassed and each program fails at the start itself, even
  // the one without execute bits.
  return {bin / "garbage", bin / "unreadable", bin / "nointerpreter"};
}

TEST_F(RunTest, AFailedStartLeavesNoDescriptorBehind) {
  for (const std::string& program : unstartable(bin)) {
    // Taken anew for each program, so a descriptor leaked by one is not counted against the next.
    const std::set<int> before = support::openDescriptors();
    // A non-empty error proves that the run failed, without which the descriptor check after it
    // would say nothing about failed starts.
    EXPECT_NE(sys::runCaptured({program}).error, "") << program;
    EXPECT_EQ(support::openDescriptors(), before) << "captured " << program;
    EXPECT_NE(sys::runCombined({program}).error, "") << program;
    EXPECT_EQ(support::openDescriptors(), before) << "combined " << program;
  }
}

TEST_F(RunTest, AFailedStartLeavesAClosedStdinClosed) {
  // the first pipe end then lands on descriptor 0
  int savedStdin = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  // The copy lies at 3 or above and is closed on exec, so it neither occupies a standard
  // descriptor nor reaches a child.
  ASSERT_GE(savedStdin, 0);
  ::close(STDIN_FILENO);
  // Failures are gathered here and checked only after stdin is restored, so the assertion runs
  // with the standard descriptors back in place.
  std::vector<std::string> stillOpen;
  for (const std::string& program : unstartable(bin)) {
    sys::runCaptured({program});
    // F_GETFD succeeds only on an open descriptor. The close that follows resets the state, so a
    // descriptor left by the captured run is not blamed on the combined one.
    if (::fcntl(STDIN_FILENO, F_GETFD) >= 0) stillOpen.push_back("captured " + program);
    ::close(STDIN_FILENO);
    sys::runCombined({program});
    if (::fcntl(STDIN_FILENO, F_GETFD) >= 0) stillOpen.push_back("combined " + program);
    ::close(STDIN_FILENO);
  }
  ::dup2(savedStdin, STDIN_FILENO);
  ::close(savedStdin);
  EXPECT_EQ(stillOpen, std::vector<std::string>());
}

TEST_F(RunTest, ArgumentsReachTheChildUnchanged) {
  // Brackets make the argument borders visible: a split "two words" would print two pairs, and a
  // lost empty argument would drop the final "[]". Had a shell parsed the arguments on the way,
  // $HOME would be expanded and the quotes around q removed.
  writeScript(bin / "echoargs", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  sys::ChildOutcome outcome = sys::runCombined({"echoargs", "two words", "$HOME", "'q'", ""});
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.output, "[two words][$HOME]['q'][]");
}

TEST_F(RunTest, CapturedRunKeepsStderrAndDropsStdout) {
  // Both streams are written in turn, so the expected text also shows that dropped stdout leaves
  // no gap or trace between the stderr lines.
  writeScript(bin / "both", "echo out; echo err >&2; echo out2; echo err2 >&2");
  sys::ChildOutcome outcome = sys::runCaptured({"both"});
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.output, "err\nerr2\n");
}

TEST_F(RunTest, CombinedRunKeepsTheOrderOfWriting) {
  // Each pass writes to stdout and then to stderr, 200 times over. The result must start "o0 e0 o1
  // e1 "; streams read through two separate pipes would carry no record of which write came first.
  writeScript(bin / "interleave", "i=0; while [ $i -lt 200 ]; do printf 'o%d ' $i; printf 'e%d ' $i >&2; i=$((i+1)); done");
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string n = std::to_string(i);
    expected.append("o").append(n).append(" e").append(n).append(" ");
  }
  EXPECT_EQ(sys::runCombined({"interleave"}).output, expected);
}

TEST_F(RunTest, MegabytesOnBothStreamsDoNotDeadlock) {
  const std::string mib8 = "8388608";
  // Eight MiB is far more than a pipe holds, so the child blocks until the parent reads. The two
  // scripts fill the streams in opposite orders, which catches a parent that waits for one stream
  // to end before it reads the other.
  writeScript(bin / "outfirst", "head -c " + mib8 + " /dev/zero; head -c " + mib8 + " /dev/zero | tr '\\0' x >&2");
  writeScript(bin / "errfirst", "head -c " + mib8 + " /dev/zero | tr '\\0' x >&2; head -c " + mib8 + " /dev/zero");
  const std::string zeros(8 << 20, '\0'), xs(8 << 20, 'x');
  ::alarm(60);  // a deadlock ends the test binary instead of hanging it
  sys::ChildOutcome captured = sys::runCaptured({"outfirst"});
  sys::ChildOutcome capturedErrFirst = sys::runCaptured({"errfirst"});
  sys::ChildOutcome combined = sys::runCombined({"outfirst"});
  sys::ChildOutcome combinedErrFirst = sys::runCombined({"errfirst"});
  ::alarm(0);
  // Compared with EXPECT_TRUE because EXPECT_EQ would print the long strings on failure. The
  // stdout zeros leave no trace here, whichever stream came first.
  EXPECT_TRUE(captured.output == xs.substr(0, 65536));  // a captured run keeps its first 64 KiB
  EXPECT_TRUE(capturedErrFirst.output == xs.substr(0, 65536));
  // The first stream alone overfills the limit, so only its bytes remain: zeros when stdout leads,
  // x when stderr does.
  EXPECT_TRUE(combined.output == zeros.substr(0, 1 << 20));  // and a combined run its first 1 MiB
  EXPECT_TRUE(combinedErrFirst.output == xs.substr(0, 1 << 20));
}

TEST_F(RunTest, CombinedRunKeepsItsFirstMebibyteInTheOrderOfWriting) {
  // The limit is 1048576 bytes and `under` is 1048573, so "abc" fills it exactly. In `over` the
  // limit falls inside "abcdef": "abc" is kept, while "def" and the MiB after it are dropped.
  const std::string mib = std::to_string(1 << 20), under = std::to_string((1 << 20) - 3);
  writeScript(bin / "whole", "head -c " + under + " /dev/zero; printf 'abc' >&2");
  writeScript(bin / "over", "head -c " + under + " /dev/zero; printf 'abcdef' >&2; head -c " + mib + " /dev/zero");
  writeScript(bin / "exact", "head -c " + mib + " /dev/zero");
  const std::string kept = std::string((1 << 20) - 3, '\0') + "abc";
  sys::ChildOutcome whole = sys::runCombined({"whole"}), exact = sys::runCombined({"exact"});
  EXPECT_TRUE(whole.output == kept);
  EXPECT_FALSE(whole.cut);
  EXPECT_EQ(exact.output.size(), 1u << 20);
  // Reaching the limit is not the same as passing it: `cut` turns true only when at least one byte
  // had to be dropped.
  EXPECT_FALSE(exact.cut);  // all of it fitted: nothing was cut
  sys::ChildOutcome over = sys::runCombined({"over"});
  EXPECT_EQ(over.error, "");  // the rest was drained, not left to block the child
  EXPECT_TRUE(over.output == kept) << over.output.size() << " bytes kept";
  EXPECT_TRUE(over.cut);
}

TEST_F(RunTest, CapturedErrorStreamKeepsOnlyItsFirst64KiB) {
  // Each line is 999 zero-padded digits and a newline, 1000 bytes, so 2000 lines make 2000000
  // bytes and exceed both limits. The first 64 KiB end 536 bytes into the line for 65, and every
  // line differs, so a lost or swapped piece would show.
  writeScript(bin / "chatty", "i=0; while [ $i -lt 2000 ]; do printf '%0999d\\n' $i >&2; i=$((i+1)); done; exit 1");
  std::string whole;
  for (int i = 0; i < 2000; ++i) {
    std::string number = std::to_string(i);
    whole += std::string(999 - number.size(), '0') + number + "\n";
  }
  const std::string expected = whole.substr(0, 65536);
  std::string seen;
  // The callback is handed the stream piece by piece, and its view is copied into `seen` at once.
  // The limit applies to the stored output only, not to what the callback sees.
  sys::ChildOutcome outcome = sys::runCaptured({"chatty"}, [&](std::string_view piece) { seen += piece; });
  EXPECT_EQ(outcome.error, "exit status 1");  // the rest was drained, not left to block the child
  EXPECT_TRUE(outcome.output == expected) << outcome.output.size() << " bytes kept";
  EXPECT_TRUE(seen == whole) << seen.size() << " bytes seen";  // all of it, in order, for a watcher
  EXPECT_TRUE(sys::runCombined({"chatty"}).output == whole.substr(0, 1 << 20));
}

TEST_F(RunTest, ChildGetsSigpipeAndSigchldAtTheirDefaults) {
  writeScript(bin / "ignored", "grep '^SigIgn:' /proc/self/status >&2");
  struct sigaction ignore{}, savedPipe{}, savedChld{};
  // An ignored signal stays ignored across exec, while a handled one is reset to its default.
  // Ignoring both here means the child sees defaults only if the runner restores them.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &savedPipe);
  ::sigaction(SIGCHLD, &ignore, &savedChld);
  sys::ChildOutcome outcome = sys::runCaptured({"ignored"});
  ::sigaction(SIGPIPE, &savedPipe, nullptr);
  ::sigaction(SIGCHLD, &savedChld, nullptr);
  // Fatal on mismatch, because the substr and stoull calls below would throw on a missing or
  // foreign line. The prefix with its tab is 8 characters long, which is the offset used there.
  ASSERT_EQ(outcome.output.rfind("SigIgn:\t", 0), 0u) << outcome.output;
  unsigned long long mask = std::stoull(outcome.output.substr(8), nullptr, 16);
  // Signal n is bit n - 1 of the mask, so SIGPIPE, number 13, is tested with 0x1000.
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << outcome.output;
  EXPECT_EQ(mask & (1ull << (SIGCHLD - 1)), 0u) << outcome.output;
}

TEST_F(RunTest, ChildSeesNullStdinAndNoOtherDescriptors) {
  // `$$` names the shell, so the link shown is the stdin of the direct child. Output goes to
  // stderr because a captured run keeps nothing else.
  writeScript(bin / "fds", std::string("readlink /proc/$$/fd/0 >&2\n") + support::kListFdsScript);
  // our own stdin a pipe for the while, so that a child handed it cannot pass for /dev/null
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  int savedStdin = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  ::dup2(ends[0], STDIN_FILENO);
  // Computed while the pipe still stands in for stdin, so it describes the same descriptors that
  // the two runs start with.
  std::string expected = "/dev/null\n" + support::inheritableFds();
  std::string captured = sys::runCaptured({"fds"}).output, combined = sys::runCombined({"fds"}).output;
  ::dup2(savedStdin, STDIN_FILENO);
  for (int fd : {savedStdin, ends[0], ends[1]}) ::close(fd);
  EXPECT_EQ(captured, expected);
  EXPECT_EQ(combined, expected);
}

TEST_F(RunTest, EnvironmentAndWorkingDirectoryAreInherited) {
  writeScript(bin / "where", "printf '%s %s' \"$TILTVANE_TEST_MARK\" \"$(pwd)\"");
  // Set in this process only, so the script can print it only if the runner passes on the
  // environment as it is at the time of the call.
  ScopedEnv mark{"TILTVANE_TEST_MARK", "marked"};
  EXPECT_EQ(sys::runCombined({"where"}).output, "marked " + std::filesystem::current_path().string());
}

TEST_F(RunTest, ChildrenAreReaped) {
  writeScript(bin / "pid", "echo $$ >&2");
  writeScript(bin / "pidfails", "echo $$ >&2; exit 7");
  for (const char* name : {"pid", "pidfails"}) {
    // The script prints its own process id, which is that of the runner's direct child.
    pid_t pid = std::stoi(sys::runCaptured({name}).output);
    // A child still running would give 0 and an unreaped one its id. Only -1 with ECHILD shows
    // that its status was already collected.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << name;
    EXPECT_EQ(errno, ECHILD) << name;
  }
}

}  // namespace
