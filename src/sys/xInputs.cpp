#include "sys/xInputs.hpp"

#include <cstdlib>
#include <string_view>

#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XI2proto.h>

#include "base/out.hpp"
#include "base/quote.hpp"
#include "sys/fatal.hpp"

namespace sys {

namespace {

// Set while a failed device command is checked: a connection lost meanwhile ends the process
// with that command's failure, which came first.
std::string failureBeingChecked;

// Without it libX11 prints its own undated message and exits; a lost connection is a
// failure like any other.
int onConnectionLost(Display* connection) {
  if (!failureBeingChecked.empty()) fatal(failureBeingChecked);
  fatal("X connection to " + base::quote(DisplayString(connection)) + " broken");
}

}  // namespace

Display* openDisplay() {
  XSetIOErrorHandler(onConnectionLost);
  Display* connection = XOpenDisplay(nullptr);
  if (connection == nullptr) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') fatal("cannot open X display: DISPLAY is not set");
    // quoted, so that a name holding a newline cannot forge a second line
    fatal("cannot open X display " + base::quote(name));
  }
  return connection;
}

void closeDisplay(Display* connection) { XCloseDisplay(connection); }

std::string roleText(int use) {
  switch (use) {
    case IsXPointer: return "master pointer";
    case IsXKeyboard: return "master keyboard";
    case IsXExtensionKeyboard: return "slave keyboard";
    case IsXExtensionPointer: return "slave pointer";
    default: return "unknown";
  }
}

std::vector<InputDevice> listInputDevices(Display* connection) {
  int count = 0;
  XDeviceInfo* records = XListInputDevices(connection, &count);
  // libXi gives no array when its reply or an allocation fails, and for a count of 0, which
  // no server reports (its core and XTEST devices always exist): never an empty list
  if (records == nullptr) fatal("cannot list the X input devices");
  std::vector<InputDevice> devices;
  for (int i = 0; i < count; ++i) {
    const XDeviceInfo& record = records[i];
    devices.push_back({.id = static_cast<std::uint64_t>(record.id),
                       .name = record.name == nullptr ? std::string() : std::string(record.name),
                       .use = roleText(static_cast<int>(record.use))});
  }
  XFreeDeviceList(records);
  return devices;
}

namespace {

void addRemoved(const XIHierarchyEvent& change, std::vector<std::uint64_t>& removed) {
  for (int i = 0; i < change.num_info; ++i) {
    const XIHierarchyInfo& device = change.info[i];
    if ((device.flags & (XIMasterRemoved | XISlaveRemoved)) != 0)
      removed.push_back(static_cast<std::uint64_t>(device.deviceid));
  }
}

// Takes every notice read so far off the queue into `removed`. Only the notices that came
// before the reply last read are there, so none is waited for.
void takeRemovals(Display* connection, std::vector<std::uint64_t>& removed) {
  while (XEventsQueued(connection, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(connection, &event);
    if (!XGetEventData(connection, &event.xcookie)) continue;
    if (event.xcookie.evtype == XI_HierarchyChanged)
      addRemoved(*static_cast<const XIHierarchyEvent*>(event.xcookie.data), removed);
    XFreeEventData(connection, &event.xcookie);
  }
}

// While the notices are asked for: the input extension's opcode, and the handler of every other
// X error (libX11's own, which prints the failed request and exits).
int watchOpcode = 0;
XErrorHandler otherErrors = nullptr;

// The version query and the selection are what a pass can do without: refused, they leave it
// as on a server without XInput 2.
int onWatchRefused(Display* connection, XErrorEvent* error) {
  bool watching = error->request_code == watchOpcode &&
                  (error->minor_code == X_XIQueryVersion || error->minor_code == X_XISelectEvents);
  return watching ? 0 : otherErrors(connection, error);
}

// Asks for the notices only where the server has XInput 2: libXi prints a line of its own for
// every request of an extension the server lacks.
void watchRemovals(Display* connection) {
  int firstEvent = 0;
  int firstError = 0;
  if (!XQueryExtension(connection, "XInputExtension", &watchOpcode, &firstEvent, &firstError)) return;
  otherErrors = XSetErrorHandler(onWatchRefused);
  int major = XI_2_Major;
  int minor = XI_2_Minor;
  if (XIQueryVersion(connection, &major, &minor) == Success) {
    unsigned char bits[XIMaskLen(XI_HierarchyChanged)] = {};
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask = {.deviceid = XIAllDevices, .mask_len = sizeof bits, .mask = bits};
    XISelectEvents(connection, DefaultRootWindow(connection), &mask, 1);
    XSync(connection, False);  // a refusal comes back while this handler is in place
  }
  XSetErrorHandler(otherErrors);
}

}  // namespace

// The X server gives a new device the lowest free id, so a device unplugged and plugged back
// (or another one plugged in) can be listed under the old id, under the old name too: only the
// server's notice of the removal tells them apart.
WatchedDevices listWatchedDevices(Display* connection) {
  watchRemovals(connection);
  WatchedDevices pass{.devices = listInputDevices(connection), .removed = {}};
  takeRemovals(connection, pass.removed);
  pass.removed.clear();  // what came before the listing is in it
  return pass;
}

// Each listing is a fresh request, so on the connection a pass holds it gives the devices of now.
// A removal may be read while another device's failure is looked into, and must still count
// for its own id; those of the id looked at all came before what this listing shows there.
PointerNow pointerNow(Display* connection, WatchedDevices& pass, const InputDevice& listed,
                      const std::string& failure) {
  failureBeingChecked = failure;
  std::vector<InputDevice> devices = listInputDevices(connection);
  failureBeingChecked.clear();
  takeRemovals(connection, pass.removed);
  bool gone = std::erase(pass.removed, listed.id) > 0;
  for (const InputDevice& device : devices) {
    if (device.id != listed.id) continue;
    if (device.use != "slave pointer") return {};
    return {.present = true, .replaced = gone || device.name != listed.name, .device = device};
  }
  return {};
}

std::vector<InputDevice> GetXInputs() {
  Display* connection = openDisplay();
  std::vector<InputDevice> devices = listInputDevices(connection);
  closeDisplay(connection);
  return devices;
}

std::string deviceRow(const InputDevice& device) {
  // a name comes from the device itself: it must not drive the terminal or forge a row
  return std::to_string(device.id) + "\t" + base::quoteIfNeeded(device.name) + "\n";
}

void LogXInputs() {
  base::writeLine({"INPUTS:"});
  base::writeLine({"ID\tName"});
  for (const InputDevice& device : GetXInputs()) base::writeAll(STDOUT_FILENO, deviceRow(device));
}

}  // namespace sys
