#include "sys/xDisplays.hpp"
namespace sys {
void LogXDisplays() {}
}
