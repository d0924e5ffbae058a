#include "cli/request.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/automatic.hpp"
#include "cli/help.hpp"
#include "cli/run.hpp"
#include "cli/scripts.hpp"
#include "golden.hpp"
#include "program_tree.hpp"
#include "support.hpp"

namespace {

using cli::Command;
using Words = std::vector<std::string>;

constexpr const char* kTwoMonitors =
    "echo 'Monitors: 2'\n"
    "echo ' 0: +*eDP-1 1920/344x1080/194+0+0  eDP-1'\n"
    "echo ' 1: +HDMI-1 1920/527x1080/296+1920+0  HDMI-1'\n";

/// The request command asked as the scripts ask it: the parser run chooses it.
struct Completion : support::ProgramTree {
  cli::CompletionAnswer ask(const Words& words, bool withDescriptions = true) {
    Words args{withDescriptions ? "__complete" : "__completeNoDesc"};
    args.insert(args.end(), words.begin(), words.end());
    cli::ParsedLine line = cli::parseCommandLine(root, args);
    EXPECT_EQ(line.call.command, &cli::requestCommand());
    return cli::answerRequest(root, line.call.args, withDescriptions);
  }

  /// The candidate words of an answer, without descriptions and directive.
  Words candidates(const Words& words) {
    Words found;
    std::istringstream lines(ask(words).out);
    for (std::string line; std::getline(lines, line) && line.substr(0, 1) != ":";)
      found.push_back(line.substr(0, line.find('\t')));
    return found;
  }

  /// A stand-in `xrandr` first on PATH that lists two monitors.
  support::TempDir bin;
  support::ScopedEnv path{"PATH", bin.path.string() + ":/usr/bin:/bin"};
  void listTwoMonitors() { support::writeScript(bin / "xrandr", kTwoMonitors); }
};

TEST_F(Completion, GoldenHelpTexts) {
  Command& completion = child(root, "completion");
  EXPECT_EQ(cli::helpText(completion, true), golden("completion.txt"));
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    EXPECT_EQ(cli::helpText(child(completion, shell), true),
              golden(std::string("completion-") + shell + ".txt"))
        << shell;
  }
  ask({""});  // attaches the request command, as a run of it does
  EXPECT_EQ(cli::helpText(cli::requestCommand(), true), golden("__complete.txt"));
}

TEST_F(Completion, CommandsFlagsAndPathsForTheWordAtHand) {
  const Words everyCommand{"completion", "help", "invert", "landscape", "left", "list",
                           "normal", "portrait", "right", "version"};
  const Words shells{"bash", "fish", "powershell", "zsh"};
  struct Case {
    Words words;
    Words expected;
  } cases[] = {
      {{""}, everyCommand},
      {{"l"}, {"landscape", "left", "list"}},
      {{"L"}, {}},
      {{"landscape", "-"}, {"--display", "-d", "--help", "-h", "--invert", "-i"}},
      {{"-"}, {"--daemon", "--display", "-d", "--help", "-h"}},  // --daemon has no letter
      {{"landscape", "-i", "-"}, {"--display", "-d", "--help", "-h"}},  // given once is enough
      {{"landscape", "-i", "-d", "X", "-"}, {"--help", "-h"}},
      {{"landscape", "--in"}, {"--invert"}},
      {{"landscape", "-i"}, {"-i"}},
      {{"--d"}, {"--daemon", "--display"}},
      {{"left", "--d"}, {"--display"}},  // --daemon is the root's alone
      {{"--daemon", ""}, everyCommand},  // a switch takes no value word
      {{"-d", "left", ""}, everyCommand},  // "left" was the value of -d
      {{"-di", ""}, everyCommand},         // "i" was the value of -d
      {{"--bogus", "left", ""}, {}},       // a flag of no known name takes no value here
      {{"---x", ""}, everyCommand},        // nor is a word of bad syntax a positional
      {{"completion", ""}, shells},
      {{"completion", "bash", ""}, {}},
      {{"completion", "bash", "--"}, {"--display", "--help", "--no-descriptions"}},
      {{"help", ""}, {"completion", "invert", "landscape", "left", "list", "normal", "portrait", "right",
                      "version"}},
      {{"help", "completion", "z"}, {"zsh"}},
      {{"help", "nothing", ""}, {}},
      {{"foo", ""}, {}},
      {{"left", "extra", ""}, {}},
      {{"completion", "foo", ""}, {}},  // below a positional, no subcommand
      {{"--", ""}, {}},
      {{"__complete", ""}, {}},
      {{"__"}, {}},  // the request command stays hidden
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += "[" + word + "]";
    EXPECT_EQ(candidates(c.words), c.expected) << line;
  }
}

TEST_F(Completion, DisplayValuesAreTheActiveMonitors) {
  listTwoMonitors();
  struct Case {
    Words words;
    Words expected;
  } cases[] = {
      {{"-d", ""}, {"eDP-1", "HDMI-1"}},
      {{"--display", "H"}, {"HDMI-1"}},
      {{"left", "-d", "e"}, {"eDP-1"}},
      {{"--display=e"}, {"--display=eDP-1"}},
      {{"-d=H"}, {"-d=HDMI-1"}},
      {{"-d="}, {"-d=eDP-1", "-d=HDMI-1"}},  // the value after "=" is still to be typed
      {{"-dH"}, {"-dHDMI-1"}},
      {{"landscape", "-id", ""}, {"eDP-1", "HDMI-1"}},
      {{"-d", "x"}, {}},
      {{"-d"}, {"-d"}},  // the flag itself, not yet its value
  };
  for (const Case& c : cases) EXPECT_EQ(candidates(c.words), c.expected) << c.words.back();
}

TEST_F(Completion, OutputProtocol) {
  cli::CompletionAnswer answer = ask({"completion", "f"});
  EXPECT_EQ(answer.out, "fish\tGenerate the autocompletion script for fish\n:4\n");
  EXPECT_EQ(answer.err, "Completion ended with directive: NoFileComp\n");

  answer = ask({"landscape", "--"}, false);
  EXPECT_EQ(answer.out, "--display\n--help\n--invert\n:4\n");
  EXPECT_EQ(answer.err, "Completion ended with directive: NoFileComp\n");
}

TEST_F(Completion, ScriptsAskTheRequestCommandOfTheirKindAndEndInANewline) {
  for (cli::Shell shell : {cli::Shell::Bash, cli::Shell::Zsh, cli::Shell::Fish, cli::Shell::PowerShell}) {
    std::string withDescriptions = cli::completionScript(shell, cli::name(root), true);
    std::string without = cli::completionScript(shell, cli::name(root), false);
    EXPECT_NE(withDescriptions.find("__complete"), std::string::npos);
    EXPECT_EQ(withDescriptions.find("__completeNoDesc"), std::string::npos);
    EXPECT_NE(without.find("__completeNoDesc"), std::string::npos);
    for (const char* placeholder : {"@PROG@", "@FUNC@", "@REQUEST@"})
      EXPECT_EQ(withDescriptions.find(placeholder), std::string::npos) << placeholder;
    // else `completion zsh >> ~/.zshrc` glues the next line of the file onto the last one
    for (const std::string& script : {withDescriptions, without})
      EXPECT_TRUE(script.ends_with('\n')) << static_cast<int>(shell);
  }
}

}  // namespace
