// What the engine needs of the running call: its identifier (handed to the storage sessions the
// content paths start), its switch to flush written files, and where lookups may go (only the local
// stores, or only the server). The call frame installs the reader once; outside a call, or before it
// is installed, there is nothing. Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace vesk::revision {

struct CallSettings {
  std::string call_id;
  bool flush_file = false;
  bool local_only = false;
  bool remote_only = false;
};

using CallSettingsReader = std::optional<CallSettings> (*)();

// Stores the reader; a later call replaces it (null removes it).
void set_call_settings_reader(CallSettingsReader reader);
// The running call's settings, or nothing outside a call.
std::optional<CallSettings> current_call_settings();

}  // namespace vesk::revision
