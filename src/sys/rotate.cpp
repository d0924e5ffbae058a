#include "sys/rotate.hpp"
namespace sys {
void RotateNormal(const std::string&) {}
void RotateInvert(const std::string&) {}
void RotateLeft(const std::string&) {}
void RotateRight(const std::string&) {}
}
