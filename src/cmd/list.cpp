/*
 * Prints the connected devices by calling two loggers in a fixed order: X displays first, then X
 * inputs.
 */
#include "cmd/commands.hpp"
#include "sys/xDisplays.hpp"
#include "sys/xInputs.hpp"

namespace cmd {

static void runList(const cli::Invocation&) {
  sys::LogXDisplays();
  sys::LogXInputs();
}

constinit cli::Command listCmd{
    .use = "list",
    .shortDesc = "List of connected devices",
    .longDesc = "List of connected devices",
    .run = runList,
};

}  // namespace cmd
