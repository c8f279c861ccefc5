// libidn2, which converts international domain names to their ASCII form, opened the first time a
// URL's host needs that conversion rather than when the process loads libvesk.so: a host of ASCII
// labels never calls it, and loading it with the library it needs costs about four tenths of a
// millisecond of every process's start. Its functions are reached through forwarding functions of
// the prototypes its header declares.
//
// The first conversion opens the library on the thread that makes it, once per process: URLs are
// parsed on the runtime's workers too, and a process that meets an international host pays that one
// opening there. Safe from any thread.
#pragma once

#include <expected>
#include <string>

namespace vesk::credential {

// Opens the library and finds its functions, once per process; later calls answer the first call's
// outcome: "Failed to load libidn2: <reason>" when it cannot be opened or lacks a function.
std::expected<void, std::string> load_idn_library();

}  // namespace vesk::credential
