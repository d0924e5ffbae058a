#include "cli/complete.hpp"

namespace cli {

CompletionAnswer answerRequest(Command&, const std::vector<std::string>&, bool) { return {}; }

}  // namespace cli
