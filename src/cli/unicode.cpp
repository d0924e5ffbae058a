#include "cli/unicode.hpp"
