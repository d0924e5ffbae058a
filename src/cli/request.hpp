// The answers to the completion scripts' requests. Pure: nothing here writes.
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace cli {

/// What the request command writes: candidate lines and ":<directive>" for stdout, and
/// the "Completion ended with directive: ..." line for stderr.
struct CompletionAnswer {
  std::string out;
  std::string err;
};

/// Works out the candidates for the command line `words` (the last word is the one
/// being completed) in the tree under `root`.
CompletionAnswer answerRequest(const Command& root, const std::vector<std::string>& words,
                               bool withDescriptions);

}  // namespace cli
