#include "cli/quote.hpp"
