// liblz4, which codes fragments of the servers that ask for its codec, opened the first time such a
// fragment is coded or decoded rather than when the process loads libvesk.so: the library's own
// codec is zstd, and a process that meets no LZ4 fragment does not need it. Its functions are
// reached through forwarding functions of the prototypes its header declares.
//
// Fragments are decoded on the runtime's workers too, so the first LZ4 fragment of a process opens
// the library on the thread that meets it, once. Safe from any thread.
#pragma once

#include <expected>
#include <string>

namespace vesk::storage {

// Opens the library and finds its functions, once per process; later calls answer the first call's
// outcome: "Failed to load liblz4: <reason>" when it cannot be opened or lacks a function.
std::expected<void, std::string> load_lz4_library();

}  // namespace vesk::storage
