#include "base/version.h"

namespace vesk::base {

std::string build_version_text() { return std::string(kVersionCString); }

const std::string& version_text() {
  static const std::string text = build_version_text();
  return text;
}

}  // namespace vesk::base
