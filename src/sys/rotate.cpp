#include "sys/rotate.hpp"

#include <X11/Xlib.h>

#include "sys/fatal.hpp"
#include "sys/proc.hpp"
#include "sys/xInputs.hpp"

namespace sys {

// The normal matrix is nine zeros on purpose: that is what the normal preset sets.
void RotateNormal(const std::string& display) { Rotate(display, "normal", "0 0 0 0 0 0 0 0 0"); }
void RotateInvert(const std::string& display) { Rotate(display, "inverted", "-1 0 1 0 -1 1 0 0 1"); }
void RotateLeft(const std::string& display) { Rotate(display, "left", "0 -1 1 1 0 0 0 0 1"); }
void RotateRight(const std::string& display) { Rotate(display, "right", "0 1 0 -1 0 1 0 0 1"); }

std::string deviceCommand(unsigned long long id, const std::string& matrix) {
  return "xinput set-prop " + std::to_string(id) + " --type=float 'Coordinate Transformation Matrix' " +
         matrix;
}

void Rotate(const std::string& screen, const std::string& rotate, const std::string& matrix) {
  ChildOutcome turned = runCaptured({"xrandr", "--output", screen, "--rotate", rotate});
  if (!turned.error.empty()) fatal(turned.error);

  Display* connection = openDisplay();
  for (const InputDevice& device : listInputDevices(connection)) {
    if (device.use != "slave pointer") continue;
    ChildOutcome set = runCaptured({"sh", "-c", deviceCommand(device.id, matrix)});
    if (!set.error.empty()) fatal(set.error);
  }
  XCloseDisplay(connection);
}

}  // namespace sys
