/*
 * Checks the command text for one input device, the recognition of xrandr's warning about an
 * unknown output, and the rotation presets run as a whole. The presets run in a forked child,
 * because a failing step ends the process, with recording scripts in place of xrandr and sh. Those
 * scripts append to a log file, which outlives the child and shows the parent which steps ran, in
 * what order and with which arguments. One Xvfb server is shared by the suite and supplies the
 * pointer devices.
 */
#include "sys/rotate.hpp"

#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "sys_support.hpp"

namespace {

using support::ScopedEnv;

TEST(DeviceCommand, ExactTextForOneDevice) {
  EXPECT_EQ(sys::deviceCommand(11, "0 -1 1 1 0 0 0 0 1"),
            "xinput set-prop 11 --type=float 'Coordinate Transformation Matrix' 0 -1 1 1 0 0 0 0 1");
  // The largest 64-bit unsigned value must print in full, and the matrix text is inserted as
  // given, without a check.
  EXPECT_EQ(sys::deviceCommand(18446744073709551615ull, "m"),
            "xinput set-prop 18446744073709551615 --type=float 'Coordinate Transformation Matrix' m");
}

// The warning must fill a whole line: it starts at the beginning of the text or after a newline
// and ends at a newline or the end of the text. So "eDP-1" or "eD" does not count for "eDP", nor
// does a line with anything before or after the warning.
TEST(WarnsUnknownOutput, OnlyXrandrsOwnLineForThatOutput) {
  struct Case {
    std::string errors;
    bool unknown;
  } cases[] = {
      {"warning: output eDP not found; ignoring\n", true},
      {"something first\nwarning: output eDP not found; ignoring\nand after\n", true},
      {"", false},
      {"warning: output eDP-1 not found; ignoring\n", false},
      {"warning: output eD not found; ignoring\n", false},
      {"xwarning: output eDP not found; ignoring\n", false},
      {"first\nwarning: output eDP not found; ignoring", true},
      {"warning: output eDP not found; ignoring and more\n", false},
      {"warning: output eDP not found; ignoring.\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sys::warnsUnknownOutput(c.errors, "eDP"), c.unknown) << c.errors;
  EXPECT_TRUE(sys::warnsUnknownOutput("warning: output two words not found; ignoring\n", "two words"));
  EXPECT_TRUE(sys::warnsUnknownOutput("warning: output  not found; ignoring\n", ""));
  // A name may itself hold a newline, so the text cannot simply be split into lines before
  // matching.
  EXPECT_TRUE(sys::warnsUnknownOutput("warning: output a\nb not found; ignoring\n", "a\nb"));
}

// The "(null)" line counts for any name that starts with a lower-case "0x", even "0x" alone or
// "0x1zz" with no valid number behind it. The line with the name itself still counts as well, and
// the whole-line rule applies to both.
TEST(WarnsUnknownOutput, TheLineWithoutANameCountsForANameReadAsAnId) {
  const std::string nameless = "warning: output (null) not found; ignoring\n";
  struct Case {
    std::string screen, errors;
    bool unknown;
  } cases[] = {
      {"0x3f", nameless, true},
      {"0x1zz", "first\n" + nameless, true},
      {"0x", nameless, true},
      {"0x3f", "warning: output 0x3f not found; ignoring\n", true},
      {"0x3f", "", false},
      {"0x3f", "x" + nameless, false},
      {"0X3f", nameless, false},  // xrandr reads only a lower-case 0x as an id
      {"eDP", nameless, false},
      {"(null)", nameless, true},  // the plain warning for that very name
  };
  for (const Case& c : cases)
    EXPECT_EQ(sys::warnsUnknownOutput(c.errors, c.screen), c.unknown) << c.screen << ": " << c.errors;
}

/// Stand-in `xrandr` and `sh` that record their argument vectors in a log, one line per run
/// with the arguments separated by "|", against a private Xvfb (slave pointers 4 and 6).
struct RotateTest : ::testing::Test {
  static inline std::unique_ptr<support::Xvfb> server;
  support::TempDir bin;
  std::string log = bin / "log";
  // A pointer, because its value is known only once the server is up, and it is set anew for each
  // test.
  std::unique_ptr<ScopedEnv> display;
  ScopedEnv path{"PATH", bin.path.string()};

  static void SetUpTestSuite() { server = std::make_unique<support::Xvfb>(); }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no preset runs without the
    // private display.
    ASSERT_FALSE(server->display.empty()) << support::kNoXvfb;
    display = std::make_unique<ScopedEnv>("DISPLAY", server->display);
    freshStandIns();
  }
  /// Stand-ins that succeed silently, and no runs recorded yet.
  void freshStandIns() {
    standIn("xrandr", "");
    standIn("sh", "");
    std::filesystem::remove(log);
  }
  /// (Re)writes a stand-in that records its arguments and then runs `then`.
  void standIn(const std::string& name, const std::string& then) {
    support::writeScript(bin / name, "{ printf '%s' " + name + "; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } >> '" +
                                         log + "'\n" + then);
  }
  std::string runs() const { return support::readFile(log); }
};

// The whole xinput command is a single argument after -c, so no "|" appears inside it.
std::string setProp(int id, const std::string& matrix) {
  return "sh|-c|xinput set-prop " + std::to_string(id) + " --type=float 'Coordinate Transformation Matrix' " + matrix + "\n";
}

TEST_F(RotateTest, PresetsTurnTheScreenThenEverySlavePointer) {
  struct Case {
    void (*preset)(const std::string&);
    std::string rotation, matrix;
  } cases[] = {
      {sys::RotateNormal, "normal", "0 0 0 0 0 0 0 0 0"},
      {sys::RotateInvert, "inverted", "-1 0 1 0 -1 1 0 0 1"},
      {sys::RotateLeft, "left", "0 -1 1 1 0 0 0 0 1"},
      {sys::RotateRight, "right", "0 1 0 -1 0 1 0 0 1"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(log);
    // The space in "eDP 1" shows that the output name reaches xrandr as one argument.
    support::ForkResult result = support::inChild([&] { c.preset("eDP 1"); });
    EXPECT_EQ(result.status, 0) << c.rotation;
    EXPECT_EQ(result.out + result.err, "") << c.rotation;
    EXPECT_EQ(runs(), "xrandr|--output|eDP 1|--rotate|" + c.rotation + "\n" + setProp(4, c.matrix) + setProp(6, c.matrix));
  }
}

// A repeated call with the same direction is not skipped, so the log must hold the full sequence
// twice.
TEST_F(RotateTest, TheWholeSequenceRunsOnEveryCall) {
  support::ForkResult result = support::inChild([] {
    sys::RotateLeft("eDP");
    sys::RotateLeft("eDP");
  });
  EXPECT_EQ(result.status, 0);
  std::string once = "xrandr|--output|eDP|--rotate|left\n" + setProp(4, "0 -1 1 1 0 0 0 0 1") + setProp(6, "0 -1 1 1 0 0 0 0 1");
  EXPECT_EQ(runs(), once + once);
}

TEST_F(RotateTest, FailuresEndTheProcessAtTheFirstFailingStep) {
  struct Case {
    std::string name;
    std::function<void(RotateTest&)> arrange;
    std::string error, runs;
  } cases[] = {
      {"xrandr fails, display never opened",
       [](RotateTest& t) {
         // With DISPLAY unset as well, the error is still xrandr's exit status, which shows that
         // the screen is turned before the display is opened.
         t.standIn("xrandr", "echo 'cannot use rotation' >&2; exit 1");
         ::unsetenv("DISPLAY");
       },
       "exit status 1", "xrandr|--output|eDP|--rotate|right\n"},
      {"first device fails",
       [](RotateTest& t) { t.standIn("sh", "echo 'device error' >&2; exit 5"); },
       "exit status 5", "xrandr|--output|eDP|--rotate|right\n" + setProp(4, "0 1 0 -1 0 1 0 0 1")},
      {"xrandr missing",
       [](RotateTest& t) { std::filesystem::remove(t.bin / "xrandr"); },
       "exec: \"xrandr\": executable file not found in $PATH", ""},
      {"sh missing",
       [](RotateTest& t) { std::filesystem::remove(t.bin / "sh"); },
       "exec: \"sh\": executable file not found in $PATH", "xrandr|--output|eDP|--rotate|right\n"},
      {"no display after the screen turned",
       [](RotateTest&) { ::unsetenv("DISPLAY"); },
       "cannot open X display: DISPLAY is not set", "xrandr|--output|eDP|--rotate|right\n"},
  };
  for (const Case& c : cases) {
    // The environment changes made by `arrange` die with the child, but its file changes stay on
    // disk and would spoil the next case.
    freshStandIns();
    support::ForkResult result = support::inChild([&] {
      c.arrange(*this);
      sys::RotateRight("eDP");
    });
    ASSERT_TRUE(WIFEXITED(result.status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(result.status), 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(support::afterStamp(result.err), c.error + "\n") << c.name;
    // The log ends at the failing step: when the command for device 4 fails, device 6 is not
    // tried. With xrandr missing nothing runs, and the absent log has to read as empty.
    EXPECT_EQ(runs(), c.runs) << c.name;
  }
}

}  // namespace
