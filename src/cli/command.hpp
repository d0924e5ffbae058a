// The command tree: static command and flag records that the parser walks, bound at
// start-up, and what one parser run decides about them. The records' texts are views of
// constant data (or of texts made once at start-up), so that a record takes no heap
// before main.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class FlagKind { Text, Switch };

/// Works out the values that completion offers for a flag.
using ValueLister = std::vector<std::string> (*)();

/// One flag. A record is shared, not copied: every command that accepts it stores
/// into the same variable.
struct Flag {
  std::string_view name{};
  char shorthand = 0;  ///< 0 when the flag has none
  FlagKind kind = FlagKind::Switch;
  std::string_view defValue{};  ///< "eDP", "false"
  std::string_view help{};
  std::string* text = nullptr;  ///< receives the value of a text flag
  bool* on = nullptr;           ///< receives the value of a switch
  ValueLister completionValues = nullptr;  ///< none offered when null
};

struct Command;

/// What one parser run chose: Run owns it and hands it to the handler.
struct Invocation {
  const Command* command = nullptr;
  std::string calledAs{};           ///< the name or alias by which resolution chose it
  std::vector<std::string> args{};  ///< the positional arguments left after flag parsing
};

using Handler = void (*)(const Invocation& call);
/// Returns the message of a refusal, or the empty text when the arguments are accepted.
using ArgsValidator = std::string (*)(const Command& cmd, const std::vector<std::string>& args);

struct Command {
  std::string_view use{};  ///< its first word is the command's name
  std::string_view shortDesc{};
  std::string_view longDesc{};
  Handler run = nullptr;
  std::vector<Flag*> localFlags{};
  std::vector<Flag*> globalFlags{};  ///< accepted by this command and every command below it
  ArgsValidator validateArgs = nullptr;
  std::span<const std::string_view> aliases{};
  bool hidden = false;
  bool noFlagsInUseLine = false;    ///< the use line never gets " [flags]"
  bool disableFlagParsing = false;  ///< every word is a positional argument

  Command* parent = nullptr;
  std::vector<Command*> children{};  ///< in the order of attachment
};

/// The first word of the usage line.
std::string_view name(const Command& cmd);
/// The names from the root down to `cmd`, joined by single spaces.
std::string commandPath(const Command& cmd);
/// Whether `word` is the command's name or one of its aliases.
bool hasNameOrAlias(const Command& cmd, std::string_view word);

void addCommand(Command& parent, Command& child);
void removeCommand(Command& parent, Command& child);
/// Attaches `child` to `parent` unless it is attached there already.
void attachOnce(Command& parent, Command& child);

/// The top of the tree `cmd` belongs to.
Command& rootOf(const Command& cmd);

/// The automatic `help` command: attached to the root, and shown in lists though it is
/// not available.
bool isHelpCommand(const Command& cmd);

/// Not hidden, not the automatic `help`, and runnable or with an available child.
bool isAvailable(const Command& cmd);

/// The "--help"/"-h" switch `cmd` gets when it runs or has its help shown, storing into
/// `asked`; none when `cmd` has a flag named "help" of its own. Its help text is made in
/// `helpFlagText`, which must outlive the flag.
std::optional<Flag> helpFlagFor(const Command& cmd, bool* asked, std::string& helpFlagText);

/// Every flag of the records that `cmd` accepts: its local flags, its own and its
/// ancestors' global flags (the help flag is no record: see helpFlagFor).
std::vector<Flag*> knownFlags(const Command& cmd);
/// The global flags of the ancestors of `cmd`.
std::vector<Flag*> inheritedFlags(const Command& cmd);
/// The local flags and the global flags `cmd` defines itself.
std::vector<Flag*> ownFlags(const Command& cmd);

Flag* findFlag(const Command& cmd, std::string_view longName);

/// Stores `value` into the flag's variable; false when a switch value is no boolean word.
bool setFlag(const Flag& flag, std::string_view value);

}  // namespace cli
