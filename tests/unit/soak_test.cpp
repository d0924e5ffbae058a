// The loop run 10,000 times with a short period: every pass reads the accelerometer,
// turns the screen, opens the X display, lists its devices and runs a command per
// pointer, against stand-ins that exit at once. Whatever a pass leaves behind (a
// descriptor, a child not reaped, memory) shows as a difference between the state after
// the first 100 passes and the state at the end.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// from the sanitizer runtime's allocator interface (no header for it comes with g++ 12)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "sys/position.hpp"
#include "sys_support.hpp"

namespace {

constexpr std::size_t kPasses = 10000;
constexpr std::size_t kSettle = 100;

/// What a pass could leak, read from /proc/self and the allocator.
struct Footprint {
  std::map<std::string, std::string> descriptors;  ///< fd -> what it points at
  std::vector<long> children;                       ///< pids, zombies among them
  long residentKiB = 0;
};

std::map<std::string, std::string> openDescriptors() {
  std::map<std::string, std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    // the listing's own descriptor is gone by the time it is read back
    if (!error) open[entry.path().filename().string()] = target.string();
  }
  return open;
}

std::vector<long> children() {
  std::vector<long> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = support::readFile(entry.path().string() + "/stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %ld", &parent) != 1) continue;
    if (parent == ::getpid()) found.push_back(std::stol(name));
  }
  return found;
}

long residentKiB() {
  long size = 0, resident = 0;
  std::sscanf(support::readFile("/proc/self/statm").c_str(), "%ld %ld", &size, &resident);
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

/// Bytes the program holds on the heap. Under AddressSanitizer freed memory waits in a
/// quarantine, so the resident set grows by design there; its allocator still knows
/// what is live.
std::size_t heapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

Footprint footprint() {
  return {openDescriptors(), children(), residentKiB()};
}

/// Readings that turn the screen four ways, and one that matches no rule.
constexpr std::array<std::array<const char*, 2>, 5> kReadings = {{
    {"0\n", "-9\n"}, {"8\n", "0\n"}, {"0\n", "0\n"}, {"-5\n", "1\n"}, {"0\n", "9\n"}}};

}  // namespace

TEST(Soak, TenThousandPassesLeaveNothingBehind) {
  support::Xvfb server;
  ASSERT_FALSE(server.display.empty()) << support::kNoXvfb;
  support::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_symlink("/bin/true", dir / "bin/xrandr");
  std::filesystem::create_symlink("/bin/true", dir / "bin/sh");
  std::string devices = dir / "devices";
  std::string sensor = devices + "/iio:device0";
  std::filesystem::create_directories(sensor);
  support::writeFile(sensor + "/in_accel_z_raw", "0\n");
  support::ScopedEnv path("PATH", dir / "bin");
  support::ScopedEnv display("DISPLAY", server.display);

  std::size_t passes = 0;
  Footprint settled, end;
  std::size_t settledHeap = 0, endHeap = 0;
  sys::runTicks(std::chrono::milliseconds(1), [&] {
    const auto& reading = kReadings[passes % kReadings.size()];
    support::writeFile(sensor + "/in_accel_x_raw", reading[0]);
    support::writeFile(sensor + "/in_accel_y_raw", reading[1]);
    sys::SetOrientation("eDP", devices);
    ++passes;
    // both heap figures are taken while `settled` holds its contents, and nothing else
    if (passes == kSettle) {
      settled = footprint();
      settledHeap = heapBytes();
    } else if (passes == kPasses) {
      endHeap = heapBytes();
      end = footprint();
    }
    return passes < kPasses;
  });

  ASSERT_EQ(passes, kPasses);
  // by number: what an inherited descriptor points at may change under us (ctest renames
  // its log while the test runs)
  auto numbers = [](const std::map<std::string, std::string>& open) {
    std::vector<std::string> fds;
    for (const auto& [fd, target] : open) fds.push_back(fd);
    return fds;
  };
  EXPECT_EQ(numbers(end.descriptors), numbers(settled.descriptors))
      << testing::PrintToString(end.descriptors) << " after "
      << testing::PrintToString(settled.descriptors);
  EXPECT_EQ(end.children, settled.children);
  EXPECT_EQ(end.children, std::vector<long>{server.pid}) << "a child other than the X server";
  // Slack for chunks parked in the allocator's per-thread caches, which it counts as in
  // use (about 500 bytes seen here); the smallest leak, one 32-byte chunk every tenth pass,
  // would show as 30 KiB.
  EXPECT_LE(endHeap, settledHeap + 4096) << "heap grew over the passes";
#if !defined(__SANITIZE_ADDRESS__)
  // pages, not bytes: a page or two may be touched late without anything growing
  EXPECT_LE(end.residentKiB, settled.residentKiB + 64) << "resident set grew over the passes";
#endif
}
