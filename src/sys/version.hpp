// The version report.
#pragma once

namespace sys {

/// "v" and the project's version of CMakeLists.txt ("v0.0.3"), fixed when the program is built.
extern const char* const kVersion;

/// "v0.0.3" alone when `isShort`, else "Version:" and "tiltvane v0.0.3".
void LogVersion(bool isShort);

}  // namespace sys
