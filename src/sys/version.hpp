// The version report.
#pragma once

namespace sys {

inline constexpr const char* kVersion = "v0.0.3";

/// "v0.0.3" alone when `isShort`, else "Version:" and "tiltvane v0.0.3".
void LogVersion(bool isShort);

}  // namespace sys
