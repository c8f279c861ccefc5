// libkeyutils, through which the user's token key is kept in the kernel's keyring, opened the first
// time the keyring is used rather than when the process loads libvesk.so: a process that never
// seals or opens a token does not need it. Its functions are reached through forwarding functions of
// the prototypes its header declares. Opening reads files, as the keyring calls themselves are system
// calls: both run where the token store runs. Safe from any thread.
#pragma once

#include <expected>
#include <string>

namespace vesk::credential {

// Opens the library and finds its functions, once per process; later calls answer the first call's
// outcome: "Failed to load libkeyutils: <reason>" when it cannot be opened or lacks a function.
std::expected<void, std::string> load_keyring_library();

}  // namespace vesk::credential
