/*
 * Rotates the output named in DisplayName to the left; the shared string must be set by then.
 */
#include "cmd/commands.hpp"
#include "cmd/root.hpp"
#include "sys/rotate.hpp"

namespace cmd {

static void runLeft(const cli::Invocation&) { sys::RotateLeft(DisplayName); }

constinit cli::Command leftCmd{
    .use = "left",
    .shortDesc = "Rotate 90deg left.",
    .longDesc = "Rotate 90deg left.",
    .run = runLeft,
};

}  // namespace cmd
