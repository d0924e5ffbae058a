#include "cmd/commands.hpp"
#include "cmd/root.hpp"
#include "sys/rotate.hpp"

namespace cmd {

static void runRight(cli::Command&, const std::vector<std::string>&) { sys::RotateRight(DisplayName); }

cli::Command rightCmd{
    .use = "right",
    .shortDesc = "Rotate 90deg right.",
    .longDesc = "Rotate 90deg right.",
    .run = runRight,
};

}  // namespace cmd
