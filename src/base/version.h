// The library's version, as a static C text for the export and as an owned text for log lines and
// the user agent of remote calls. Both are immutable and safe from any thread.
#pragma once

#include <string>

namespace vesk::base {

inline constexpr char kVersionCString[] = "0.8.5+312";

// A fresh owned copy of the version text, without a NUL.
std::string build_version_text();

// The process-wide version text, built once on first use.
const std::string& version_text();

}  // namespace vesk::base
