#include "sys/xDisplays.hpp"

#include "sys/fatal.hpp"
#include "sys/out.hpp"
#include "sys/proc.hpp"

namespace sys {

void LogXDisplays() {
  ChildOutcome listed = runCombined({"xrandr", "--listactivemonitors"});
  if (!listed.error.empty()) {
    writeLine({listed.output});
    fatal(listed.error);
  }
  writeLine({"DISPLAYS:"});
  writeLine({"ID\tState\tResolution\tName"});
  writeLine({listed.output});
}

}  // namespace sys
