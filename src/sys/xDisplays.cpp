#include "sys/xDisplays.hpp"

#include <algorithm>
#include <string_view>

#include "base/out.hpp"
#include "sys/fatal.hpp"
#include "sys/proc.hpp"

namespace sys {

namespace {

/// The last field of a monitor line (" 0: +*eDP-1 1920/344x1080/194+0+0  eDP-1"), or "".
std::string_view monitorName(std::string_view line) {
  constexpr auto none = std::string_view::npos;
  std::size_t first = line.find_first_not_of(' '), colon = line.find(':');
  if (first == none || colon == none || colon == first ||
      line.substr(first, colon - first).find_first_not_of("0123456789") != none)
    return {};
  std::size_t end = line.find_last_not_of(" \t\r");
  std::size_t start = line.find_last_of(" \t", end);
  return start == none || start < colon ? std::string_view{} : line.substr(start + 1, end - start);
}

/// The lines of a listing that came whole: not the last one when the cap cut it, since it
/// may end inside a name that no output has.
std::string_view wholeLines(std::string_view output, bool cut) {
  if (!cut) return output;
  std::size_t lastNewline = output.rfind('\n');
  return lastNewline == std::string_view::npos ? std::string_view{} : output.substr(0, lastNewline + 1);
}

}  // namespace

void LogXDisplays() {
  ChildOutcome listed = runCombined({"xrandr", "--listactivemonitors"});
  if (!listed.error.empty()) {
    base::writeLine({listed.output});
    fatal(listed.error);
  }
  base::writeLine({"DISPLAYS:"});
  base::writeLine({"ID\tState\tResolution\tName"});
  base::writeLine({listed.output});
}

std::vector<std::string> ActiveMonitors() {
  ChildOutcome listing = runCombined({"xrandr", "--listactivemonitors"});
  std::vector<std::string> names;
  if (!listing.error.empty()) return names;
  std::string_view rest = wholeLines(listing.output, listing.cut);
  while (!rest.empty()) {
    std::size_t end = std::min(rest.find('\n'), rest.size());
    if (std::string_view monitor = monitorName(rest.substr(0, end)); !monitor.empty()) names.emplace_back(monitor);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return names;
}

}  // namespace sys
