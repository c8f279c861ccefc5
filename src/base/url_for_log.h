// The form in which a URL may appear in a log line or an error context: the user info of its
// authority ("name:password@"), which may hold a secret, left out. A text without "://" is read as
// an authority first, as the transport reads a remote without a scheme. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vesk::base {

std::string url_for_log(std::string_view url);

}  // namespace vesk::base
