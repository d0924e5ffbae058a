/*
 * Compares help, usage and suggestion texts character by character with what is expected. The
 * program's own tree is held against golden files, and its usage text against parts of its help. A
 * small tree made by hand then brings together the layout cases: column widths, default values,
 * hidden commands and absent sections. The last test feeds mistyped command names to the
 * suggestions.
 */
#include "cli/help.hpp"

#include <gtest/gtest.h>

#include "cmd/commands.hpp"
#include "golden.hpp"
#include "program_tree.hpp"

namespace {

using cli::Command;
using cli::Flag;
using cli::FlagKind;
using ProgramHelp = support::ProgramTree;

/// The help of a command as its run or `help` shows it: with its help flag.
std::string shownHelp(const Command& cmd) { return cli::helpText(cmd, true); }

TEST_F(ProgramHelp, GoldenTextsOfTheProgram) {
  EXPECT_EQ(shownHelp(root), golden("root.txt"));
  EXPECT_EQ(shownHelp(cmd::landscapeCmd), golden("landscape.txt"));
  EXPECT_EQ(shownHelp(cmd::leftCmd), golden("left.txt"));
  EXPECT_EQ(shownHelp(cmd::listCmd), golden("list.txt"));
  EXPECT_EQ(shownHelp(cmd::versionCmd), golden("version.txt"));
  EXPECT_EQ(shownHelp(child(root, "help")), golden("help.txt"));
}

TEST_F(ProgramHelp, UsageIsTheHelpWithoutItsDescription) {
  std::string help = shownHelp(root);
  // Taking everything from "Usage:" to the end also proves that nothing follows the usage in the
  // help.
  EXPECT_EQ(cli::usageText(root, true), help.substr(help.find("Usage:")));
}

TEST_F(ProgramHelp, WithoutItsHelpFlagTheUsageLacksOnlyThatLine) {
  std::string usage = cli::usageText(root, true);
  std::string helpLine = "  -h, --help                    help for tiltvane\n";
  // Has to stop the test on failure: erase would throw if it were given npos as its position.
  ASSERT_NE(usage.find(helpLine), std::string::npos);
  EXPECT_EQ(cli::usageText(root, false), usage.erase(usage.find(helpLine), helpLine.size()));
}

// Gives a command a handler, which makes it runnable; the command named empty goes without and is
// therefore not listed.
void noop(const cli::Invocation&) {}

TEST(Help, LayoutRulesOnASmallTree) {
  bool verbose = true;
  std::string out, level, config;
  Flag verboseFlag{.name = "verbose", .shorthand = 'v', .defValue = "true", .help = "Talk more", .on = &verbose};
  // The first word in backquotes replaces "string" as the name of the value and loses its quotes;
  // the later `there` is left as it is.
  Flag outFlag{.name = "out", .kind = FlagKind::Text, .help = "Write to `file` here, not `there`", .text = &out};
  Flag levelFlag{.name = "level", .kind = FlagKind::Text, .defValue = "a\"b", .help = "Level", .text = &level};
  Flag configFlag{.name = "config", .shorthand = 'c', .kind = FlagKind::Text, .defValue = "x.conf",
                  .help = "Config", .text = &config};
  bool quiet = false;
  Flag quietFlag{.name = "quiet", .shorthand = 'q', .help = "Say nothing\nat all", .on = &quiet};
  // The blank, tab and newlines that end the long description are trimmed, leaving one empty line
  // before "Usage:".
  Command root{.use = "tool", .longDesc = "Tool does things.\n \t\n", .run = noop,
               .localFlags = {&verboseFlag, &outFlag, &levelFlag, &quietFlag}, .globalFlags = {&configFlag}};
  Command alpha{.use = "alpha", .shortDesc = "First", .run = noop};
  Command beta{.use = "beta [flags] [words]", .shortDesc = "Second", .run = noop};
  // This name has 16 letters and sets the column although it is not listed: alpha, with 5, is
  // followed by 12 blanks.
  Command secret{.use = "a-very-long-name", .shortDesc = "Hidden", .run = noop, .hidden = true};
  Command empty{.use = "empty", .shortDesc = "Neither runs nor has anything that does"};
  // Added out of order on purpose of the check: the listing below has alpha before beta.
  for (Command* child : {&beta, &secret, &empty, &alpha}) cli::addCommand(root, *child);

  // the name column is as wide as the longest name, hidden ones included
  EXPECT_EQ(cli::helpText(root, false),
            "Tool does things.\n\n"
            "Usage:\n"
            "  tool [flags]\n"
            "  tool [command]\n\n"
            "Available Commands:\n"
            "  alpha            First\n"
            "  beta             Second\n\n"
            "Flags:\n"
            "  -c, --config string   Config (default \"x.conf\")\n"
            "      --level string    Level (default \"a\\\"b\")\n"
            "      --out file        Write to file here, not `there`\n"
            "  -q, --quiet           Say nothing\n"
            "                        at all\n"  // a second line keeps to the help column
            "  -v, --verbose         Talk more (default true)\n\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
  // beta has no long description, so the short one stands in. Its use text already contains
  // "[flags]", which is not added again.
  EXPECT_EQ(cli::helpText(beta, false),
            "Second\n\nUsage:\n  tool beta [flags] [words]\n\n"
            "Global Flags:\n  -c, --config string   Config (default \"x.conf\")\n");
  // With the global flag gone and no help flag asked for, alpha has no flags at all, so "[flags]"
  // and the flag sections disappear.
  root.globalFlags.clear();
  EXPECT_EQ(cli::usageText(alpha, false), "Usage:\n  tool alpha\n");
  EXPECT_EQ(cli::helpText(empty, false), "Neither runs nor has anything that does\n\n");
}

TEST_F(ProgramHelp, Suggestions) {
  struct Row {
    std::string typed;
    std::vector<std::string> suggested;
  };
  // A name is suggested when it begins with the typed word, as "port" does portrait, or is close
  // to it: "lft" is one edit from left and two from list. Case is ignored, so "VERS" finds
  // version. "complete" is three edits from completion and finds nothing.
  const Row rows[] = {
      {"lft", {"left", "list"}},
      {"l", {"landscape", "left", "list"}},
      {"port", {"portrait"}},
      {"compl", {"completion"}},
      {"complete", {}},
      {"hlep", {}},
      {"help", {}},
      {"__complete", {}},
      {"Left", {"left", "list"}},
      {"VERS", {"version"}},
      {"rigth", {"right"}},
      {"xyz", {}},
  };
  for (const Row& row : rows) {
    std::string block;
    // With nothing to suggest the whole block is empty, heading included.
    if (!row.suggested.empty()) block = "\n\nDid you mean this?\n";
    for (const std::string& name : row.suggested) block += "\t" + name + "\n";
    EXPECT_EQ(cli::suggestions(root, row.typed), block) << row.typed;
  }
}

}  // namespace
