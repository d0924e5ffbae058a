// What the process sets up for itself at start-up and checks before it ends.
#pragma once

#include <string>
#include <vector>

namespace sys {

/// Puts the process in the state the rest relies on, whatever it inherited: descriptors
/// 0, 1 and 2 taken (each one that was closed is opened on /dev/null, read-only, so that
/// nothing of ours lands in a file opened later, and a write to it fails), SIGCHLD at its
/// default so that children can be waited for. (Running out of memory ends through the
/// fatal line from before main on: the module sets that up as the program is loaded.)
void PrepareProcess();

/// Ends the process through the fatal line when a write to standard output has failed.
void CheckOutput();

/// Loads the local time zone for the fatal line's stamps; runs as the program is loaded,
/// while there is memory for it. A zone file that exists but is not a regular file (a named
/// pipe, a terminal) is not read, since reading it could block for ever: the stamps are
/// then in UTC, as they are until this has run. The files are looked at again before each
/// stamp, since the C library may read one of them then. The environment is left as it
/// is, for the children.
void loadTimeZone();

/// The files that the C library may read for the TZ value `tz` (null when unset), in tzset
/// or in a later localtime_r, with `tzdir` the value of TZDIR (null or empty: the
/// system's zone directory).
std::vector<std::string> zoneFiles(const char* tz, const char* tzdir);

}  // namespace sys
