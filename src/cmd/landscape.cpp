#include "cmd/commands.hpp"
#include "sys/rotate.hpp"

namespace cmd {

namespace {

bool invertLandscape = false;

void runLandscape(cli::Command& cmd, const std::vector<std::string>&) {
  if (invertLandscape)
    sys::RotateInvert(displayFlagOf(cmd));
  else
    sys::RotateNormal(displayFlagOf(cmd));
}

void runNormal(cli::Command& cmd, const std::vector<std::string>&) {
  sys::RotateNormal(displayFlagOf(cmd));
}

void runInvert(cli::Command& cmd, const std::vector<std::string>&) {
  sys::RotateInvert(displayFlagOf(cmd));
}

}  // namespace

cli::Flag landscapeInvertFlag{
    .name = "invert",
    .shorthand = 'i',
    .kind = cli::FlagKind::Switch,
    .defValue = "false",
    .help = "Invert landscape orientation.",
    .on = &invertLandscape,
};

cli::Command landscapeCmd{
    .use = "landscape",
    .shortDesc = "Landscape screen orientation.",
    .longDesc = "Landscape screen orientation.",
    .run = runLandscape,
};

cli::Command normalCmd{
    .use = "normal",
    .shortDesc = "Landscape screen orientation.",
    .longDesc = "Landscape screen orientation.",
    .run = runNormal,
};

cli::Command invertCmd{
    .use = "invert",
    .shortDesc = "Rotate 180deg (upside down).",
    .longDesc = "Rotate 180deg (upside down).",
    .run = runInvert,
};

}  // namespace cmd
