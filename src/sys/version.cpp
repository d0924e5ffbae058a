#include "sys/version.hpp"
namespace sys {
void LogVersion(bool) {}
}
