// The one way the program dies on a failure of the outside world.
#pragma once

#include <string>
#include <string_view>

namespace sys {

/// The fatal error line for `text` at the local time `when` (seconds since the epoch):
/// "YYYY/MM/DD HH:MM:SS text\n", the newline added only when the text lacks one.
std::string fatalLine(std::string_view text, long long when);

/// Writes the fatal error line for the current local time to stderr in one write and
/// exits with status 1 at once; nothing is cleaned up. A line of up to 512 bytes takes no
/// heap, so that running out of memory can be reported.
[[noreturn]] void fatal(std::string_view text);

/// From now on each stamp is in local time, in the zone the C library has loaded, when
/// `zoneReadable`, asked before it, says that the C library may read the zone's files (it
/// may read one inside localtime_r), and in UTC when not. Null, as before the first call,
/// keeps every stamp in UTC, the zone untouched. `zoneReadable` must take no heap.
void stampInLocalTimeWhen(bool (*zoneReadable)());

/// The system's description of an error number, its first letter lowered
/// ("no such file or directory").
std::string errorText(int error);

}  // namespace sys
