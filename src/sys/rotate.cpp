#include "sys/rotate.hpp"

#include <algorithm>
#include <vector>

#include "base/lineSearch.hpp"
#include "base/quote.hpp"
#include "sys/fatal.hpp"
#include "sys/proc.hpp"
#include "sys/xInputs.hpp"

namespace sys {

using base::LineSearch;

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

namespace {

// Each a line of its own, found by position rather than by splitting: the name may hold a
// newline. xrandr scans a name that begins with "0x" as an output's X id ("0x%x"), and for
// an id that no output has it names the output "(null)"; where the scan finds no number
// (as in "0xzz") it takes the name as a name and says so.
std::vector<LineSearch> unknownOutputWarnings(const std::string& screen) {
  std::vector<LineSearch> warnings;
  warnings.push_back(base::searchFor("warning: output " + screen + " not found; ignoring"));
  if (screen.starts_with("0x"))
    warnings.push_back(base::searchFor("warning: output (null) not found; ignoring"));
  return warnings;
}

bool anySeen(const std::vector<LineSearch>& warnings) {
  return std::any_of(warnings.begin(), warnings.end(), base::sawLine);
}

}  // namespace

bool warnsUnknownOutput(std::string_view errors, const std::string& screen) {
  std::vector<LineSearch> warnings = unknownOutputWarnings(screen);
  for (LineSearch& warning : warnings) base::feed(warning, errors);
  return anySeen(warnings);
}

namespace {

// A device replaced under its id this many times in one pass is left, as one plugged in after
// the listing is, to the next pass: a connector that keeps flapping must not hold the pass.
constexpr int kReplacementsFollowed = 3;

// A pointer unplugged since the listing is no failure: it is as if it had never been listed.
// One plugged in under its id meanwhile gets the command again.
void setMatrix(Display* connection, WatchedDevices& pass, InputDevice device, const std::string& matrix) {
  for (int replacements = 0;; ++replacements) {
    ChildOutcome set = runCaptured({"sh", "-c", deviceCommand(device.id, matrix)});
    if (set.error.empty()) return;
    PointerNow now = pointerNow(connection, pass, device, set.error);
    if (!now.present) return;
    if (!now.replaced) fatal(set.error);
    if (replacements == kReplacementsFollowed) return;
    device = now.device;
  }
}

}  // namespace

void Rotate(const std::string& screen, const std::string& rotate, const std::string& matrix) {
  // looked for while xrandr runs, so that neither a long name nor much other error output
  // can push the warning out of what is kept
  std::vector<LineSearch> warnings = unknownOutputWarnings(screen);
  ChildOutcome turned = runCaptured({"xrandr", "--output", screen, "--rotate", rotate},
                                    [&](std::string_view piece) {
                                      for (LineSearch& warning : warnings) base::feed(warning, piece);
                                    });
  if (!turned.error.empty()) fatal(turned.error);
  // xrandr exits 0 for an output it does not know; turning the pointers alone would leave
  // every touch off the picture
  if (anySeen(warnings)) {
    fatal("output " + base::quote(screen) + " not found; tiltvane list shows the names");
  }

  Display* connection = openDisplay();
  WatchedDevices pass = listWatchedDevices(connection);
  for (const InputDevice& device : pass.devices) {
    if (device.use == "slave pointer") setMatrix(connection, pass, device, matrix);
  }
  closeDisplay(connection);
}

}  // namespace sys
