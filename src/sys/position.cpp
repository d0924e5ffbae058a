#include "sys/position.hpp"
namespace sys {
void Tiltvane(const std::string&, bool) {}
}
