#include "sys/out.hpp"

#include <unistd.h>

namespace sys {
void writeAll(int fd, std::string_view bytes) { (void)!::write(fd, bytes.data(), bytes.size()); }
}
