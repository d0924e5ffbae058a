#include "sys/xInputs.hpp"

#include <cstdlib>
#include <string_view>

#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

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

// Each listing is a fresh request, so on the connection a pass holds it gives the devices of now.
bool isSlavePointer(Display* connection, std::uint64_t id, const std::string& failure) {
  failureBeingChecked = failure;
  std::vector<InputDevice> devices = listInputDevices(connection);
  failureBeingChecked.clear();
  for (const InputDevice& device : devices) {
    if (device.id == id) return device.use == "slave pointer";
  }
  return false;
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
