/*
 * Asks the program's real command tree for completions and compares the answers with fixed lists.
 * The fixture attaches the automatic commands to the global root and strips an answer down to its
 * candidate words, which most cases compare, order included. Monitor names come from a fake xrandr
 * script put first on PATH, so they do not depend on the machine. The raw answer format, the help
 * texts and the generated shell scripts are checked separately.
 */
#include "cli/complete.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "cli/help.hpp"
#include "golden.hpp"
#include "cmd/root.hpp"

namespace {

namespace fs = std::filesystem;
using cli::Command;
using Words = std::vector<std::string>;

// Looks at direct children only and gives null when none has the name; a deeper command takes one
// call per level, as for bash below completion.
Command* child(Command& cmd, std::string_view name) {
  for (Command* below : cmd.children)
    if (cli::name(*below) == name) return below;
  return nullptr;
}

/// A stand-in `xrandr` first on PATH, for as long as the test runs.
struct StandInXrandr {
  // Carries the process id, so that test processes running at the same time do not share a script.
  fs::path dir;
  std::string savedPath;
  explicit StandInXrandr(const std::string& body) {
    dir = fs::temp_directory_path() / ("tiltvane-complete-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the script is written out
    // and no longer open for writing before anything runs it.
    std::ofstream(dir / "xrandr") << "#!/bin/sh\n" << body;
    fs::permissions(dir / "xrandr", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // getenv gives null for an unset PATH, and a string must not be made from null; such a PATH is
    // saved as empty.
    savedPath = path ? path : "";
    ::setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~StandInXrandr() {
    ::setenv("PATH", savedPath.c_str(), 1);
    fs::remove_all(dir);
  }
};

constexpr const char* kTwoMonitors =
    "echo 'Monitors: 2'\n"
    "echo ' 0: +*eDP-1 1920/344x1080/194+0+0  eDP-1'\n"
    "echo ' 1: +HDMI-1 1920/527x1080/296+1920+0  HDMI-1'\n";

/// The program's tree as a request run sees it: the automatic commands and the hidden
/// request command attached.
class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    cmd::buildTree();
    // The root is global and outlives a test, so a command still attached from an earlier one is
    // skipped, not added a second time.
    for (Command* automatic : {&cli::helpCommand(root), &cli::completionCommand(root), &cli::requestCommand(root)})
      if (automatic->parent != &root) cli::addCommand(root, *automatic);
  }
  void TearDown() override { cli::removeCommand(root, cli::requestCommand(root)); }

  /// The candidate words of an answer, without descriptions and directive.
  Words candidates(const Words& words) {
    Words found;
    std::istringstream lines(cli::answerRequest(root, words, true).out);
    // The directive line, such as ":4", begins with a colon and ends the list; substr, unlike
    // front, also copes with an empty line.
    for (std::string line; std::getline(lines, line) && line.substr(0, 1) != ":";)
      found.push_back(line.substr(0, line.find('\t')));
    // Without a tab, find gives npos and substr keeps the whole line; with one,
    // "fish\tGenerate..." becomes "fish".
    return found;
  }

  Command& root = cmd::rootCmd;
};

TEST_F(Completion, GoldenHelpTexts) {
  Command& completion = *child(root, "completion");
  Command& request = cli::requestCommand(root);
  for (Command* cmd : {&completion, child(completion, "bash"), &request}) cli::addHelpFlag(*cmd);
  EXPECT_EQ(cli::helpText(completion), golden("completion.txt"));
  EXPECT_EQ(cli::helpText(*child(completion, "bash")), golden("completion-bash.txt"));
  EXPECT_EQ(cli::helpText(request), golden("__complete.txt"));
}

TEST_F(Completion, CommandsFlagsAndPathsForTheWordAtHand) {
  const Words everyCommand{"completion", "help", "invert", "landscape", "left", "list",
                           "normal", "portrait", "right", "version"};
  const Words shells{"bash", "fish", "powershell", "zsh"};
  // The last word is the one being completed; those before it choose the command and may use up
  // flag values. An empty last word asks for everything that fits there, while "L" finds nothing
  // because case counts.
  struct Case {
    Words words;
    Words expected;
  } cases[] = {
      {{""}, everyCommand},
      {{"l"}, {"landscape", "left", "list"}},
      {{"L"}, {}},
      {{"landscape", "-"}, {"--display", "-d", "--help", "-h", "--invert", "-i"}},
      {{"landscape", "-i", "-"}, {"--display", "-d", "--help", "-h"}},  // given once is enough
      {{"landscape", "--in"}, {"--invert"}},
      {{"landscape", "-i"}, {"-i"}},
      {{"--d"}, {"--daemon", "--display"}},
      {{"left", "--d"}, {"--display"}},  // --daemon is the root's alone
      {{"--daemon", ""}, everyCommand},  // a switch takes no value word
      {{"-d", "left", ""}, everyCommand},  // "left" was the value of -d
      {{"-di", ""}, everyCommand},         // "i" was the value of -d
      {{"completion", ""}, shells},
      {{"completion", "bash", ""}, {}},
      {{"completion", "bash", "--"}, {"--display", "--help", "--no-descriptions"}},
      {{"help", ""}, {"completion", "invert", "landscape", "left", "list", "normal", "portrait", "right",
                      "version"}},
      {{"help", "completion", "z"}, {"zsh"}},
      {{"help", "nothing", ""}, {}},
      {{"foo", ""}, {}},
      {{"left", "extra", ""}, {}},
      {{"--", ""}, {}},
      {{"__complete", ""}, {}},
      {{"__"}, {}},  // the request command stays hidden
  };
  for (const Case& c : cases) {
    // Brackets make empty words visible in a failure: {"left", ""} is shown as [left][].
    std::string line;
    for (const std::string& word : c.words) line += "[" + word + "]";
    EXPECT_EQ(candidates(c.words), c.expected) << line;
  }
}

TEST_F(Completion, DisplayValuesAreTheActiveMonitors) {
  // Must exist before the first request and stay until the last, since its destructor puts the old
  // PATH back.
  StandInXrandr xrandr(kTwoMonitors);
  // When flag and value share a word, the candidate repeats the flag part: "-dH" gives "-dHDMI-1",
  // not "HDMI-1". In "-id" the switch i takes no value, so d is left waiting for the next word.
  struct Case {
    Words words;
    Words expected;
  } cases[] = {
      {{"-d", ""}, {"eDP-1", "HDMI-1"}},
      {{"--display", "H"}, {"HDMI-1"}},
      {{"left", "-d", "e"}, {"eDP-1"}},
      {{"--display=e"}, {"--display=eDP-1"}},
      {{"-d=H"}, {"-d=HDMI-1"}},
      {{"-dH"}, {"-dHDMI-1"}},
      {{"landscape", "-id", ""}, {"eDP-1", "HDMI-1"}},
      {{"-d", "x"}, {}},
      {{"-d"}, {"-d"}},  // the flag itself, not yet its value
  };
  for (const Case& c : cases) EXPECT_EQ(candidates(c.words), c.expected) << c.words.back();
}

TEST_F(Completion, OutputProtocol) {
  cli::CompletionAnswer answer = cli::answerRequest(root, {"completion", "f"}, true);
  EXPECT_EQ(answer.out, "fish\tGenerate the autocompletion script for fish\n:4\n");
  EXPECT_EQ(answer.err, "Completion ended with directive: NoFileComp\n");

  // Without descriptions a line is the bare candidate with no tab, but the directive line and the
  // text for err stay the same.
  answer = cli::answerRequest(root, {"landscape", "--"}, false);
  EXPECT_EQ(answer.out, "--display\n--help\n--invert\n:4\n");
  EXPECT_EQ(answer.err, "Completion ended with directive: NoFileComp\n");
}

TEST_F(Completion, ScriptsAskTheRequestCommandOfTheirKind) {
  for (cli::Shell shell : {cli::Shell::Bash, cli::Shell::Zsh, cli::Shell::Fish, cli::Shell::PowerShell}) {
    std::string withDescriptions = cli::completionScript(shell, root, true);
    std::string without = cli::completionScript(shell, root, false);
    EXPECT_NE(withDescriptions.find("__complete"), std::string::npos);
    // "__complete" is also the beginning of "__completeNoDesc", so the check above would pass for
    // either name; this one rules out the longer.
    EXPECT_EQ(withDescriptions.find("__completeNoDesc"), std::string::npos);
    EXPECT_NE(without.find("__completeNoDesc"), std::string::npos);
    for (const char* placeholder : {"@PROG@", "@FUNC@", "@REQUEST@"})
      EXPECT_EQ(withDescriptions.find(placeholder), std::string::npos) << placeholder;
  }
}

}  // namespace
