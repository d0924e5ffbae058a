#include "sys/rotate.hpp"

#include "base/quote.hpp"
#include "sys/fatal.hpp"
#include "sys/proc.hpp"
#include "sys/xInputs.hpp"

namespace sys {

// The normal matrix is nine zeros on purpose, not the identity: the X server leaves a point
// untouched when the matrix's last row is all zeros (its transform gives up at w = 0), so
// nine zeros act as the identity, for relative motion and absolute touches alike.
void RotateNormal(const std::string& display) { Rotate(display, "normal", "0 0 0 0 0 0 0 0 0"); }
void RotateInvert(const std::string& display) { Rotate(display, "inverted", "-1 0 1 0 -1 1 0 0 1"); }
void RotateLeft(const std::string& display) { Rotate(display, "left", "0 -1 1 1 0 0 0 0 1"); }
void RotateRight(const std::string& display) { Rotate(display, "right", "0 1 0 -1 0 1 0 0 1"); }

std::string deviceCommand(unsigned long long id, const std::string& matrix) {
  return "xinput set-prop " + std::to_string(id) + " --type=float 'Coordinate Transformation Matrix' " +
         matrix;
}

// A line of its own, found by position rather than by splitting: the name may hold a newline.
bool warnsUnknownOutput(std::string_view errors, const std::string& screen) {
  const std::string warning = "warning: output " + screen + " not found; ignoring";
  for (size_t at = errors.find(warning); at != std::string_view::npos;
       at = errors.find(warning, at + 1)) {
    size_t end = at + warning.size();
    bool startsLine = at == 0 || errors[at - 1] == '\n';
    bool endsLine = end == errors.size() || errors[end] == '\n';
    if (startsLine && endsLine) return true;
  }
  return false;
}

void Rotate(const std::string& screen, const std::string& rotate, const std::string& matrix) {
  ChildOutcome turned = runCaptured({"xrandr", "--output", screen, "--rotate", rotate});
  if (!turned.error.empty()) fatal(turned.error);
  // xrandr exits 0 for an output it does not know; turning the pointers alone would leave
  // every touch off the picture
  if (warnsUnknownOutput(turned.output, screen)) {
    fatal("output " + base::quote(screen) + " not found; tiltvane list shows the names");
  }

  Display* connection = openDisplay();
  for (const InputDevice& device : listInputDevices(connection)) {
    if (device.use != "slave pointer") continue;
    ChildOutcome set = runCaptured({"sh", "-c", deviceCommand(device.id, matrix)});
    // a pointer unplugged since the listing is no failure: it is as if it had never been listed
    if (!set.error.empty() && isSlavePointer(connection, device.id, set.error)) fatal(set.error);
  }
  closeDisplay(connection);
}

}  // namespace sys
