/*
 * Maps the portrait command onto the left or right rotation of the output in DisplayName. Its flag
 * points to a file-local switch, which must be set before the run function reads it; buildTree
 * attaches the flag to the command.
 */
#include "cmd/commands.hpp"
#include "cmd/root.hpp"
#include "sys/rotate.hpp"

namespace cmd {

namespace {

bool invertPortrait = false;

// portrait is the left rotation; inverted portrait the right one
void runPortrait(const cli::Invocation&) {
  if (invertPortrait)
    sys::RotateRight(DisplayName);
  else
    sys::RotateLeft(DisplayName);
}

}  // namespace

constinit cli::Flag portraitInvertFlag{
    .name = "invert",
    .shorthand = 'i',
    .kind = cli::FlagKind::Switch,
    .defValue = "false",
    .help = "Invert portrait orientation.",
    .on = &invertPortrait,
};

constinit cli::Command portraitCmd{
    .use = "portrait",
    .shortDesc = "Portrait screen orientation.",
    .longDesc = "Portrait screen orientation.",
    .run = runPortrait,
};

}  // namespace cmd
