#include "base/version.h"

namespace vesk::base {

std::string build_version_text() { return std::string(kVersionCString); }

const std::string& version_text() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto* text = new std::string(build_version_text());
  return *text;
}

}  // namespace vesk::base
