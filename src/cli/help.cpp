/*
 * Composes the help, usage and error texts of the command tree as strings and writes nothing
 * itself. helpText puts the description before usageText, which gathers a command's own and
 * inherited flags and lays out children and flags in aligned columns. The messages for unknown
 * commands and topics start from the root, the former adding names close to what was typed. Lists
 * are sorted on copies, so the order within the records stays as it was.
 */
#include "cli/help.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/quote.hpp"
#include "base/unicode.hpp"

namespace cli {

namespace {

// The least width of the name column; longer names widen it.
constexpr std::size_t kNameColumn = 11;
constexpr std::size_t kSuggestionDistance = 2;

bool hasAvailableChild(const Command& cmd) {
  return std::any_of(cmd.children.begin(), cmd.children.end(),
                     [](const Command* child) { return isAvailable(*child); });
}

std::string useLine(const Command& cmd, bool hasFlags) {
  std::string line = cmd.parent ? commandPath(*cmd.parent) + " " : "";
  line += cmd.use;
  // A use text that already places "[flags]" itself does not get it twice. "help [command]" below
  // "app" becomes "app help [command] [flags]".
  if (hasFlags && !cmd.noFlagsInUseLine && line.find("[flags]") == std::string::npos)
    line += " [flags]";
  return line;
}

std::string commandList(const Command& cmd) {
  std::vector<const Command*> children(cmd.children.begin(), cmd.children.end());
  std::size_t width = kNameColumn;
  // Hidden children count towards the width too, although they are skipped below. As the width is
  // the maximum over all names, the padding further down cannot go below zero.
  for (const Command* child : children) width = std::max(width, name(*child).size());
  std::sort(children.begin(), children.end(),
            [](const Command* a, const Command* b) { return name(*a) < name(*b); });
  std::string list = "\n\nAvailable Commands:";
  for (const Command* child : children) {
    // The help command is not available by isAvailable's rule, so it needs its own exception to be
    // listed.
    if (!isAvailable(*child) && !isHelpCommand(*child)) continue;
    std::string childName(name(*child));
    list += "\n  " + childName + std::string(width - childName.size(), ' ') + " ";
    list += child->shortDesc;
  }
  return list;
}

struct FlagLine {
  std::string flagColumn;
  std::string helpColumn;
};

/// The value name comes from the first back-quoted word of the help text, which then
/// loses its back quotes.
FlagLine flagLine(const Flag& flag) {
  // Both beginnings are 8 characters wide, so that long names line up with or without a shorthand.
  FlagLine line{flag.shorthand ? std::string("  -") + flag.shorthand + ", --"
                               : std::string("      --"),
                std::string(flag.help)};
  line.flagColumn += flag.name;
  std::string valueName = flag.kind == FlagKind::Text ? "string" : "";
  std::size_t open = flag.help.find('`');
  std::size_t close = open == std::string::npos ? open : flag.help.find('`', open + 1);
  // Needs a pair of back quotes; a single one stays in the text. The help "write to `file` now"
  // gives the value name "file" and the column "write to file now".
  if (close != std::string::npos) {
    valueName = flag.help.substr(open + 1, close - open - 1);
    line.helpColumn = std::string(flag.help.substr(0, open)) + valueName;
    line.helpColumn += flag.help.substr(close + 1);
  }
  if (!valueName.empty()) line.flagColumn += " " + valueName;
  if (flag.kind == FlagKind::Text && !flag.defValue.empty())
    line.helpColumn += " (default " + base::quote(flag.defValue) + ")";
  // A switch that is off by default says nothing; other defaults are shown without quotes, unlike
  // those of text flags.
  if (flag.kind == FlagKind::Switch && !flag.defValue.empty() && flag.defValue != "false")
    line.helpColumn += " (default " + std::string(flag.defValue) + ")";
  return line;
}

std::string flagList(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<FlagLine> lines;
  std::size_t width = 0;
  for (const Flag* flag : flags) {
    lines.push_back(flagLine(*flag));
    width = std::max(width, lines.back().flagColumn.size());
  }
  std::string list;
  for (const FlagLine& line : lines) {
    // A line break plus width + 3 blanks, which is the column where the help text begins, so
    // continuation lines stand under the first one.
    std::string indent(width + 4, ' ');
    indent[0] = '\n';
    std::string help = line.helpColumn;
    // The search resumes behind the inserted indent, because the indent begins with a line break
    // itself and would otherwise be found again without end.
    for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + indent.size()))
      help.replace(at, 1, indent);
    list += line.flagColumn + std::string(width + 3 - line.flagColumn.size(), ' ') + help + "\n";
  }
  return std::string(base::trimTrailingWhiteSpace(list));
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  // The cast matters because tolower is undefined for negative values, which bytes above 0x7F
  // become where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

/// Least single-byte insertions, deletions and substitutions turning `a` into `b`.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // A single row of the distance table is enough: after round i, row[j] is the distance between
  // the first i bytes of a and the first j bytes of b. A swap of neighbours costs 2, as in "hlep"
  // and "help".
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Saves the value just overwritten, which is the diagonal neighbour of the next column.
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string helpText(const Command& cmd, bool gotHelpFlag) {
  std::string_view description = cmd.longDesc.empty() ? cmd.shortDesc : cmd.longDesc;
  description = base::trimTrailingWhiteSpace(description);
  std::string text = description.empty() ? "" : std::string(description) + "\n\n";
  // A command with neither a handler nor children gets its description alone.
  if (cmd.run || !cmd.children.empty()) text += usageText(cmd, gotHelpFlag);
  return text;
}

std::string usageText(const Command& cmd, bool gotHelpFlag) {
  bool listsChildren = hasAvailableChild(cmd);
  // Declared outside the flag because the flag's help is a view of this string, and both are read
  // until the lists are done.
  std::string helpFlagText;
  // The flag is only listed here and never set, so it needs no variable to store into.
  std::optional<Flag> help = gotHelpFlag ? helpFlagFor(cmd, nullptr, helpFlagText) : std::nullopt;
  std::vector<Flag*> records = ownFlags(cmd);
  std::vector<const Flag*> own(records.begin(), records.end());
  if (help) own.push_back(&*help);
  std::vector<Flag*> inherited = inheritedFlags(cmd);
  std::string text = "Usage:";
  if (cmd.run) text += "\n  " + useLine(cmd, !own.empty() || !inherited.empty());
  if (listsChildren) text += "\n  " + commandPath(cmd) + " [command]" + commandList(cmd);
  if (!own.empty()) text += "\n\nFlags:\n" + flagList(own);
  if (!inherited.empty()) text += "\n\nGlobal Flags:\n" + flagList({inherited.begin(), inherited.end()});
  if (listsChildren)
    text += "\n\nUse \"" + commandPath(cmd) + " [command] --help\" for more information about a command.";
  return text + "\n";
}

std::string suggestions(const Command& root, std::string_view typed) {
  std::string wanted = lowerAscii(typed);
  std::string block;
  for (const Command* child : root.children) {
    if (!isAvailable(*child)) continue;
    std::string candidate = lowerAscii(name(*child));
    // "completoin" is 2 edits from "completion" and is matched; "compl" is 5 away but matches as a
    // prefix. An empty word is a prefix of every name, so it brings up all available children.
    if (editDistance(wanted, candidate) <= kSuggestionDistance || candidate.starts_with(wanted))
      block.append("\t").append(name(*child)).append("\n");
  }
  return block.empty() ? block : "\n\nDid you mean this?\n" + block;
}

std::string unknownCommandMessage(const Command& root, std::string_view typed) {
  // Ends with a line break only when there are suggestions.
  return "unknown command " + base::quote(typed) + " for " + base::quote(commandPath(root)) + suggestions(root, typed);
}

std::string unknownTopicText(const Command& root, const std::vector<std::string>& words) {
  // The words foo and bar appear as [`foo` `bar`]; false leaves the automatic help flag out of the
  // usage.
  return "Unknown help topic " + base::quoteList(words) + "\n" + usageText(root, false);
}

}  // namespace cli
