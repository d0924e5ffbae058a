#include "cli/complete.hpp"

namespace cli {

std::string completionScript(Shell, const Command&, bool) { return {}; }

}  // namespace cli
