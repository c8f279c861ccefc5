// Naming a repository by text, as link add takes it: a repository URL (a text with "://") or a
// repository id (32 hexadecimal digits, or the same with the four dashes of the usual id form), and
// finding it in a server's repository catalogue. The lookup goes to the URL's server, or for an id
// to the server of the calling repository's connection.
#pragma once

#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/create_repository.h"
#include "revision/repository/repository_context.h"
#include "revision/repository/repository_url.h"

namespace vesk::revision {

struct RepositoryLocator {
  std::variant<RepositoryUrl, base::Id16> target;
};

// Fails with "Invalid URL" for an unusable URL and "Invalid repository ID" for any other text.
Result<RepositoryLocator, error_set::InternalOnlyError> parse_repository_locator(std::string_view text);

// The id of the repository `locator` names, as the server's catalogue knows it. The calling
// repository's connection lends its identity and connection setting; an id needs that connection to
// know its server. Failures carry "Repository not found".
asio::awaitable<Result<base::Id16, error_set::CallError>> resolve_repository(RepositoryLocator locator,
                                                                              RepositoryRef context,
                                                                              RepositoryServerOpener open_server);

}  // namespace vesk::revision
