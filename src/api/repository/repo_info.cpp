// What a repository is, sent to the caller as one event: by default as the server knows it (found by
// name, so that no working copy is needed when a URL is given), or, for a local call, as the working
// copy at the call's repository path records it.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "api/connection/engine_connection.h"
#include "api/context/execution_context.h"
#include "api/frame/c_values.h"
#include "api/frame/owned_text.h"
#include "api/frame/record_text.h"
#include "api/repository/repository_bodies.h"
#include "error_set/convert.h"
#include "revision/repository/repository_info.h"
#include "revision/repository/repository_url.h"
#include "transport/connection/open_connection.h"
#include "transport/grpc/repository_client.h"

namespace vesk::api {
namespace {

using error_set::CallError;

// Data of event 138. Its strings belong to the library until the callback returns.
using RepositoryInfoEventData = VeskRepositoryInfoEventData;
// The record's layout is part of the C interface, so a reordered or resized field must stop the
// build. The numbers fit together: name at 32 and default_branch at 64 leave 32 bytes for the two
// strings name and description, and the branch id with two more strings fills the 48 bytes up to
// created at 112.
static_assert(offsetof(RepositoryInfoEventData, repository_id) == 16);
static_assert(offsetof(RepositoryInfoEventData, name) == 32);
static_assert(offsetof(RepositoryInfoEventData, default_branch) == 64);
static_assert(offsetof(RepositoryInfoEventData, created) == 112);

// Owner of the five texts whose pointers go into the event data; it has to live as long as that
// data is in use.
struct InfoTexts {
  OwnedText location;
  OwnedText name;
  OwnedText description;
  OwnedText default_branch_name;
  OwnedText creator;
};

void send_info_event(const revision::RepositoryInfo& info) {
  auto texts = std::make_shared<InfoTexts>(InfoTexts{OwnedText(info.location), OwnedText(info.metadata.name),
                                                     OwnedText(info.metadata.description),
                                                     OwnedText(info.metadata.default_branch_name),
                                                     OwnedText(info.metadata.creator)});
  // The values follow the field order of the C record, in which ids and texts alternate. Several
  // neighbours have the same type, so a swap here would compile and send the wrong text.
  const RepositoryInfoEventData data{texts->location.c_string(),
                                     c_id_of(info.repository_id),
                                     texts->name.c_string(),
                                     texts->description.c_string(),
                                     c_id_of(info.metadata.default_branch),
                                     texts->default_branch_name.c_string(),
                                     texts->creator.c_string(),
                                     info.metadata.created};
  send_record_event(VESK_EVENT_REPOSITORY_INFO, data, std::move(texts));
}

// The server's record of the repository `name`, looked up without a repository id.
asio::awaitable<Result<revision::ServerRepositoryRecord, CallError>> find_on_server(std::string url,
                                                                                    std::string identity,
                                                                                    uint32_t connection_option,
                                                                                    std::string name) {
  // The redacted URL is taken before the URL itself is moved into the connection. The message
  // lambda refers to this local, which stays in the coroutine's frame across the waits below.
  const std::string shown = revision::redact_url_user_info(url);
  const auto failed_to_connect = [&shown] { return fmt::format("Failed to connect to remote repository {}", shown); };
  // No repository id is known yet, so the connection is opened with an empty one and the
  // repository is asked for by name further down.
  auto opening = transport::open_connection(std::move(url), std::move(identity), base::Id16{},
                                            storage_connection_count(connection_option));
  auto connection = co_await std::move(opening);
  auto opened = forward_with<CallError>(std::move(connection), failed_to_connect);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // Opening yields something that need not be connected yet, so a second step demands the
  // connection. Both steps report a failure with the same message.
  auto requiring = transport::require_connected(std::move(*opened));
  auto connected = co_await std::move(requiring);
  auto client = forward_with<CallError>(std::move(connected), failed_to_connect);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // The empty optional stands where an id would go, which leaves the name as the only search key.
  auto getting = (*client)->repository_get(std::nullopt, std::move(name));
  auto got = co_await std::move(getting);
  auto found = forward<CallError>(std::move(got), "Failed to list repositories");
  if (!found) co_return std::unexpected(std::move(found.error()));
  co_return revision::ServerRepositoryRecord{found->id, std::move(found->name), found->metadata};
}

// The call and the arguments are held by reference across several waits, so the caller has to keep
// both alive until this coroutine ends. The body below does so by awaiting it at once.
asio::awaitable<Result<revision::RepositoryInfo, CallError>> server_info(OperationCall& call,
                                                                         const VeskRepositoryInfoArgs& args) {
  std::string url = text_of(args.repository_url);
  // Only a call without a URL needs a working copy: the URL is then read from the one at the
  // call's repository path, and a failure to read it ends the call before any connection is
  // opened.
  if (url.empty()) {
    auto reading = revision::working_copy_info_url(std::filesystem::path(call.context.args().repository_path()));
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(std::move(read.error()));
    url = std::move(*read);
  }
  // This step splits what was given into the URL to connect to and the repository's name, so both
  // forms of input, given or read from the working copy, go through the same rules.
  auto normalised = revision::normalise_info_url(url);
  if (!normalised) co_return std::unexpected(std::move(normalised.error()));
  std::string identity(call.context.args().identity());
  const uint32_t connection_option = call.context.args().record().connection_option;
  // The URL and the identity are copied here, not moved, because the connection target below needs
  // them again.
  auto finding = find_on_server(normalised->normalised, identity, connection_option, normalised->name);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(std::move(found.error()));
  // The target takes its own copy of the URL before the next statement moves the original away;
  // swapping the two would leave the target with a moved-from string. The identity has its last
  // use here and can be moved.
  revision::ConnectionTarget target{normalised->normalised, std::move(identity), connection_option};
  auto reading = revision::server_repository_info(std::move(normalised->normalised), std::move(*found),
                                                  std::move(target));
  co_return co_await std::move(reading);
}

}  // namespace

asio::awaitable<CallOutcome> repository_info(OperationCall& call, const VeskRepositoryInfoArgs& args) {
  // This starting value is never reported: both branches assign the result before it is tested.
  Result<revision::RepositoryInfo, CallError> info;
  // Any nonzero flag counts as local. The arguments are not passed to this branch, so a URL given
  // along with the flag has no effect.
  if (call.context.args().record().local != 0) {
    auto reading = revision::local_repository_info(std::filesystem::path(call.context.args().repository_path()));
    info = co_await std::move(reading);
  } else {
    auto reading = server_info(call, args);
    info = co_await std::move(reading);
  }
  // The event goes out only when the information is complete; a failure yields an error and no
  // event.
  if (!info) co_return CallOutcome::from_error(info.error());
  send_info_event(*info);
  co_return CallOutcome::success();
}

}  // namespace vesk::api
