/*
 * Assembles the command tree and drives a run from process arguments to exit status. Execute
 * prepares the process, builds the tree, lets the parser run a command and then checks the output.
 * The flags here point at DisplayName and `daemon`, which is how parsed values reach the run
 * functions without being passed along.
 */
#include "cmd/root.hpp"

#include <cstdio>
#include <exception>

#include "cli/run.hpp"
#include "cmd/commands.hpp"
#include "sys/fatal.hpp"
#include "sys/position.hpp"
#include "sys/startup.hpp"
#include "sys/xDisplays.hpp"

namespace cmd {

// displayFlag repeats this text as its defValue, so change the two together.
std::string DisplayName = "eDP";  // short enough to take no heap

namespace {

bool daemon = false;

constinit cli::Flag displayFlag{
    .name = "display",
    .shorthand = 'd',
    .kind = cli::FlagKind::Text,
    .defValue = "eDP",
    .help = "X11 Display that will be rotated, for example eDP or LVDS. You can check monitor "
            "names with command `tiltvane list` or `xrandr --listactivemonitors|awk '{print $NF}'`",
    .text = &DisplayName,
    .completionValues = sys::ActiveMonitors,
};

constinit cli::Flag daemonFlag{
    .name = "daemon",
    .kind = cli::FlagKind::Switch,
    .defValue = "false",
    .help = "Continuously check orientation in background (every 1sec by default).",
    .on = &daemon,
};

// --daemon is honoured: without it one pass, with it a pass every second.
void runRoot(const cli::Invocation&) { sys::Tiltvane(DisplayName, daemon); }

// The buffer cuts the finished text at 255 characters, which matters if the wording or the program
// name grows.
std::string rootLong(const char* program) {
  char text[256];
  std::snprintf(text, sizeof text,
                "Rotate screen and all inputs on 2in1 laptops with Xorg. Touch screen, stylus "
                "and other inputs devices,\nneed to be rotated independently.\n%s will rotate "
                "screen and all input devices at once.",
                program);
  return text;
}

// made when the tree is built, since it names the program
std::string rootLongText;

}  // namespace

constinit cli::Command rootCmd{
    .use = "tiltvane",
    .shortDesc = "Rotate screen and digitizer on 2in1 laptops.",
    .run = runRoot,
};

// `cmd` must be able to find a flag named "display", as the result is dereferenced directly;
// buildTree registers it among the root's global flags.
const std::string& displayFlagOf(const cli::Command& cmd) {
  return *cli::findFlag(cmd, "display")->text;
}

void buildTree() {
  // A second pass would push the same flags and add the same commands again.
  static bool built = false;
  if (built) return;
  built = true;
  rootLongText = rootLong("tiltvane");
  rootCmd.longDesc = rootLongText;
  cli::addCommand(rootCmd, landscapeCmd);
  cli::addCommand(rootCmd, normalCmd);
  cli::addCommand(rootCmd, invertCmd);
  landscapeCmd.localFlags.push_back(&landscapeInvertFlag);
  cli::addCommand(rootCmd, leftCmd);
  cli::addCommand(rootCmd, listCmd);
  cli::addCommand(rootCmd, portraitCmd);
  portraitCmd.localFlags.push_back(&portraitInvertFlag);
  cli::addCommand(rootCmd, rightCmd);
  rootCmd.globalFlags.push_back(&displayFlag);
  rootCmd.localFlags.push_back(&daemonFlag);
  cli::addCommand(rootCmd, versionCmd);
  versionCmd.localFlags.push_back(&versionShortFlag);
}

int Execute(int argc, char** argv) {
  sys::PrepareProcess();
  buildTree();
  // Skips the program name; with argc 0 both ends of the range are argv, which gives an empty
  // list.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // This value is a placeholder: Run's result replaces it, and fatal does not return.
  int status = 1;
  try {
    status = cli::Run(rootCmd, args);
  } catch (const std::exception& error) {
    // none is expected; should one escape, it ends the run as every other failure does
    sys::fatal(error.what());
  }
  sys::CheckOutput();
  return status;
}

}  // namespace cmd
