// The keys of the token map: a user entry is the authentication endpoint's URL without trailing
// "/"; a repository-scoped entry appends "/" and the repository id (32 hexadecimal digits) or a
// resource name beginning with "zub-". Keys compare byte for byte. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vesk::credential {

// `remote` without every trailing "/".
std::string_view trim_remote_key(std::string_view remote);

// True for `remote` itself and for its repository-scoped keys.
bool matches_remote_key(std::string_view key, std::string_view remote);

// The remote and the repository part of a key (the latter empty when the key has none).
std::pair<std::string, std::string> split_remote_key(std::string_view key);

}  // namespace vesk::credential
