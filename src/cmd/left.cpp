#include "cmd/commands.hpp"
#include "cmd/root.hpp"
#include "sys/rotate.hpp"

namespace cmd {

static void runLeft(cli::Command&, const std::vector<std::string>&) { sys::RotateLeft(DisplayName); }

cli::Command leftCmd{
    .use = "left",
    .shortDesc = "Rotate 90deg left.",
    .longDesc = "Rotate 90deg left.",
    .run = runLeft,
};

}  // namespace cmd
