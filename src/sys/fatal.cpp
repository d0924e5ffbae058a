#include "sys/fatal.hpp"
