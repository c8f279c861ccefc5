// The repositories a server holds, as the server lists them: one event per repository with its id
// and name, in the server's order. Needs no repository of the caller's; the connection is the one
// the process shares for the URL and the call's identity.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "api/connection/engine_connection.h"
#include "api/context/execution_context.h"
#include "api/frame/c_values.h"
#include "api/frame/owned_text.h"
#include "api/frame/record_text.h"
#include "api/repository/repository_bodies.h"
#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/repository/repository_info.h"
#include "revision/repository/repository_url.h"
#include "transport/connection/open_connection.h"
#include "transport/grpc/repository_client.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

using error_set::CallError;
using transport::grpc::RemoteRepository;

// Log target shared by the debug lines of this operation.
constexpr std::string_view kListTarget = "vesk_revision::repository::list";

std::string debug_text(const RemoteRepository& entry) {
  // The entry is repackaged as the record type that the revision layer can already print. The
  // namespace in the inner call matters: it selects that function and not this one again.
  return revision::debug_text(revision::ServerRepositoryRecord{entry.id, entry.name, entry.metadata});
}

void send_list_entry_event(const RemoteRepository& entry) {
  // Each entry gets an owner of its own for its name. The data carries just a pointer to the text,
  // so the owner is handed over with the event.
  auto name = std::make_shared<OwnedText>(entry.name);
  const VeskRepositoryListEntryEventData data{c_id_of(entry.id), name->c_string()};
  send_record_event(VESK_EVENT_REPOSITORY_LIST_ENTRY, data, std::move(name));
}

// The server's list. A URL's user information never reaches a message: `shown` is the URL without it.
asio::awaitable<Result<std::vector<RemoteRepository>, CallError>> list_server(std::string url, std::string identity,
                                                                               uint32_t connection_option,
                                                                               std::string shown) {
  // The lambda refers to the parameter, which was passed by value and so lives in the coroutine's
  // frame until the last message has been made.
  const auto failed_to_connect = [&shown] { return fmt::format("Failed to connect to remote repository {}", shown); };
  auto opening = transport::open_connection(std::move(url), std::move(identity), base::Id16{},
                                            storage_connection_count(connection_option));
  auto connection = co_await std::move(opening);
  auto opened = forward_with<CallError>(std::move(connection), failed_to_connect);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // As the opened connection may not be usable yet, this second step insists on it before a client
  // is taken. A failure in either step names the redacted URL.
  auto requiring = transport::require_connected(std::move(*opened));
  auto connected = co_await std::move(requiring);
  auto client = forward_with<CallError>(std::move(connected), failed_to_connect);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto listing = (*client)->repository_list();
  auto listed = co_await std::move(listing);
  // The list is passed through as the server gave it; only a failure is changed, by adding the
  // message.
  co_return forward<CallError>(std::move(listed), "Failed to list repositories");
}

}  // namespace

asio::awaitable<CallOutcome> repository_list(OperationCall& call, const VeskRepositoryListArgs& args) {
  std::string url = text_of(args.url);
  std::string identity(call.context.args().identity());
  // The redacted form must exist before the log line below and before the URL is moved into the
  // listing, after which the original can no longer be read.
  std::string shown = revision::redact_url_user_info(url);
  VESK_LOG_DEBUG(kListTarget, "Repository list at {} using identity \"{}\"", shown, identity);
  // The log line above has already used the identity and the redacted URL, so both can be given
  // away here along with the URL.
  auto listing = list_server(std::move(url), std::move(identity), call.context.args().record().connection_option,
                             std::move(shown));
  auto listed = co_await std::move(listing);
  // The complete list has arrived before the first event is sent, so a failed listing sends none.
  // An empty list is a success that sends no event either.
  if (!listed) co_return CallOutcome::from_error(listed.error());
  VESK_LOG_DEBUG(kListTarget, "Got repository list with {} entries", listed->size());
  for (const RemoteRepository& entry : *listed) {
    VESK_LOG_DEBUG(kListTarget, "{}", debug_text(entry));
    send_list_entry_event(entry);
  }
  co_return CallOutcome::success();
}

}  // namespace vesk::api
