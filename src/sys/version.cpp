#include "sys/version.hpp"

#include "sys/out.hpp"

namespace sys {

const char* const kVersion = TILTVANE_VERSION;

void LogVersion(bool isShort) {
  if (isShort) {
    writeLine({kVersion});
    return;
  }
  writeLine({"Version:"});
  writeLine({"tiltvane", kVersion});
}

}  // namespace sys
