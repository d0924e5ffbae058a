/*
 * Checks how a list of command-line words becomes an outcome, a chosen command, flag values,
 * positionals and a message, and what a full run of those words writes to standard output and
 * standard error. A table of rows drives one parameterized test that parses each row against the
 * fixture's command tree and compares the result field by field. Smaller tests cover resolution on
 * its own, the attachment of the request command, and the hand-over to a handler. Parsing stores
 * flag values in program-wide objects such as cmd::DisplayName, so the checks read them after the
 * parse, and expectations list only what differs from the defaults.
 */
#include "cli/parse.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/automatic.hpp"
#include "cli/run.hpp"
#include "cmd/commands.hpp"
#include "cmd/root.hpp"
#include "golden.hpp"
#include "program_tree.hpp"

namespace {

using cli::Command;
using cli::Flag;
using cli::Outcome;
using support::ProgramTree;

// The flag's kind decides which of its two pointers may be dereferenced. A switch is spelled out
// as "true" or "false" so that it compares with defValue as text, however it was typed: "-i=T" and
// "--invert=true" both read back as "true".
std::string valueOf(const Flag& flag) {
  if (flag.kind == cli::FlagKind::Text) return *flag.text;
  return *flag.on ? "true" : "false";
}

/// "--name=value" for every flag of the chosen command that no longer has its default,
/// its help flag included, by name.
std::string changedFlags(const cli::ParsedLine& line) {
  // The map sorts by flag name, so the expected text depends neither on the order of knownFlags
  // nor on the order of the words: "-ih" gives "--help=true --invert=true".
  std::map<std::string, std::string> changed;
  // The test is on the value, not on whether the flag was given: "-i --invert=0" ends at the
  // default again and lists nothing. Global flags count for a subcommand too, as "left -d LVDS"
  // shows.
  for (const Flag* flag : cli::knownFlags(*line.call.command))
    if (valueOf(*flag) != flag->defValue) changed[std::string(flag->name)] = valueOf(*flag);
  // A request for help is taken from the parse result, so "--help=false" adds nothing here.
  if (line.helpRequested) changed["help"] = "true";
  std::string text;
  // Values are joined without quoting, so a value that is itself "=" shows as "--display==", which
  // is what the row for "-d=" expects.
  for (const auto& [name, value] : changed) text += (text.empty() ? "--" : " --") + name + "=" + value;
  return text;
}

// Turns an outcome into words so that a failed comparison can be read. A new enumerator needs its
// own case here, because two values that both end at "?" would compare equal.
const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::RunHandler: return "run";
    case Outcome::ShowHelp: return "help";
    case Outcome::UnknownCommand: return "unknown command";
    case Outcome::UsageError: return "usage error";
  }
  return "?";
}

// One command line and everything its parse must yield. Fields are filled by position, and a row
// may stop after the path; the fields left out are still compared, as empty, and not ignored.
struct Row {
  std::vector<std::string> args;
  Outcome outcome;
  std::string path;  ///< the chosen command, or where resolution stopped
  // In the form changedFlags produces: sorted by name and separated by single spaces.
  std::string flags = {};
  std::vector<std::string> positionals = {};
  // Compared in full, without the "Error: " prefix that a run puts in front of it.
  std::string message = {};
};

// A std::string, so that a literal can be joined to it with +. It has to stand before kRows, since
// both are initialized at run time in the order of their definition.
const std::string kInvalidMaybe = "flag: parseSwitch: parsing \"maybe\": invalid syntax";

// Flags set before an error keep their effect: "--help --bogus" fails with help listed, "--bogus
// --help" without it. Shorthand letters are likewise taken left to right, so "-hd" records help
// and then fails for want of a value. After a shorthand, "=" separates a value only if something
// follows it: "-i=T" sets the switch, while "-i=" sets it and then rejects "=" as an unknown
// letter, and "-d=" takes "=" as the display's text. When a flag is repeated the last value
// stands, so A, B and C leave C.
const Row kRows[] = {
    // display name forms, and a global flag on either side of the subcommand
    {{}, Outcome::RunHandler, "tiltvane"},
    {{"-d", "LVDS"}, Outcome::RunHandler, "tiltvane", "--display=LVDS"},
    {{"--display", "LVDS"}, Outcome::RunHandler, "tiltvane", "--display=LVDS"},
    {{"--display=LVDS"}, Outcome::RunHandler, "tiltvane", "--display=LVDS"},
    {{"-dLVDS"}, Outcome::RunHandler, "tiltvane", "--display=LVDS"},
    {{"-d=LVDS"}, Outcome::RunHandler, "tiltvane", "--display=LVDS"},
    {{"-d="}, Outcome::RunHandler, "tiltvane", "--display=="},
    {{"--display="}, Outcome::RunHandler, "tiltvane", "--display="},
    {{"-d", "LVDS", "left"}, Outcome::RunHandler, "tiltvane left", "--display=LVDS"},
    {{"left", "-d", "LVDS"}, Outcome::RunHandler, "tiltvane left", "--display=LVDS"},
    {{"-d", "LVDS", "right"}, Outcome::RunHandler, "tiltvane right", "--display=LVDS"},
    {{"invert", "-d", "LVDS"}, Outcome::RunHandler, "tiltvane invert", "--display=LVDS"},
    {{"list", "-d", "LVDS"}, Outcome::RunHandler, "tiltvane list", "--display=LVDS"},
    // a text flag takes the next word whatever it is
    {{"-d", "left"}, Outcome::RunHandler, "tiltvane", "--display=left"},
    {{"--display", "--daemon"}, Outcome::RunHandler, "tiltvane", "--display=--daemon"},
    {{"-d", "-x"}, Outcome::RunHandler, "tiltvane", "--display=-x"},
    // the first word equal to the candidate goes, even when it was a flag's value
    {{"-d", "left", "left"}, Outcome::RunHandler, "tiltvane left", "--display=left"},
    {{"-d", "A", "--display=B", "left", "-dC"}, Outcome::RunHandler, "tiltvane left", "--display=C"},
    // candidates: "--", empty words, dash words, case
    {{"--", "left"}, Outcome::RunHandler, "tiltvane", "", {"left"}},
    {{"-d", "x", "--", "foo"}, Outcome::RunHandler, "tiltvane", "--display=x", {"foo"}},
    {{"", "left"}, Outcome::RunHandler, "tiltvane left", "", {""}},
    {{"-", "left"}, Outcome::RunHandler, "tiltvane left", "", {"-"}},
    {{"left", "left"}, Outcome::RunHandler, "tiltvane left", "", {"left"}},
    {{"left", "extra", "words"}, Outcome::RunHandler, "tiltvane left", "", {"extra", "words"}},
    {{"Left"}, Outcome::UnknownCommand, "tiltvane", "", {},
     "unknown command \"Left\" for \"tiltvane\"\n\nDid you mean this?\n\tleft\n\tlist\n"},
    {{"foo"}, Outcome::UnknownCommand, "tiltvane", "", {}, "unknown command \"foo\" for \"tiltvane\""},
    {{"foo", "--", "left"}, Outcome::UnknownCommand, "tiltvane", "", {}, "unknown command \"foo\" for \"tiltvane\""},
    {{"--daemon", "foo"}, Outcome::UnknownCommand, "tiltvane", "", {}, "unknown command \"foo\" for \"tiltvane\""},
    {{"--display", "x", "foo"}, Outcome::UnknownCommand, "tiltvane", "", {},
     "unknown command \"foo\" for \"tiltvane\""},
    {{"say\n\"hi\""}, Outcome::UnknownCommand, "tiltvane", "", {},
     "unknown command \"say\\n\\\"hi\\\"\" for \"tiltvane\""},
    // the help flag does not exist while resolving
    {{"--help", "left"}, Outcome::ShowHelp, "tiltvane", "--help=true", {"left"}},
    {{"-h", "left"}, Outcome::ShowHelp, "tiltvane", "--help=true", {"left"}},
    {{"left", "--help"}, Outcome::ShowHelp, "tiltvane left", "--help=true"},
    {{"--help", "--bogus"}, Outcome::UsageError, "tiltvane", "--help=true", {}, "unknown flag: --bogus"},
    {{"--bogus", "--help"}, Outcome::UsageError, "tiltvane", "", {}, "unknown flag: --bogus"},
    {{"--help=false"}, Outcome::RunHandler, "tiltvane"},
    // unknown flags and shorthands
    {{"--bogus", "left"}, Outcome::UsageError, "tiltvane", "", {}, "unknown flag: --bogus"},
    {{"--bogus=1"}, Outcome::UsageError, "tiltvane", "", {}, "unknown flag: --bogus"},
    {{"--daemon", "left"}, Outcome::UsageError, "tiltvane left", "", {}, "unknown flag: --daemon"},
    {{"-i", "portrait"}, Outcome::UsageError, "tiltvane", "", {}, "unknown shorthand flag: 'i' in -i"},
    {{"normal", "--invert"}, Outcome::UsageError, "tiltvane normal", "", {}, "unknown flag: --invert"},
    {{"left", "-i"}, Outcome::UsageError, "tiltvane left", "", {}, "unknown shorthand flag: 'i' in -i"},
    {{"list", "--short"}, Outcome::UsageError, "tiltvane list", "", {}, "unknown flag: --short"},
    {{"-x"}, Outcome::UsageError, "tiltvane", "", {}, "unknown shorthand flag: 'x' in -x"},
    // a word holding "=" takes no next word while resolving, even where no flag has its letter
    {{"-=", "left"}, Outcome::UsageError, "tiltvane left", "", {}, "unknown shorthand flag: '=' in -="},
    {{"-é", "left"}, Outcome::UsageError, "tiltvane", "", {}, "unknown shorthand flag: 'é' in -é"},
    {{"-\xff"}, Outcome::UsageError, "tiltvane", "", {}, "unknown shorthand flag: '\\xff' in -\xff"},
    {{std::string("-\0", 2)}, Outcome::UsageError, "tiltvane", "", {},
     "unknown shorthand flag: '\\x00' in -" + std::string(1, '\0')},
    // missing values
    {{"--display"}, Outcome::UsageError, "tiltvane", "", {}, "flag needs an argument: --display"},
    {{"left", "-d"}, Outcome::UsageError, "tiltvane left", "", {}, "flag needs an argument: 'd' in -d"},
    {{"-hd"}, Outcome::UsageError, "tiltvane", "--help=true", {}, "flag needs an argument: 'd' in -d"},
    // bad syntax
    {{"---x"}, Outcome::UsageError, "tiltvane", "", {}, "bad flag syntax: ---x"},
    {{"---x", "left"}, Outcome::UsageError, "tiltvane", "", {}, "bad flag syntax: ---x"},
    {{"--=x"}, Outcome::UsageError, "tiltvane", "", {}, "bad flag syntax: --=x"},
    {{"--="}, Outcome::UsageError, "tiltvane", "", {}, "bad flag syntax: --="},
    // switches and their values
    {{"--daemon"}, Outcome::RunHandler, "tiltvane", "--daemon=true"},
    {{"--daemon=maybe"}, Outcome::UsageError, "tiltvane", "", {}, "invalid argument \"maybe\" for \"--daemon\" " + kInvalidMaybe},
    {{"portrait", "-i"}, Outcome::RunHandler, "tiltvane portrait", "--invert=true"},
    {{"portrait", "--invert=true"}, Outcome::RunHandler, "tiltvane portrait", "--invert=true"},
    {{"landscape", "--invert", "false"}, Outcome::RunHandler, "tiltvane landscape", "--invert=true", {"false"}},
    {{"landscape", "--invert=false"}, Outcome::RunHandler, "tiltvane landscape"},
    {{"landscape", "-i=false"}, Outcome::RunHandler, "tiltvane landscape"},
    {{"landscape", "-i=T"}, Outcome::RunHandler, "tiltvane landscape", "--invert=true"},
    {{"landscape", "-i", "--invert=0"}, Outcome::RunHandler, "tiltvane landscape"},
    {{"landscape", "--invert=maybe"}, Outcome::UsageError, "tiltvane landscape", "", {},
     "invalid argument \"maybe\" for \"-i, --invert\" " + kInvalidMaybe},
    {{"landscape", "-i=maybe"}, Outcome::UsageError, "tiltvane landscape", "", {},
     "invalid argument \"maybe\" for \"-i, --invert\" " + kInvalidMaybe},
    {{"landscape", "--invert="}, Outcome::UsageError, "tiltvane landscape", "", {},
     "invalid argument \"\" for \"-i, --invert\" flag: parseSwitch: parsing \"\": invalid syntax"},
    {{"landscape", "-i="}, Outcome::UsageError, "tiltvane landscape", "--invert=true", {},
     "unknown shorthand flag: '=' in -="},
    {{"version", "-s"}, Outcome::RunHandler, "tiltvane version", "--short=true"},
    // shorthand groups
    {{"landscape", "-ih"}, Outcome::ShowHelp, "tiltvane landscape", "--help=true --invert=true"},
    {{"landscape", "-id", "LVDS"}, Outcome::RunHandler, "tiltvane landscape", "--display=LVDS --invert=true"},
    {{"landscape", "-idLVDS"}, Outcome::RunHandler, "tiltvane landscape", "--display=LVDS --invert=true"},
    {{"landscape", "-ixyz"}, Outcome::UsageError, "tiltvane landscape", "--invert=true", {},
     "unknown shorthand flag: 'x' in -xyz"},
    {{"landscape", "-itest.foo"}, Outcome::RunHandler, "tiltvane landscape", "--invert=true"},
    {{"-test.v", "left"}, Outcome::RunHandler, "tiltvane left"},
    {{"-test"}, Outcome::UsageError, "tiltvane", "", {}, "unknown shorthand flag: 't' in -test"},
    // the automatic commands
    {{"help"}, Outcome::RunHandler, "tiltvane help"},
    {{"help", "foo"}, Outcome::RunHandler, "tiltvane help", "", {"foo"}},
    {{"help", "-d", "x", "landscape"}, Outcome::RunHandler, "tiltvane help", "--display=x", {"landscape"}},
    {{"help", "--help"}, Outcome::ShowHelp, "tiltvane help", "--help=true"},
    {{"completion"}, Outcome::ShowHelp, "tiltvane completion"},
    {{"completion", "foo"}, Outcome::ShowHelp, "tiltvane completion", "", {"foo"}},
    {{"completion", "bash"}, Outcome::RunHandler, "tiltvane completion bash"},
    {{"completion", "zsh", "--no-descriptions"}, Outcome::RunHandler, "tiltvane completion zsh",
     "--no-descriptions=true"},
    {{"completion", "bash", "extra"}, Outcome::UsageError, "tiltvane completion bash", "", {"extra"},
     "unknown command \"extra\" for \"tiltvane completion bash\""},
    {{"__complete"}, Outcome::UsageError, "tiltvane __complete", "", {},
     "requires at least 1 arg(s), only received 0"},
    {{"__complete", "landscape", "--inv"}, Outcome::RunHandler, "tiltvane __complete", "", {"landscape", "--inv"}},
    {{"__complete", "--help", "--", ""}, Outcome::RunHandler, "tiltvane __complete", "", {"--help", "--", ""}},
    // the request command takes every word as it stands, those before its name too
    {{"-d", "x", "__completeNoDesc", "-d", ""}, Outcome::RunHandler, "tiltvane __complete", "",
     {"-d", "x", "-d", ""}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row. It
// makes a failing case show its words instead of a dump of the object's bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << ::testing::PrintToString(row.args); }

// The tree fixture already brings the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring that base in a second time.
struct Parse : ProgramTree, ::testing::WithParamInterface<Row> {};

TEST_P(Parse, CommandLine) {
  const Row& row = GetParam();
  cli::ParsedLine line = cli::parseCommandLine(root, row.args);
  // Non-fatal checks let one run report each field that differs; only the null check below stops
  // the test, because the lines after it dereference the command.
  EXPECT_STREQ(outcomeName(line.outcome), outcomeName(row.outcome));
  ASSERT_NE(line.call.command, nullptr);
  EXPECT_EQ(cli::commandPath(*line.call.command), row.path);
  // Reads the live values through the command's flags, so it has to come after the parse and
  // before anything else parses.
  EXPECT_EQ(changedFlags(line), row.flags);
  EXPECT_EQ(line.call.args, row.positionals);
  EXPECT_EQ(line.message, row.message);
}

// Cases are numbered by their position in the table, so a row inserted in the middle renames the
// cases after it.
INSTANTIATE_TEST_SUITE_P(Rows, Parse, ::testing::ValuesIn(kRows));

using ParseTree = ProgramTree;

// Parses several lines in a row on one tree to show that the request command is attached to the
// root by a parse that chooses it and detached again by one that does not.
TEST_F(ParseTree, RequestCommandStaysOnlyWhenChosen) {
  Command& request = cli::requestCommand();
  cli::parseCommandLine(root, {"left"});
  EXPECT_EQ(request.parent, nullptr);
  // The second name leads to the same command object; only calledAs keeps which name was typed.
  cli::ParsedLine line = cli::parseCommandLine(root, {"__completeNoDesc", "l"});
  EXPECT_EQ(line.call.command, &request);
  EXPECT_EQ(request.parent, &root);
  EXPECT_EQ(line.call.calledAs, "__completeNoDesc");
  // Here "__complete" is merely an argument of help, so the attachment left by the previous parse
  // must be gone.
  cli::parseCommandLine(root, {"help", "__complete"});
  EXPECT_EQ(request.parent, nullptr);
  // the automatic commands stand once, after the program's own
  std::vector<std::string> names;
  // By now three parses have run on this root, so an automatic command added anew by each of them
  // would show up here as a duplicate.
  for (const Command* child : root.children) names.emplace_back(cli::name(*child));
  EXPECT_EQ(names, (std::vector<std::string>{"landscape", "normal", "invert", "left", "list", "portrait",
                                             "right", "version", "help", "completion"}));
}

// Resolution only finds the command and takes its name out of the words; assigning flags is a
// later step.
TEST_F(ParseTree, ResolveLeavesFlagsAlone) {
  // "-d" claims "LVDS" as its value, which makes "landscape" the first candidate for a command.
  cli::Resolution found = cli::resolve(root, {"-d", "LVDS", "landscape", "-i", "extra"});
  EXPECT_EQ(found.command, &cmd::landscapeCmd);
  EXPECT_EQ(found.words, (std::vector<std::string>{"-d", "LVDS", "-i", "extra"}));
  // Still the default although "-d LVDS" was among the words, so nothing was assigned.
  EXPECT_EQ(cmd::DisplayName, "eDP");
  // No help flag is known at this stage, so "--help" swallows "nope" as if it were its value and
  // no candidate is left. "--daemon" is a known switch that takes no next word, so there "nope" is
  // reported.
  EXPECT_EQ(cli::resolve(root, {"--help", "nope"}).unknown, "");
  EXPECT_EQ(cli::resolve(root, {"--daemon", "nope"}).unknown, "nope");
}

// ---- what Run writes where ----

std::string readAll(std::FILE* file) {
  // The redirected descriptor shares its file offset with this stream, so after the run the
  // position is at the end of what was written.
  std::rewind(file);
  std::string text;
  char buffer[4096];
  // Appending by count keeps zero bytes in the text; the loop ends when a read returns nothing.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  // Closing also deletes the temporary file, so the caller must not use the pointer again.
  std::fclose(file);
  return text;
}

struct Written {
  int status;
  std::string out, err;
};

// Redirects descriptors 1 and 2 rather than the stream objects, so output is caught whichever
// library writes it. The originals are put back before the files are read, which lets later test
// failures reach the real terminal.
Written runCaptured(const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // Text still buffered from earlier output would otherwise be flushed into the temporary files
  // and counted as the command's own.
  std::fflush(stdout);
  std::fflush(stderr);
  // These copies are the only way back to the original streams once dup2 has replaced 1 and 2.
  int savedOut = ::dup(1), savedErr = ::dup(2);
  ::dup2(::fileno(out), 1);
  ::dup2(::fileno(err), 2);
  int status = cli::Run(cmd::rootCmd, args);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  return {status, readAll(out), readAll(err)};
}

/// The usage part of a golden help text: everything from "Usage:" on.
std::string goldenUsage(const std::string& file) {
  std::string help = golden(file);
  // The golden file must contain "Usage:"; without it find returns npos and substr throws
  // std::out_of_range.
  return help.substr(help.find("Usage:"));
}

// Removes the first occurrence only. The line passed in should carry its own newline, or an empty
// line stays behind; a line that is not found leaves the text unchanged.
std::string withoutLine(std::string text, const std::string& line) {
  std::size_t at = text.find(line);
  return at == std::string::npos ? text : text.erase(at, line.size());
}

using ParserRun = ProgramTree;

// Requested help goes to standard output with status 0, and parse errors go to standard error with
// status 1. An unknown help topic mixes the two: its text goes to standard error, yet the status
// is 0.
TEST_F(ParserRun, WritesEachOutcomeToItsStream) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string rootUsage = goldenUsage("root.txt");
  // Must match the golden text to the space, because withoutLine quietly changes nothing
  // otherwise. The usage shown for an unknown help topic is expected without this line.
  const std::string rootHelpLine = "  -h, --help                    help for tiltvane\n";
  // A usage error is followed by the usage text of the command reached, "left -d" by that of left,
  // while an unknown command gets only the hint to run --help.
  const Case cases[] = {
      {{"--help"}, 0, golden("root.txt"), ""},
      {{"-h"}, 0, golden("root.txt"), ""},
      {{"help"}, 0, golden("root.txt"), ""},
      {{"landscape", "--help"}, 0, golden("landscape.txt"), ""},
      {{"help", "landscape"}, 0, golden("landscape.txt"), ""},
      {{"help", "version", "extra"}, 0, golden("version.txt"), ""},
      {{"foo"}, 1, "", "Error: unknown command \"foo\" for \"tiltvane\"\nRun 'tiltvane --help' for usage.\n"},
      {{"lft"}, 1, "",
       "Error: unknown command \"lft\" for \"tiltvane\"\n\nDid you mean this?\n\tleft\n\tlist\n\n"
       "Run 'tiltvane --help' for usage.\n"},
      {{"--bogus"}, 1, "", "Error: unknown flag: --bogus\n" + rootUsage + "\n"},
      {{"--help", "--bogus"}, 1, "", "Error: unknown flag: --bogus\n" + rootUsage + "\n"},
      {{"left", "-d"}, 1, "", "Error: flag needs an argument: 'd' in -d\n" + goldenUsage("left.txt") + "\n"},
      {{"landscape", "--invert=maybe"}, 1, "",
       "Error: invalid argument \"maybe\" for \"-i, --invert\" flag: parseSwitch: parsing \"maybe\": "
       "invalid syntax\n" + goldenUsage("landscape.txt") + "\n"},
      {{"help", "foo"}, 0, "", "Unknown help topic [`foo`]\n" + withoutLine(rootUsage, rootHelpLine)},
      {{"help", "foo", "bar"}, 0, "", "Unknown help topic [`foo` `bar`]\n" + withoutLine(rootUsage, rootHelpLine)},
  };
  for (const Case& expected : cases) {
    Written got = runCaptured(expected.args);
    // Attached to each check below, since the loop alone would not tell which case failed.
    std::string shown = ::testing::PrintToString(expected.args);
    EXPECT_EQ(got.status, expected.status) << shown;
    EXPECT_EQ(got.out, expected.out) << shown;
    EXPECT_EQ(got.err, expected.err) << shown;
  }
}

// Filled by recordCall during the run and read by the test afterwards.
std::vector<std::string> handedOver;
std::string displaySeen;

// Stands in for a command's handler. It copies what it sees, because the invocation is only lent
// to it for the call, and it reads the display name at that moment to show that flags are assigned
// before the handler runs.
void recordCall(const cli::Invocation& call) {
  handedOver = call.args;
  displaySeen = cmd::DisplayName;
}

TEST_F(ParserRun, HandsThePositionalsToTheHandler) {
  // The command object is shared by the whole program, so its own handler is kept and put back
  // before the checks.
  cli::Handler leftHandler = cmd::leftCmd.run;
  cmd::leftCmd.run = recordCall;
  // "-dLVDS" sets the display, "left" picks the command, and "--" ends the flags and is itself
  // dropped. That is why "-i", which left would reject as a flag, arrives as a plain word after
  // "extra".
  Written got = runCaptured({"-dLVDS", "left", "extra", "--", "-i"});
  cmd::leftCmd.run = leftHandler;
  EXPECT_EQ(got.status, 0);
  // Joining the two texts checks both at once: the sum is empty only if neither stream received
  // anything.
  EXPECT_EQ(got.out + got.err, "");
  EXPECT_EQ(handedOver, (std::vector<std::string>{"extra", "-i"}));
  EXPECT_EQ(displaySeen, "LVDS");
}

}  // namespace
