/*
 * Turns text into a repository URL or an id, and asks a server's catalogue for the id of the
 * repository so named. parse_repository_locator makes the choice once and keeps it in the variant;
 * resolve_repository reads the variant to pick both the server and the kind of lookup. An id is
 * looked up as well, so the id returned is the one in the server's record.
 */
#include "revision/repository/repository_locator.h"

#include <optional>
#include <string>
#include <utility>

#include "error_set/convert.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/server_repository_lookup.h"

namespace vesk::revision {
namespace {

using error_set::CallError;

constexpr std::string_view kNotFound = "Repository not found";

// 32 hexadecimal digits, or 8-4-4-4-12 digits separated by dashes.
std::optional<base::Id16> parse_repository_id(std::string_view text) {
  std::string digits;
  if (text.size() == 36) {
    for (size_t i = 0; i < text.size(); ++i) {
      // The dashed form has 8+4+4+4+12 digits and four dashes, 36 characters in all, which puts
      // the dashes at indices 8, 13, 18 and 23. A dash anywhere else, or another character in one
      // of these places, is refused, so exactly 32 characters go on to the hex parser.
      const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
      if ((text[i] == '-') != dash_position) return std::nullopt;
      if (!dash_position) digits.push_back(text[i]);
    }
  } else {
    digits = std::string(text);
  }
  auto id = base::parse_id16_hex(digits);
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

Result<RepositoryLocator, error_set::InternalOnlyError> parse_repository_locator(std::string_view text) {
  if (text.find("://") != std::string_view::npos) {
    auto split = split_repository_url(text, false);
    if (!split) return std::unexpected(std::move(split.error()));
    return RepositoryLocator{std::move(*split)};
  }
  if (auto id = parse_repository_id(text)) return RepositoryLocator{*id};
  return std::unexpected(error_set::internal_from_text<error_set::InternalOnlyError>("Invalid repository ID"));
}

asio::awaitable<Result<base::Id16, CallError>> resolve_repository(RepositoryLocator locator, RepositoryRef context,
                                                                   RepositoryServerOpener open_server) {
  if (!open_server) co_return std::unexpected(error_set::internal_from_text<CallError>(kNotFound));
  auto connecting = get_remote_connection(*context);
  auto connection = co_await std::move(connecting);
  ConnectionTarget target;
  // For a URL a failed connection is tolerated: the target then keeps its defaults apart from the
  // address set below. An id has no other source for its server, so there the same failure ends
  // the lookup.
  if (connection) target = (*connection)->target();
  const auto* url = std::get_if<RepositoryUrl>(&locator.target);
  if (url) {
    target.remote_url = url->server_url;
  } else if (!connection) {
    co_return std::unexpected(error_set::forward_failure<CallError>(std::move(connection.error()), kNotFound,
                                                                    std::source_location::current()));
  }
  auto opening = open_server(std::move(target));
  auto opened = co_await std::move(opening);
  VESK_CO_TRY(server, forward<CallError>(std::move(opened), kNotFound));
  std::optional<storage::TransportResult<FoundServerRepository>> found;
  if (url) {
    auto finding = find_server_repository(*server, url->name);
    found = co_await std::move(finding);
  } else {
    auto finding = server->find_repository_by_id(std::get<base::Id16>(locator.target));
    found = co_await std::move(finding);
  }
  VESK_CO_TRY(record, forward<CallError>(std::move(*found), kNotFound));
  co_return record.id;
}

}  // namespace vesk::revision
