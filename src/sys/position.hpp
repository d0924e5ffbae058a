// Orientation sensing: the accelerometer, the four rules and the once-a-second loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

/// One pass, or with `isDaemon` a pass on every tick of a one-second timer, forever.
void Tiltvane(const std::string& display, bool isDaemon);

inline constexpr const char* kDevicesDir = "/sys/bus/iio/devices";

/// One pass: reads the accelerometer below `devicesDir` and runs the preset of the rule that
/// holds, if any.
void SetOrientation(const std::string& display, const std::string& devicesDir = kDevicesDir);

// ---- internals, exposed for tests ----

struct AccelReading {
  std::int64_t x = 0, y = 0, z = 0;
};

/// The first number of an axis file's content; nullopt when the parse fails.
std::optional<std::int64_t> parseAxis(std::string_view content);

/// Reads the three axis files below `devicesDir`; an axis that is missing, unreadable or
/// no number counts as 0. The process running out of descriptors or memory on the way
/// (EMFILE, ENFILE, ENOMEM) is fatal instead: the reading would be a wrong one.
AccelReading getInAccel(const std::string& devicesDir = kDevicesDir);

/// The first 64 KiB of the axis file `path`, when it is a regular file; else, and where it
/// cannot be opened, nothing; on a read error, what was read before it. Fatal as
/// getInAccel is.
std::string readAxisFile(const std::string& path);

bool isLandscape(std::int64_t x, std::int64_t y, std::int64_t z);
bool isInvert(std::int64_t x, std::int64_t y, std::int64_t z);
bool isLeft(std::int64_t x, std::int64_t y, std::int64_t z);
bool isRight(std::int64_t x, std::int64_t y, std::int64_t z);

/// Calls `pass` on every tick of a monotonic periodic timer with the given period, while
/// `pass` returns true. A tick that falls due during a pass is held (at most one).
void runTicks(std::chrono::nanoseconds period, const std::function<bool()>& pass);

}  // namespace sys
