// Repository URLs: splitting a clone or link target into its server and repository name, comparing a
// shared store's remote with a repository's, and the form of a URL that may be logged. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error_set/traced.h"

namespace vesk::revision {

struct RepositoryUrl {
  std::string server_url;  // scheme "://" host [":" port]; empty for a plain name
  std::string name;        // the path without leading and trailing "/", inner "/" kept
};

// Splits `text`. Without "://", a text without "/" is a plain name when `plain_names` allows it, and
// anything else is read as "vesks://" + text. Fails with "Invalid URL".
Result<RepositoryUrl, error_set::InternalOnlyError> split_repository_url(std::string_view text, bool plain_names);

// The part of `url` that names its remote whatever the scheme: trailing "/" removed, then everything
// up to and including the first "://" (a text without "://" only loses its trailing "/").
std::string_view strip_url_scheme(std::string_view url);

// Whether a shared store with remote `shared_remote` serves a repository with remote `repository_remote`:
// equal once trailing "/" and the scheme are removed. Fails with "No shared store remote URL" or
// "No repository remote URL" when one is missing.
Result<bool, error_set::InternalOnlyError> shared_store_remote_matches(const std::optional<std::string>& shared_remote,
                                                                      const std::optional<std::string>& repository_remote);

// `url` with the user info of its authority (which may hold a password or token) replaced by
// "<redacted>".
std::string redact_url_user_info(std::string_view url);

}  // namespace vesk::revision
