/*
 * Holds the records of three commands that turn the screen to its normal or its inverted position.
 * Each run function reads the display name through the `display` flag of the command it was called
 * for. The landscape command chooses between the two rotations by a switch that its flag points
 * to, so flags must be parsed before it runs.
 */
#include "cmd/commands.hpp"
#include "sys/rotate.hpp"

namespace cmd {

namespace {

bool invertLandscape = false;

// With the switch off this does the same as runNormal, with it on the same as runInvert.
void runLandscape(const cli::Invocation& call) {
  if (invertLandscape)
    sys::RotateInvert(displayFlagOf(*call.command));
  else
    sys::RotateNormal(displayFlagOf(*call.command));
}

void runNormal(const cli::Invocation& call) {
  sys::RotateNormal(displayFlagOf(*call.command));
}

void runInvert(const cli::Invocation& call) {
  sys::RotateInvert(displayFlagOf(*call.command));
}

}  // namespace

constinit cli::Flag landscapeInvertFlag{
    .name = "invert",
    .shorthand = 'i',
    .kind = cli::FlagKind::Switch,
    .defValue = "false",
    .help = "Invert landscape orientation.",
    .on = &invertLandscape,
};

constinit cli::Command landscapeCmd{
    .use = "landscape",
    .shortDesc = "Landscape screen orientation.",
    .longDesc = "Landscape screen orientation.",
    .run = runLandscape,
};

constinit cli::Command normalCmd{
    .use = "normal",
    .shortDesc = "Landscape screen orientation.",
    .longDesc = "Landscape screen orientation.",
    .run = runNormal,
};

constinit cli::Command invertCmd{
    .use = "invert",
    .shortDesc = "Rotate 180deg (upside down).",
    .longDesc = "Rotate 180deg (upside down).",
    .run = runInvert,
};

}  // namespace cmd
