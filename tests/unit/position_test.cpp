#include "sys/position.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sys_support.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

struct AxisCase {
  const char* content;
  std::optional<std::int64_t> value;  // nullopt: the parse fails, so the axis is 0
};

TEST(ParseAxis, ContentTable) {
  const std::vector<AxisCase> cases = {
      {"12 34", 12}, {"  -7\n", -7}, {"+5", 5}, {"12abc", 12}, {"12.7", 12},
      {"abc", std::nullopt}, {"", std::nullopt}, {"- 7", std::nullopt}, {"010", 8},
      {"08", 0}, {"0x1f", 31}, {"-0x10", -16}, {"2_5", 25}, {"12_", std::nullopt},
      {"9223372036854775807", kMax}, {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", kMin}, {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      // nothing but white space, signs without digits
      {" \t\n\v\f\r", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"+-5", std::nullopt}, {"0", 0}, {"-0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::parseAxis(c.content), c.value) << '"' << c.content << '"';
}

TEST(ParseAxis, UnicodeWhiteSpaceIsSkipped) {
  const std::vector<AxisCase> cases = {
      {"\u3000" "42", 42}, {"\u00A0-3", -3}, {"\u0085" "5", 5}, {"\u1680" "6", 6},
      {"\u2000\u200A" "7", 7}, {"\u2028\u2029 8", 8}, {"\u202F\u205F" "9", 9},
      {"\t\v\f\r 10", 10},
      // not White_Space: zero width space, byte order mark, inverted exclamation mark
      {"\u200B" "5", std::nullopt}, {"\uFEFF" "5", std::nullopt}, {"\u00A1" "5", std::nullopt},
      // malformed UTF-8: a bare continuation byte, a cut sequence, an overlong space
      {"\xA0" "5", std::nullopt}, {"\xC2", std::nullopt}, {"\xC0\xA0" "5", std::nullopt},
      // white space is skipped only before the sign
      {"-\u3000" "5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::parseAxis(c.content), c.value) << '"' << c.content << '"';
}

TEST(ParseAxis, BasePrefixes) {
  const std::vector<AxisCase> cases = {
      {"0b101", 5}, {"0B11", 3}, {"-0b1", -1}, {"0b102", 2}, {"0o17", 15}, {"0O7", 7},
      {"0o78", 7}, {"019", 1}, {"0X1F", 31}, {"0xAbC", 2748}, {"0x1fg", 31},
      {"0b", std::nullopt}, {"0o", std::nullopt}, {"0x", std::nullopt}, {"0b2", std::nullopt},
      {"0xg", std::nullopt}, {"-0x", std::nullopt},
      {"0x7fffffffffffffff", kMax}, {"0x8000000000000000", std::nullopt},
      {"-0x8000000000000000", kMin}, {"0o777777777777777777777", kMax},
      {"01000000000000000000000", std::nullopt},
      {"-0b1000000000000000000000000000000000000000000000000000000000000000", kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::parseAxis(c.content), c.value) << '"' << c.content << '"';
}

TEST(ParseAxis, Underscores) {
  const std::vector<AxisCase> cases = {
      {"1_000_000", 1000000}, {"0x_1f", 31}, {"0b_1", 1}, {"0o_7", 7}, {"0_7", 7},
      {"-1_0", -10}, {"0x1_f", 31}, {"9_223_372_036_854_775_807", kMax},
      {"1__2", std::nullopt}, {"_1", std::nullopt}, {"-_1", std::nullopt},
      {"0x__1", std::nullopt}, {"0x_", std::nullopt}, {"1_x", std::nullopt},
      {"0_8", std::nullopt}, {"0_", std::nullopt}, {"12_ 3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::parseAxis(c.content), c.value) << '"' << c.content << '"';
}

enum class Rule { Landscape, Invert, Left, Right, None };

TEST(Rules, WorkedReadingsMatchExactlyOneRule) {
  struct Reading {
    std::int64_t x, y;
    Rule rule;
  };
  const std::vector<Reading> readings = {
      {0, -9, Rule::Landscape}, {3, -6, Rule::Landscape}, {-3, -6, Rule::Landscape},
      {4, -9, Rule::None},      {0, 6, Rule::Invert},     {0, 5, Rule::None},
      {6, 3, Rule::Left},       {6, 4, Rule::None},       {5, 0, Rule::None},
      {-3, 0, Rule::Right},     {-2, 0, Rule::None},      {-10, -3, Rule::Right},
      {-10, -4, Rule::None},    {-4, -8, Rule::None},     {0, 0, Rule::None},
      // the remaining corners and the extremes of the 64-bit range
      {-3, 6, Rule::Invert},    {3, kMax, Rule::Invert},  {0, kMin, Rule::Landscape},
      {6, -3, Rule::Left},      {kMax, 0, Rule::Left},    {-5, 3, Rule::Right},
      {kMin, -3, Rule::Right},  {-4, -6, Rule::None},     {0, -5, Rule::None},
  };
  for (const auto& r : readings) {
    for (std::int64_t z : {std::int64_t{0}, std::int64_t{-9}, kMax}) {
      SCOPED_TRACE(testing::Message() << "x=" << r.x << " y=" << r.y << " z=" << z);
      EXPECT_EQ(sys::isLandscape(r.x, r.y, z), r.rule == Rule::Landscape);
      EXPECT_EQ(sys::isInvert(r.x, r.y, z), r.rule == Rule::Invert);
      EXPECT_EQ(sys::isLeft(r.x, r.y, z), r.rule == Rule::Left);
      EXPECT_EQ(sys::isRight(r.x, r.y, z), r.rule == Rule::Right);
    }
  }
}

/// A temporary stand-in for /sys/bus/iio/devices.
class DevicesDir : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(devices()); }

  fs::path devices() const { return root_ / "devices"; }
  std::string dir() const { return devices().string(); }

  /// Writes `content` to `entry/file` below the devices directory.
  void put(const std::string& entry, const std::string& file, const std::string& content) {
    fs::create_directories(devices() / entry);
    std::ofstream(devices() / entry / file) << content;
  }
  void putAxes(const std::string& entry, const std::string& x, const std::string& y,
               const std::string& z) {
    put(entry, "in_accel_x_raw", x);
    put(entry, "in_accel_y_raw", y);
    put(entry, "in_accel_z_raw", z);
  }

  support::TempDir temp;
  const fs::path& root_ = temp.path;
};

void expectReading(const sys::AccelReading& got, std::int64_t x, std::int64_t y, std::int64_t z) {
  EXPECT_EQ(got.x, x);
  EXPECT_EQ(got.y, y);
  EXPECT_EQ(got.z, z);
}

TEST_F(DevicesDir, EntriesAreTakenInByteOrderOfTheirNames) {
  putAxes("iio:device2", "2", "-2", "20");
  putAxes("iio:device10", "10\n", "-10\n", "100\n");
  expectReading(sys::getInAccel(dir()), 10, -10, 100);
}

TEST_F(DevicesDir, EachAxisTakesTheHeadOfItsOwnList) {
  put("iio:device0", "in_accel_x_raw", "1");
  put("iio:device0", "in_accel_z_raw", "3");
  putAxes("iio:device1", "-1", "-2", "-3");
  expectReading(sys::getInAccel(dir()), 1, -2, 3);
}

TEST_F(DevicesDir, OnlyDirectoriesAndLinksToThemAreEntries) {
  putAxes("iio:device0", "1", "2", "3");
  // sorts first, but is a plain file; next come a link to a directory and a dangling link
  std::ofstream(devices() / "a_file") << "7";
  fs::create_directory(root_ / "elsewhere");
  std::ofstream(root_ / "elsewhere" / "in_accel_x_raw") << "42";
  fs::create_directory_symlink(root_ / "elsewhere", devices() / "b_link");
  fs::create_directory_symlink(root_ / "nowhere", devices() / "c_dangling");
  expectReading(sys::getInAccel(dir()), 42, 2, 3);
}

TEST_F(DevicesDir, AnUnreadableHeadGivesZeroWithoutFallingBack) {
  // the first x is a directory, the first y garbage, the first z a dangling link
  fs::create_directories(devices() / "iio:device0" / "in_accel_x_raw");
  put("iio:device0", "in_accel_y_raw", "garbage");
  fs::create_symlink(root_ / "nowhere", devices() / "iio:device0" / "in_accel_z_raw");
  putAxes("iio:device1", "8", "8", "8");
  expectReading(sys::getInAccel(dir()), 0, 0, 0);
}

/// A socket bound at `path`, left there when the descriptor closes.
void bindSocket(const fs::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

TEST_F(DevicesDir, AnXFileThatIsNoPlainFileOrHugeStillEndsThePass) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::int64_t x;
  };
  const std::vector<Case> cases = {
      {"a named pipe with no writer",
       [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, 0},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, 0},
      {"a socket", bindSocket, 0},
      // only the first 64 KiB are read
      {"the number in byte 65536",
       [](const fs::path& p) { std::ofstream(p) << std::string(65535, ' ') << "8"; }, 8},
      {"the number past 64 KiB",
       [](const fs::path& p) { std::ofstream(p) << std::string(65536, ' ') << "8"; }, 0},
  };
  putAxes("iio:device0", "", "2", "3");
  putAxes("iio:device1", "9", "9", "9");
  const fs::path x = devices() / "iio:device0" / "in_accel_x_raw";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(x);
    c.make(x);
    expectReading(sys::getInAccel(dir()), c.x, 2, 3);
  }
}

TEST_F(DevicesDir, DescriptorsRunningOutAtAnAxisFileAreFatal) {
  // an axis read as 0 for want of a descriptor could turn the screen the wrong way
  putAxes("iio:device0", "8", "0", "0");
  const std::string x = (devices() / "iio:device0" / "in_accel_x_raw").string();
  EXPECT_EQ(sys::readAxisFile(x), "8");
  auto readWithNoDescriptorLeft = [&x] {
    int lowestFree = dup(STDIN_FILENO);
    close(lowestFree);
    rlimit none{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
    setrlimit(RLIMIT_NOFILE, &none);
    sys::readAxisFile(x);
    std::exit(0);
  };
  EXPECT_EXIT(readWithNoDescriptorLeft(), testing::ExitedWithCode(1),
              "^[0-9/]+ [0-9:]+ open " + x + ": too many open files\n$");
}

TEST_F(DevicesDir, ARealSysfsAttributeReadsAsAFile) {
  const fs::path attribute = "/sys/class/net/lo/mtu";
  auto value = sys::parseAxis(support::readFile(attribute));
  if (!value) GTEST_SKIP() << attribute << " holds no number here";
  fs::create_directories(devices() / "iio:device0");
  fs::create_symlink(attribute, devices() / "iio:device0" / "in_accel_x_raw");
  expectReading(sys::getInAccel(dir()), *value, 0, 0);
}

/// The reading below `dir` as a user with no privilege over the tree gets it: a child
/// leaves for a user namespace of its own with no user mapped, where no capability
/// reaches the files and their permission bits hold, even for root. nullopt where the
/// system refuses such a namespace.
std::optional<sys::AccelReading> readUnprivileged(const std::string& dir) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t child = fork();
  if (child == 0) {
    sys::AccelReading got;
    bool ok = unshare(CLONE_NEWUSER) == 0;
    if (ok) got = sys::getInAccel(dir);
    ok = ok && write(fds[1], &got, sizeof got) == sizeof got;
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  sys::AccelReading got;
  bool ok = child > 0 && read(fds[0], &got, sizeof got) == sizeof got;
  close(fds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return ok ? std::optional(got) : std::nullopt;
}

TEST_F(DevicesDir, AnEntryListedButNotSearchableHasItsAxesAndTheyReadAsZero) {
  putAxes("iio:device0", "8", "-8", "8");
  putAxes("iio:device1", "0", "9", "7");
  const fs::path unsearchable = devices() / "iio:device0";
  fs::permissions(unsearchable, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
  auto got = readUnprivileged(dir());
  fs::permissions(unsearchable, fs::perms::owner_all);
  if (!got) GTEST_SKIP() << "no user namespace can be made here, so permission bits cannot be "
                            "made to bind on this user";
  expectReading(*got, 0, 0, 0);
}

TEST_F(DevicesDir, OnlyTheExactFileNamesCount) {
  put("iio:device0", "in_accel_x_raw_extra", "5");
  put("iio:device0", "in_accel_X_raw", "5");
  put("iio:device0", "in_anglvel_y_raw", "5");
  expectReading(sys::getInAccel(dir()), 0, 0, 0);
}

TEST_F(DevicesDir, NoSensorGivesZerosAndOneThatAppearsLaterIsRead) {
  expectReading(sys::getInAccel(dir()), 0, 0, 0);
  expectReading(sys::getInAccel((root_ / "missing").string()), 0, 0, 0);
  putAxes("iio:device0", "-4", "0", "9");
  expectReading(sys::getInAccel(dir()), -4, 0, 9);
  put("iio:device0", "in_accel_x_raw", "6");
  expectReading(sys::getInAccel(dir()), 6, 0, 9);
}

/// A stand-in xrandr that records its arguments and fails, so the pass ends on the
/// fatal path right after showing which preset ran.
class SetOrientationPass : public DevicesDir {
 protected:
  void SetUp() override {
    DevicesDir::SetUp();
    fs::create_directory(root_ / "bin");
    support::writeScript((root_ / "bin" / "xrandr").string(),
                         "echo \"$@\" > '" + (root_ / "args").string() + "'\nexit 1");
  }
  std::string recordedArgs() const { return support::readFile((root_ / "args").string()); }
  void runPass() const {
    support::ScopedEnv path("PATH", (root_ / "bin").string());
    sys::SetOrientation("eDP-1", dir());
    std::exit(0);
  }
};

TEST_F(SetOrientationPass, TheRuleThatHoldsPicksThePreset) {
  struct Case {
    const char* x;
    const char* y;
    const char* rotation;
  };
  // an unreadable axis counts as 0 and does not stop the other from deciding
  const std::vector<Case> cases = {{"0", "-9", "normal"}, {"-3", "6", "inverted"},
                                   {"8", "x", "left"},    {"-4", "3", "right"},
                                   {"x", "-8", "normal"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "x=" << c.x << " y=" << c.y);
    putAxes("iio:device0", c.x, c.y, "9");
    fs::remove(root_ / "args");
    EXPECT_EXIT(runPass(), testing::ExitedWithCode(1), "exit status 1");
    EXPECT_EQ(recordedArgs(), std::string("--output eDP-1 --rotate ") + c.rotation + "\n");
  }
}

TEST_F(SetOrientationPass, NoRuleNoSensorNothingRuns) {
  EXPECT_EXIT(runPass(), testing::ExitedWithCode(0), "^$");
  putAxes("iio:device0", "5", "0", "9");
  EXPECT_EXIT(runPass(), testing::ExitedWithCode(0), "^$");
  EXPECT_FALSE(fs::exists(root_ / "args"));
}

// ---- the tick rules, with a short period and passes that end when the test says; bounds
// below a due time are exact (the timer never fires early), bounds above it leave what a
// loaded machine may take to wake the thread, well under the half period that tells the
// rules apart ----

constexpr milliseconds kPeriod{400};
constexpr milliseconds kEarly{1};  // the rounding to whole milliseconds
constexpr milliseconds kLate{150};

/// Runs `passes` passes of runTicks; pass i lasts until `ends[i]` after the origin (at once if
/// not given). Returns the start of each pass, measured from the origin: just before the
/// timer was started.
std::vector<milliseconds> passStarts(std::size_t passes, std::vector<milliseconds> ends = {}) {
  std::vector<milliseconds> starts;
  ends.resize(passes);
  auto origin = Clock::now();
  sys::runTicks(kPeriod, [&] {
    starts.push_back(std::chrono::duration_cast<milliseconds>(Clock::now() - origin));
    std::this_thread::sleep_until(origin + ends[starts.size() - 1]);
    return starts.size() < passes;
  });
  return starts;
}

void expectNear(milliseconds got, milliseconds due) {
  EXPECT_GE(got, due - kEarly);
  EXPECT_LE(got, due + kLate);
}

TEST(RunTicks, ShortPassesStartOnEveryPeriod) {
  auto starts = passStarts(4);
  ASSERT_EQ(starts.size(), 4u);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE(i);
    expectNear(starts[i], kPeriod * static_cast<int>(i + 1));
  }
}

TEST(RunTicks, APassThatEndsTheLoopLeavesNoDescriptorBehind) {
  const std::set<int> before = support::openDescriptors();
  int passes = 0;
  sys::runTicks(milliseconds(1), [&] { return ++passes < 2; });
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(support::openDescriptors(), before);
}

TEST(RunTicks, ALongPassHoldsOneTickAndKeepsTheGrid) {
  // the first pass runs from 1 to 3.5 periods: the ticks at 2 and 3 collapse into one
  // pass at once, the next falls at 4 and then 5 as before
  auto starts = passStarts(4, {kPeriod * 7 / 2});
  ASSERT_EQ(starts.size(), 4u);
  expectNear(starts[0], kPeriod);
  expectNear(starts[1], kPeriod * 7 / 2);
  expectNear(starts[2], kPeriod * 4);
  expectNear(starts[3], kPeriod * 5);
}

}  // namespace
