#include "sys/xInputs.hpp"
namespace sys {
void LogXInputs() {}
}
