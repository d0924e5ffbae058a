#include "sys/xInputs.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <X11/Xlib.h>

#include "sys/proc.hpp"
#include "sys_support.hpp"

namespace sys {
bool operator==(const InputDevice& a, const InputDevice& b) {
  return a.id == b.id && a.name == b.name && a.use == b.use;
}
void PrintTo(const InputDevice& d, std::ostream* os) { *os << "{" << d.id << ", " << d.name << ", " << d.use << "}"; }
}  // namespace sys

namespace {

using support::ScopedEnv;

TEST(RoleText, XInputUseValues) {
  struct Case {
    int use;
    const char* text;
  } cases[] = {
      {0, "master pointer"}, {1, "master keyboard"}, {2, "unknown"},       {3, "slave keyboard"},
      {4, "slave pointer"},  {5, "unknown"},         {-1, "unknown"},      {INT_MIN, "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(sys::roleText(c.use), c.text) << c.use;
}

TEST(DeviceRow, DecimalIdTabNameNewline) {
  struct Case {
    sys::InputDevice device;
    std::string row;
  } cases[] = {
      {{0, "Virtual core pointer", "master pointer"}, "0\tVirtual core pointer\n"},
      {{UINT64_MAX, "x", "unknown"}, "18446744073709551615\tx\n"},
      {{7, "", "slave keyboard"}, "7\t\n"},
      {{12, R"(a "quoted" \ name)", "slave pointer"}, "12\ta \"quoted\" \\ name\n"},
      // a name that could forge a row or drive the terminal is quoted
      {{11, "tab\there\n13\tforged ", "slave pointer"}, "11\t\"tab\\there\\n13\\tforged \"\n"},
      {{14, "pen\x1b]0;owned\x07\x1b[2J", "slave pointer"}, "14\t\"pen\\x1b]0;owned\\a\\x1b[2J\"\n"},
      {{15, "csi\x9b" "2J", "slave pointer"}, "15\t\"csi\\x9b2J\"\n"},
      // and so is one that begins with a quote, which could read as another one quoted
      {{16, R"("a\x1bb")", "slave pointer"}, "16\t" R"("\"a\\x1bb\"")" "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(sys::deviceRow(c.device), c.row);
}

const std::vector<sys::InputDevice> kFreshXvfbDevices = {
    {2, "Virtual core pointer", "master pointer"},
    {3, "Virtual core keyboard", "master keyboard"},
    {4, "Virtual core XTEST pointer", "slave pointer"},
    {5, "Virtual core XTEST keyboard", "slave keyboard"},
    {6, "Xvfb mouse", "slave pointer"},
    {7, "Xvfb keyboard", "slave keyboard"},
};

/// One Xvfb for the whole suite; DISPLAY points at it while each test runs.
struct XvfbTest : ::testing::Test {
  static inline std::unique_ptr<support::Xvfb> server;
  std::unique_ptr<ScopedEnv> display;

  static void SetUpTestSuite() { server = std::make_unique<support::Xvfb>(); }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    ASSERT_FALSE(server->display.empty()) << support::kNoXvfb;
    display = std::make_unique<ScopedEnv>("DISPLAY", server->display);
  }
};

TEST_F(XvfbTest, ListsTheServersDevicesInItsOrder) {
  Display* connection = sys::openDisplay();
  EXPECT_EQ(sys::listInputDevices(connection), kFreshXvfbDevices);
  sys::closeDisplay(connection);
  EXPECT_EQ(sys::GetXInputs(), kFreshXvfbDevices);
}

// A pen back under its own id and name while another device's failure was looked into: the
// notice of its removal was read then, and must still mark it as another device.
TEST_F(XvfbTest, ARemovalReadWhileAnotherDeviceIsLookedIntoStillCountsForItsOwnId) {
  auto xinput = [](const std::string& args) {
    return sys::runCaptured({"sh", "-c", "xinput " + args}).error;
  };
  ASSERT_EQ(xinput("create-master m1"), "");
  Display* connection = sys::openDisplay();
  sys::WatchedDevices pass = sys::listWatchedDevices(connection);
  const std::vector<sys::InputDevice>& listed = pass.devices;
  const sys::InputDevice pen = {10, "m1 XTEST pointer", "slave pointer"};
  ASSERT_NE(std::find(listed.begin(), listed.end(), pen), listed.end());
  ASSERT_EQ(xinput("remove-master 8 && xinput create-master m1"), "");
  EXPECT_FALSE(sys::pointerNow(connection, pass, kFreshXvfbDevices[2], "exit status 1").replaced);
  sys::PointerNow now = sys::pointerNow(connection, pass, pen, "exit status 1");
  EXPECT_TRUE(now.present && now.replaced);
  EXPECT_EQ(now.device, pen);
  // taken from that look, it is the device listed
  EXPECT_FALSE(sys::pointerNow(connection, pass, now.device, "exit status 1").replaced);
  sys::closeDisplay(connection);
  EXPECT_EQ(xinput("remove-master 8"), "");
}

// A button map changed (as a left-handed setting does) makes the server send every client a
// core MappingNotify, this connection too: one queued between two devices' removals is passed
// over, and the removal behind it still marks its pen as another device.
TEST_F(XvfbTest, AnotherEventAmongTheRemovalsIsPassedOver) {
  auto run = [](const std::string& line) { return sys::runCaptured({"sh", "-c", line}).error; };
  ASSERT_EQ(run("xinput create-master m1 && xinput create-master m2"), "");
  Display* connection = sys::openDisplay();
  sys::WatchedDevices pass = sys::listWatchedDevices(connection);
  const std::vector<sys::InputDevice>& listed = pass.devices;
  const sys::InputDevice pens[] = {{10, "m1 XTEST pointer", "slave pointer"},
                                   {14, "m2 XTEST pointer", "slave pointer"}};
  for (const sys::InputDevice& pen : pens) ASSERT_NE(std::find(listed.begin(), listed.end(), pen), listed.end());
  ASSERT_EQ(run("xinput remove-master 12 && xmodmap -e 'pointer = 3 2 1' && xinput remove-master 8 && "
                "xinput create-master m1 && xinput create-master m2 && xmodmap -e 'pointer = default'"),
            "");
  for (const sys::InputDevice& pen : pens) {
    sys::PointerNow now = sys::pointerNow(connection, pass, pen, "exit status 1");
    EXPECT_TRUE(now.present && now.replaced) << pen.id;
    EXPECT_EQ(now.device, pen);
  }
  sys::closeDisplay(connection);
  EXPECT_EQ(run("xinput remove-master 8 && xinput remove-master 12"), "");
}

// Only a refusal of asking for the notices is let pass: any other X error ends the process as
// libX11 ends it, printing the failed request.
TEST_F(XvfbTest, OtherXErrorsStayLibX11sOnceTheNoticesAreAskedFor) {
  support::ForkResult result = support::inChild([] {
    (void)server.release();  // libX11 ends the child with exit(), which must not stop the server
    Display* connection = sys::openDisplay();
    sys::listWatchedDevices(connection);
    XDestroyWindow(connection, 0x7fffffff);  // no such window
    XSync(connection, False);
  });
  ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
  EXPECT_EQ(WEXITSTATUS(result.status), 1);
  EXPECT_TRUE(result.err.starts_with("X Error of failed request:  BadWindow")) << result.err;
}

TEST_F(XvfbTest, PointerNowIsAListedSlavePointerAndAnotherOneWhenItsNameChanged) {
  Display* connection = sys::openDisplay();
  sys::WatchedDevices pass = sys::listWatchedDevices(connection);
  EXPECT_EQ(pass.devices, kFreshXvfbDevices);
  for (const sys::InputDevice& listed : {kFreshXvfbDevices[2], kFreshXvfbDevices[4]}) {
    sys::PointerNow now = sys::pointerNow(connection, pass, listed, "exit status 1");
    EXPECT_TRUE(now.present) << listed.id;
    EXPECT_FALSE(now.replaced) << listed.id;
    EXPECT_EQ(now.device, listed);
    sys::InputDevice renamed = {listed.id, listed.name + " 2", listed.use};
    now = sys::pointerNow(connection, pass, renamed, "exit status 1");
    EXPECT_TRUE(now.present && now.replaced) << listed.id;
    EXPECT_EQ(now.device, listed);
  }
  for (std::uint64_t id : {0U, 2U, 3U, 5U, 7U, 8U, 255U}) {
    EXPECT_FALSE(sys::pointerNow(connection, pass, {id, "x", "slave pointer"}, "exit status 1").present) << id;
  }
  sys::closeDisplay(connection);
}

TEST_F(XvfbTest, LogXInputsPrintsHeadersAndOneRowPerDevice) {
  support::ForkResult result = support::inChild([] { sys::LogXInputs(); });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "INPUTS:\nID\tName\n2\tVirtual core pointer\n3\tVirtual core keyboard\n"
            "4\tVirtual core XTEST pointer\n5\tVirtual core XTEST keyboard\n6\tXvfb mouse\n7\tXvfb keyboard\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(XvfbTest, ChildrenDoNotInheritTheConnection) {
  support::TempDir bin;
  support::writeScript(bin / "fds", support::kListFdsScript);
  std::string expected = support::inheritableFds();
  Display* connection = sys::openDisplay();
  sys::ChildOutcome outcome = sys::runCaptured({bin / "fds"});
  sys::closeDisplay(connection);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.output, expected);
}

TEST(OpenDisplay, UnreachableDisplayIsFatalNotACrash) {
  struct Case {
    std::optional<std::string> display;
    std::string text;
  } cases[] = {
      {std::nullopt, "cannot open X display: DISPLAY is not set\n"},
      {"", "cannot open X display: DISPLAY is not set\n"},
      {":64999", "cannot open X display \":64999\"\n"},
      {":64999\nforged", "cannot open X display \":64999\\nforged\"\n"},
  };
  for (const Case& c : cases) {
    ScopedEnv display("DISPLAY", c.display);
    support::ForkResult result = support::inChild([] { sys::LogXInputs(); });
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(WEXITSTATUS(result.status), 1);
    // the headers are out before the display is tried
    EXPECT_EQ(result.out, "INPUTS:\nID\tName\n");
    EXPECT_EQ(support::afterStamp(result.err), c.text);
  }
}

}  // namespace
