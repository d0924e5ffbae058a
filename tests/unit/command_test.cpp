/*
 * Checks how commands linked into a tree give their names, paths, availability and flags, and how
 * words become flag values. The tests build small trees from local Command and Flag objects; the
 * tree and the flag lists hold plain pointers to them, and setFlag writes through a flag's pointer
 * into a variable of the test. The checks can therefore compare addresses, or read the variable
 * afterwards.
 */
#include "cli/command.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using cli::Command;
using cli::Flag;
using cli::FlagKind;

TEST(Command, PathsNamesAndAvailability) {
  Command root{.use = "tool"}, child{.use = "child [words]", .run = [](const cli::Invocation&) {}};
  // hidden takes over child's handler, so that only its hidden mark can make it unavailable.
  Command group{.use = "group"}, hidden{.use = "secret", .run = child.run, .hidden = true};
  cli::addCommand(root, child);
  cli::addCommand(root, group);
  cli::addCommand(group, hidden);
  EXPECT_EQ(cli::name(child), "child");
  EXPECT_EQ(cli::commandPath(hidden), "tool group secret");
  EXPECT_TRUE(cli::isAvailable(child));
  EXPECT_FALSE(cli::isAvailable(hidden));
  EXPECT_FALSE(cli::isAvailable(group));  // no handler and nothing available below it
  cli::removeCommand(root, group);
  EXPECT_EQ(root.children, std::vector<Command*>{&child});
}

TEST(Command, GlobalFlagsAreSharedAndHelpStaysLocal) {
  std::string display = "eDP";
  Flag displayFlag{.name = "display", .shorthand = 'd', .kind = FlagKind::Text, .text = &display};
  Command root{.use = "tool"}, child{.use = "child"};
  root.globalFlags.push_back(&displayFlag);
  cli::addCommand(root, child);
  EXPECT_EQ(cli::knownFlags(root), std::vector<Flag*>{&displayFlag});
  EXPECT_EQ(cli::knownFlags(child), std::vector<Flag*>{&displayFlag});
  EXPECT_EQ(cli::findFlag(child, "display"), &displayFlag);
  EXPECT_EQ(cli::findFlag(child, "help"), nullptr);  // a help flag is no record
  EXPECT_TRUE(cli::setFlag(*cli::findFlag(child, "display"), "LVDS"));
  EXPECT_EQ(display, "LVDS");

  bool asked = false;
  std::string helpText, otherText;
  std::optional<Flag> help = cli::helpFlagFor(child, &asked, helpText);
  ASSERT_TRUE(help);
  EXPECT_EQ(help->help, "help for child");
  EXPECT_EQ(help->shorthand, 'h');
  EXPECT_TRUE(cli::setFlag(*help, "true") && asked);
  EXPECT_EQ(cli::helpFlagFor(Command{}, nullptr, otherText)->help, "help for this command");
  EXPECT_EQ(help->help, "help for child");  // a second flag has its own text
  Flag ownHelp{.name = "help"};
  // A command with a local flag named help keeps that one: no automatic flag is made and the
  // optional is empty.
  EXPECT_FALSE(cli::helpFlagFor(Command{.use = "x", .localFlags = {&ownHelp}}, nullptr, otherText));
}

TEST(Command, SwitchValueWords) {
  bool on = false;
  Flag flag{.name = "invert", .on = &on};
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    // Set back for each word, so that the result of the word before cannot pass for this one's.
    on = false;
    EXPECT_TRUE(cli::setFlag(flag, word) && on) << word;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    on = true;
    EXPECT_TRUE(cli::setFlag(flag, word) && !on) << word;
  }
  // Case matters beyond the spellings above: "tRUE" is refused although "TRUE", "true" and "True"
  // are taken.
  for (const char* word : {"", "yes", "tRUE", "maybe", "2"}) EXPECT_FALSE(cli::setFlag(flag, word)) << word;
}

}  // namespace
