// liburiparser, which splits URLs into their parts, opened the first time a URL is parsed rather than
// when the process loads libvesk.so: only the calls that reach a server, log in or name one parse
// URLs. Its functions are reached through forwarding functions of the prototypes its header
// declares.
//
// URLs are parsed on the runtime's workers too, so the first parse in a process opens the library on
// the thread that makes it, once. Safe from any thread.
#pragma once

#include <expected>
#include <string>

namespace vesk::credential {

// Opens the library and finds its functions, once per process; later calls answer the first call's
// outcome: "Failed to load liburiparser: <reason>" when it cannot be opened or lacks a function.
std::expected<void, std::string> load_uri_library();

}  // namespace vesk::credential
