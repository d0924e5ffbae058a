/*
 * Prints the program's version, in short form when the command's switch is set. The flag writes
 * that switch through a pointer, so it must be parsed before runVersion.
 */
#include "cmd/commands.hpp"
#include "sys/version.hpp"

namespace cmd {

namespace {

bool shortVersion = false;

void runVersion(const cli::Invocation&) { sys::LogVersion(shortVersion); }

}  // namespace

constinit cli::Flag versionShortFlag{
    .name = "short",
    .shorthand = 's',
    .kind = cli::FlagKind::Switch,
    .defValue = "false",
    .help = "Short version",
    .on = &shortVersion,
};

constinit cli::Command versionCmd{
    .use = "version",
    .shortDesc = "Print version",
    .longDesc = "Print version",
    .run = runVersion,
};

}  // namespace cmd
