// The monitor listing.
#pragma once

#include <string>
#include <vector>

namespace sys {

/// Prints the active monitors as `xrandr --listactivemonitors` reports them, or ends the
/// process with the fatal line when that run fails.
void LogXDisplays();

/// The names of the active monitors (the last field of each monitor line of
/// `xrandr --listactivemonitors`); none when that run fails, and none from a line that its
/// 1 MiB cap cut.
std::vector<std::string> ActiveMonitors();

}  // namespace sys
