// Unpredictable name parts for files that must not be guessable beforehand (temporary files created
// beside their targets). Drawn from the system's random source. Thread-safe.
#pragma once

#include <string>

namespace vesk::base {

// 16 letters and digits, each drawn uniformly.
std::string unpredictable_name_part();

}  // namespace vesk::base
