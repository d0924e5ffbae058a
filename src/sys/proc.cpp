#include "sys/proc.hpp"
