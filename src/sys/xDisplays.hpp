// The monitor listing.
#pragma once

namespace sys {

/// Prints the active monitors as `xrandr --listactivemonitors` reports them, or ends the
/// process with the fatal line when that run fails.
void LogXDisplays();

}  // namespace sys
