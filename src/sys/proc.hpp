// Running external programs: PATH lookup, spawning, draining and reaping.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

/// What a finished child left behind. `error` is empty on success, else one of the
/// child error texts ("exit status 3", "signal: killed", `exec: "x": ...`, "fork/exec ...").
struct ChildOutcome {
  std::string error;
  std::string output;  ///< captured run: the child's stderr; combined run: both streams
  bool cut = false;    ///< combined run: what came past its first 1 MiB was dropped
};

/// Looks NAME up in the directories of `path` (the value of PATH; null when unset).
/// A name holding a "/" is not looked up and is returned as it is.
std::optional<std::string> lookPath(std::string_view name, const char* path);

/// The error text of a waitpid status: empty for exit status 0.
std::string statusText(int waitStatus);

/// Runs argv[0] from PATH with stdin from /dev/null; stdout is drained and dropped,
/// stderr is drained into `output` (its first 64 KiB) and, whole, into `onError` (when
/// given) piece by piece as it comes.
ChildOutcome runCaptured(const std::vector<std::string>& argv,
                         const std::function<void(std::string_view)>& onError = {});

/// Runs argv[0] from PATH with stdin from /dev/null; stdout and stderr go into one
/// buffer in the order written, of which the first 1 MiB is kept and the rest drained.
ChildOutcome runCombined(const std::vector<std::string>& argv);

}  // namespace sys
