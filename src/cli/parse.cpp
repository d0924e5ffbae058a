#include "cli/parse.hpp"

namespace cli {
Resolution resolve(Command& root, const std::vector<std::string>& args) { return {&root, args, {}}; }
std::string parseFlags(Command&, const std::vector<std::string>&, std::vector<std::string>&) { return {}; }
int Run(Command& root, const std::vector<std::string>& args) {
  Resolution r = resolve(root, args);
  std::vector<std::string> positionals;
  parseFlags(*r.command, r.words, positionals);
  if (r.command->run) r.command->run(*r.command, positionals);
  return 0;
}
}  // namespace cli
