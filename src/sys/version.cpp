/*
 * Prints the version set at build time, bare or labelled.
 */
#include "sys/version.hpp"

#include "base/out.hpp"

namespace sys {

// The header's extern declaration gives this const external linkage.
const char* const kVersion = TILTVANE_VERSION;

void LogVersion(bool isShort) {
  if (isShort) {
    base::writeLine({kVersion});
    return;
  }
  base::writeLine({"Version:"});
  base::writeLine({"tiltvane", kVersion});
}

}  // namespace sys
