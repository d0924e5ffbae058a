#include "sys/out.hpp"
