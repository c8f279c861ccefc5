// Unpredictable names: parts for files that must not be guessable beforehand (temporary files created
// beside their targets) and random identifiers. Drawn from the system's random source. Thread-safe.
#pragma once

#include <string>

namespace vesk::base {

// 16 letters and digits, each drawn uniformly.
std::string unpredictable_name_part();

// A random (version 4) UUID: 32 lower-case hexadecimal digits in groups of 8-4-4-4-12.
std::string random_uuid_text();

}  // namespace vesk::base
