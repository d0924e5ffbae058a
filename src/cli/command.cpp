/*
 * Implements the walks over a tree of command records linked by plain pointers: upward through
 * parent for paths, the root and inherited flags, downward through children for availability.
 * Nothing here owns a record, so each one must outlive its links and keep its address. Flag lookup
 * gathers the lists from the command towards the root, and setFlag then stores a value through the
 * pointer in the record that was found.
 */
#include "cli/command.hpp"

#include <algorithm>

namespace cli {

std::string_view name(const Command& cmd) {
  std::string_view use = cmd.use;
  // Without a space find gives npos and the whole use text is the name; "help [command]" gives
  // "help".
  return use.substr(0, use.find(' '));
}

std::string commandPath(const Command& cmd) {
  std::vector<std::string_view> names;  // from cmd up to the root
  for (const Command* at = &cmd; at; at = at->parent) names.push_back(name(*at));
  std::string path;
  for (auto at = names.rbegin(); at != names.rend(); ++at) {
    if (at != names.rbegin()) path += ' ';
    path += *at;
  }
  return path;
}

bool hasNameOrAlias(const Command& cmd, std::string_view word) {
  return name(cmd) == word ||
         std::find(cmd.aliases.begin(), cmd.aliases.end(), word) != cmd.aliases.end();
}

// Neither looks for duplicates nor detaches the child from an earlier parent; attachOnce does both
// first.
void addCommand(Command& parent, Command& child) {
  child.parent = &parent;
  parent.children.push_back(&child);
}

void removeCommand(Command& parent, Command& child) {
  std::erase(parent.children, &child);
  child.parent = nullptr;
}

void attachOnce(Command& parent, Command& child) {
  if (child.parent == &parent) return;
  if (child.parent) removeCommand(*child.parent, child);
  addCommand(parent, child);
}

Command& rootOf(const Command& cmd) {
  const Command* root = &cmd;
  while (root->parent) root = root->parent;
  // Callers may change the root through this reference, which is defined behaviour only when the
  // record itself was not declared const.
  return const_cast<Command&>(*root);
}

// Only a direct child of the root counts; a command named "help" deeper in the tree is an ordinary
// one.
bool isHelpCommand(const Command& cmd) {
  return cmd.parent && !cmd.parent->parent && name(cmd) == "help";
}

bool isAvailable(const Command& cmd) {
  if (cmd.hidden || isHelpCommand(cmd)) return false;
  if (cmd.run) return true;
  return std::any_of(cmd.children.begin(), cmd.children.end(),
                     [](const Command* child) { return isAvailable(*child); });
}

std::optional<Flag> helpFlagFor(const Command& cmd, bool* asked, std::string& helpFlagText) {
  // The lookup covers the ancestors' global flags too, so a "help" flag defined there also
  // suppresses the automatic one.
  if (findFlag(cmd, "help")) return std::nullopt;
  std::string_view commandName = name(cmd);
  helpFlagText = "help for " + std::string(commandName.empty() ? "this command" : commandName);
  return Flag{
      .name = "help",
      .shorthand = 'h',
      .kind = FlagKind::Switch,
      .defValue = "false",
      .help = helpFlagText,
      .on = asked,
  };
}

std::vector<Flag*> ownFlags(const Command& cmd) {
  std::vector<Flag*> flags = cmd.localFlags;
  flags.insert(flags.end(), cmd.globalFlags.begin(), cmd.globalFlags.end());
  return flags;
}

// The nearest ancestor's flags come first, which lets findFlag prefer them over those of the same
// name higher up.
std::vector<Flag*> inheritedFlags(const Command& cmd) {
  std::vector<Flag*> flags;
  for (const Command* up = cmd.parent; up; up = up->parent)
    flags.insert(flags.end(), up->globalFlags.begin(), up->globalFlags.end());
  return flags;
}

std::vector<Flag*> knownFlags(const Command& cmd) {
  std::vector<Flag*> flags = ownFlags(cmd);
  std::vector<Flag*> inherited = inheritedFlags(cmd);
  flags.insert(flags.end(), inherited.begin(), inherited.end());
  return flags;
}

Flag* findFlag(const Command& cmd, std::string_view longName) {
  for (Flag* flag : knownFlags(cmd))
    if (flag->name == longName) return flag;
  return nullptr;
}

static bool parseSwitch(std::string_view value, bool& result) {
  for (std::string_view word : {"1", "t", "T", "TRUE", "true", "True"})
    if (value == word) {
      result = true;
      return true;
    }
  for (std::string_view word : {"0", "f", "F", "FALSE", "false", "False"})
    if (value == word) {
      result = false;
      return true;
    }
  return false;
}

bool setFlag(const Flag& flag, std::string_view value) {
  if (flag.kind == FlagKind::Text) {
    if (flag.text) *flag.text = value;
    return true;
  }
  // A refused word returns before the store, so the variable keeps its former value. Only the
  // listed spellings count: "True" is accepted, "yes" and "tRUE" are not.
  bool parsed = false;
  if (!parseSwitch(value, parsed)) return false;
  if (flag.on) *flag.on = parsed;
  return true;
}

}  // namespace cli
