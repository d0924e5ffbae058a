#include "sys/version.hpp"

#include "sys/out.hpp"

namespace sys {

void LogVersion(bool isShort) {
  if (isShort) {
    writeLine({kVersion});
    return;
  }
  writeLine({"Version:"});
  writeLine({"tiltvane", kVersion});
}

}  // namespace sys
