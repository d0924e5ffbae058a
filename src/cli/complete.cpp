#include "cli/complete.hpp"
