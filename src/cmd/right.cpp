/*
 * Rotates the output named in DisplayName to the right; the shared string must be set by then.
 */
#include "cmd/commands.hpp"
#include "cmd/root.hpp"
#include "sys/rotate.hpp"

namespace cmd {

static void runRight(const cli::Invocation&) { sys::RotateRight(DisplayName); }

constinit cli::Command rightCmd{
    .use = "right",
    .shortDesc = "Rotate 90deg right.",
    .longDesc = "Rotate 90deg right.",
    .run = runRight,
};

}  // namespace cmd
