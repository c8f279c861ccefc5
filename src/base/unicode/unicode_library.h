// ICU's common library, which lower-cases non-ASCII names and classifies the code points of quoted
// texts, opened the first time one of those needs it rather than when the process loads libvesk.so:
// a repository whose names are all ASCII never calls it, and loading it costs about half a
// millisecond of every process's start. Its functions are reached through forwarding functions of
// the prototypes its headers declare, so the callers use ICU as it stands.
//
// The first call opens the library on the thread that makes it, once per process; like the first
// touch of ICU's memory-mapped data, that may be a runtime worker. A library that cannot be opened
// is logged once as "Failed to load libicuuc: <reason>", and its functions then answer as ICU does
// when its data is missing: no case map, unassigned code points. Safe from any thread.
#pragma once

#include <expected>
#include <string>

namespace vesk::base {

// Opens the library and finds its functions, once per process; later calls answer the first call's
// outcome.
std::expected<void, std::string> load_unicode_library();

}  // namespace vesk::base
