// The one way the program dies on a failure of the outside world.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sys {

/// The fatal error line for `text` at the local time `when` (seconds since the epoch):
/// "YYYY/MM/DD HH:MM:SS text\n", the newline added only when the text lacks one.
std::string fatalLine(std::string_view text, long long when);

/// Writes the fatal error line for the current local time to stderr in one write and
/// exits with status 1 at once; nothing is cleaned up. A line of up to 512 bytes takes no
/// heap, so that running out of memory can be reported.
[[noreturn]] void fatal(std::string_view text);

/// Loads the local time zone for the stamps, at start-up while there is memory for it. A
/// zone file that exists but is not a regular file (a named pipe, a terminal) is not read,
/// since reading it could block for ever: the stamps are then in UTC, as they are until
/// this has run. The files are looked at again before each stamp, since the C library
/// may read one of them then. The environment is left as it is, for the children.
void loadTimeZone();

/// The files that the C library may read for the TZ value `tz` (null when unset), in tzset
/// or in a later localtime_r, with `tzdir` the value of TZDIR (null or empty: the
/// system's zone directory).
std::vector<std::string> zoneFiles(const char* tz, const char* tzdir);

/// The system's description of an error number, its first letter lowered
/// ("no such file or directory").
std::string errorText(int error);

}  // namespace sys
