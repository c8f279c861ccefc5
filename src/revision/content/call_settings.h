// What the engine needs of the running call: its identifier (handed to the storage sessions the
// content paths start), its switch to flush written files, where lookups may go (only the local
// stores, or only the server), and what opening a repository takes from it: the identity the caller
// gave, whether to work offline, whether store maintenance stays off, the switch that keeps fetched
// content locally, and the identity in effect for the call (read and set). The call frame installs the
// hooks once; outside a call, or before they are installed, there is nothing. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::revision {

struct CallSettings {
  std::string call_id;
  bool flush_file = false;
  bool local_only = false;
  bool remote_only = false;
  std::string given_identity{};  // empty: none given
  bool offline = false;
  bool no_store_maintenance = false;
  bool keep_fetched_content = false;
  uint32_t search_limit = 0;    // bound on revision searches; 0: the operation's default
  bool search_nearest = false;  // a revision search may settle for the nearest match
  bool filters_disabled = false;  // the ignore and view rules are not consulted
};

using CallSettingsReader = std::optional<CallSettings> (*)();

// Stores the reader; a later call replaces it (null removes it).
void set_call_settings_reader(CallSettingsReader reader);
// The running call's settings, or nothing outside a call.
std::optional<CallSettings> current_call_settings();

// The identity in effect for the running call (empty while none is known), and its replacement.
struct CallIdentityAccess {
  std::string (*get)() = nullptr;
  void (*set)(std::string identity) = nullptr;
};
void set_call_identity_access(CallIdentityAccess access);
// Nothing outside a call.
std::optional<std::string> current_call_identity();
// Does nothing outside a call.
void set_current_call_identity(std::string identity);

}  // namespace vesk::revision
