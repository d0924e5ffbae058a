// The X input devices: enumeration and the device listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Xlib's connection, declared the way Xlib declares it, so that its header and macros
// (None, Bool, Status, ...) stay inside our .cpp files.
using Display = struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's own name

namespace sys {

struct InputDevice {
  std::uint64_t id = 0;
  std::string name;
  std::string use;  ///< "master pointer", "master keyboard", "slave keyboard", "slave pointer" or "unknown"
};

/// The devices of the default display, in the order the X server gives them.
std::vector<InputDevice> GetXInputs();

/// Prints "INPUTS:", the column header and one row per device.
void LogXInputs();

/// Opens the default display, or ends the process when it cannot be opened. A connection
/// lost later ends the process too.
Display* openDisplay();

/// Closes a connection of openDisplay.
void closeDisplay(Display* connection);

/// The devices on an open connection; neither opens nor closes it. A listing that fails
/// ends the process.
std::vector<InputDevice> listInputDevices(Display* connection);

/// What a pass learns of the devices on its connection: made by listWatchedDevices, handed
/// to each pointerNow of the same pass, and gone with the pass.
struct WatchedDevices {
  std::vector<InputDevice> devices;    ///< the listing, in the order the server gives them
  std::vector<std::uint64_t> removed;  ///< the ids the server told it removed since, in order,
                                       ///< but those a look at the id has gone past
};

/// listInputDevices, after asking the server to tell this connection of every device it
/// removes from then on (a server without XInput 2, or one that refuses, tells nothing, and
/// nothing is printed).
WatchedDevices listWatchedDevices(Display* connection);

/// The slave pointer at a listed device's id now, from a fresh listing.
struct PointerNow {
  bool present = false;   ///< the id names a slave pointer
  bool replaced = false;  ///< and it is another device than the one listed
  InputDevice device;
};

/// The slave pointer now at `listed`'s id on the connection of `pass`: another device when
/// its name differs or the server removed a device of that id after `listed` was listed (in
/// `pass`, or by the look whose PointerNow gave it). The look adds the removals it reads to
/// `pass.removed` and takes out those of its id, all older than what it finds there.
/// `failure` is what made the caller ask, and what a connection lost meanwhile ends with.
PointerNow pointerNow(Display* connection, WatchedDevices& pass, const InputDevice& listed,
                      const std::string& failure);

/// The role text of an XDeviceInfo `use` value.
std::string roleText(int use);

/// One row of the device listing: decimal id, a tab, the name (as base::quoteIfNeeded shows
/// it), a newline.
std::string deviceRow(const InputDevice& device);

}  // namespace sys
