// The engine's connections to servers, made of the transport's: the opener the engine calls to
// reach a repository's server, and the adaptation of the transport's sessions, its revision,
// administration and lock clients, and its user lookup to what the engine asks of them. Installed
// once per process with the other engine hooks; thread-safe.
#pragma once

#include <cstdint>

namespace vesk::api {

// How many storage connections a connection opened with `connection_option` makes: the option
// itself when set (the transport keeps it within 1 to 10), else the most.
uint32_t storage_connection_count(uint32_t connection_option);

// Makes the engine open its connections through the transport's connection cache, unless another
// opener is installed already.
void install_connection_opener();

}  // namespace vesk::api
