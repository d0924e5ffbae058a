#include "cli/quote.hpp"

namespace cli {

std::string quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace cli
