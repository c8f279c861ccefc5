// OpenSSL's libcrypto, which seals and opens the stored user tokens, opened the first time a token is
// sealed or opened rather than when the process loads libvesk.so: it is the largest library a local
// call would otherwise load, and binding it costs about two milliseconds. Its functions are reached
// through forwarding functions of the prototypes its headers declare, so the cipher code calls them
// as it stands. Opening reads files: call load_crypto_library() off the runtime's workers. Safe from
// any thread.
#pragma once

#include <expected>
#include <string>

namespace vesk::credential {

// Opens the library and finds its functions, once per process; later calls answer the first call's
// outcome: "Failed to load libcrypto: <reason>" when it cannot be opened or lacks a function.
std::expected<void, std::string> load_crypto_library();

}  // namespace vesk::credential
