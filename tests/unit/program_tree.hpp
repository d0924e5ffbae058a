// The program's own command tree for the tests of the command-line parser.
#pragma once

#include <gtest/gtest.h>

#include "cli/automatic.hpp"
#include "cli/command.hpp"
#include "cmd/root.hpp"

namespace support {

/// Each test starts from the tree as a fresh process has it: built, the automatic
/// commands attached, the request command not, and every flag variable at its default.
struct ProgramTree : ::testing::Test {
  cli::Command& root = cmd::rootCmd;

  void SetUp() override {
    cmd::buildTree();
    cli::attachAutomaticCommands(root);
    cli::removeCommand(root, cli::requestCommand());
    restoreDefaults(root);
  }

  static void restoreDefaults(const cli::Command& cmd) {
    for (cli::Flag* flag : cli::ownFlags(cmd)) cli::setFlag(*flag, flag->defValue);
    for (const cli::Command* child : cmd.children) restoreDefaults(*child);
  }

  static cli::Command& child(const cli::Command& cmd, std::string_view name) {
    for (cli::Command* below : cmd.children)
      if (cli::name(*below) == name) return *below;
    ADD_FAILURE() << "no command " << name << " below " << cli::commandPath(cmd);
    return const_cast<cli::Command&>(cmd);
  }
};

}  // namespace support
