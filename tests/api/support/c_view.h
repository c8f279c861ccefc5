// A C string view of a string the test keeps alive, as the exports take their texts.
#pragma once

#include <string>

#include "vesk/vesk.h"

namespace vesk::api::testing {

inline VeskStringView view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

}  // namespace vesk::api::testing
