/*
 * Runs sys::ActiveMonitors against a scripted xrandr that prints a chosen listing and exits with a
 * chosen status, to check which names are taken from it and that a failure gives none.
 */
#include "sys/xDisplays.hpp"

#include <gtest/gtest.h>

#include "sys_support.hpp"

namespace {

using support::ScopedEnv;
using support::TempDir;
using support::writeFile;
using Names = std::vector<std::string>;

/// A stand-in `xrandr`, alone on PATH, that prints `listing` when it is asked for the
/// active monitors and exits with `status`.
struct StandInXrandr : ::testing::Test {
  // Declared before path, which is built from it; destruction runs the other way, so PATH is
  // restored before the directory goes.
  TempDir bin;
  ScopedEnv path{"PATH", bin.path.string()};

  Names monitorsListedAs(const std::string& listing, int status = 0) {
    writeFile(bin / "listing", listing);
    // PATH holds only this directory, hence the full path of cat. The listing goes through a file
    // so that its carriage returns and tabs arrive unchanged.
    support::writeScript(bin / "xrandr", "[ \"$*\" = --listactivemonitors ] || exit 9\n/bin/cat '" +
                                             bin / "listing" + "'\nexit " + std::to_string(status));
    return sys::ActiveMonitors();
  }
};

TEST_F(StandInXrandr, MonitorNamesAreTheLastFieldOfEachMonitorLine) {
  // The heading has a colon too, but "Monitors" is no number, so its last field "2" is not taken
  // for a name.
  struct Case {
    std::string listing;
    Names names;
  } cases[] = {
      {"Monitors: 2\n 0: +*eDP-1 1920/344x1080/194+0+0  eDP-1\n 1: +HDMI-1 1920/527x1080/296+1920+0  HDMI-1\n",
       {"eDP-1", "HDMI-1"}},
      {"Monitors: 1\r\n 0: +*eDP-1 1920/344x1080/194+0+0  eDP-1\r\n", {"eDP-1"}},
      {" 0: +*LVDS 1366/309x768/174+0+0  LVDS \t", {"LVDS"}},
      {"Monitors: 0\n", {}},
      {"", {}},
      {" x: not a monitor line\n12 no colon\n :3 nothing before the colon\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(monitorsListedAs(c.listing), c.names) << c.listing;
}

TEST_F(StandInXrandr, NoNamesWhenTheListingFailsOrXrandrIsMissing) {
  // The line is well formed and is printed before the exit, so only the status can empty the
  // result.
  EXPECT_EQ(monitorsListedAs(" 0: +*eDP-1 1920/344x1080/194+0+0  eDP-1\n", 1), Names{});
  ScopedEnv nowhere{"PATH", "/nonexistent"};
  EXPECT_EQ(sys::ActiveMonitors(), Names{});
}

}  // namespace
