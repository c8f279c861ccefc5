// A stand-in for the running call of a host, for tests that open repositories: the call's settings
// read as every switch off for as long as the object lives.
#pragma once

#include <optional>

#include "revision/content/call_settings.h"

namespace vesk::revision::testing {

class PlainCallScope {
 public:
  PlainCallScope() {
    set_call_settings_reader([]() -> std::optional<CallSettings> { return CallSettings{}; });
  }
  ~PlainCallScope() { set_call_settings_reader(nullptr); }
  PlainCallScope(const PlainCallScope&) = delete;
  PlainCallScope& operator=(const PlainCallScope&) = delete;
};

}  // namespace vesk::revision::testing
