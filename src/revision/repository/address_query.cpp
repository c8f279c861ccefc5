#include "revision/repository/address_query.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "revision/content/remote_session_source.h"
#include "revision/content/storage_bridge.h"
#include "revision/util/join_failure.h"
#include "storage/defragment/list_window.h"
#include "storage/fragment/fragment_address.h"
#include "storage/fragment/fragment_debug.h"
#include "storage/fragment/fragment_list.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::CallError;
using QueryResult = Result<void, CallError>;

constexpr std::string_view kStoreTarget = "vesk_revision::repository::store";
// A list holds up to 6,553 entries and each entry may be a list again: the tasks of one list are
// bounded so that a large file does not start tens of thousands of queries at once.
constexpr size_t kEntryTasksInFlight = 64;

// A fragment whose payload the query holds, to follow it when it is a list.
struct HeldFragment {
  storage::Fragment header;
  storage::SharedBytes payload;
};

void send_finding(const AddressQuery& query, bool remote, uint32_t status, bool has_payload,
                  const storage::Fragment& header) {
  VeskRepositoryStoreImmutableQueryEventData data{};
  std::memcpy(data.address.address.bytes, query.address.address.bytes.data(), sizeof data.address.address.bytes);
  std::memcpy(data.address.id.bytes, query.address.id.bytes.data(), sizeof data.address.id.bytes);
  data.remote = remote ? 1 : 0;
  data.status = status;
  data.has_payload = has_payload ? 1 : 0;
  data.nested = query.nested ? 1 : 0;
  data.flags = header.flags;
  data.size_payload = header.size_payload;
  data.size_content = header.size_content;
  base::send_call_event_data(VESK_EVENT_STORE_IMMUTABLE_QUERY, data);
}

// The local payload, when it can be read at `match` and its content has the queried address.
asio::awaitable<std::optional<HeldFragment>> load_local_payload(const RepositoryRef& repository,
                                                                const base::AddressWithId& address,
                                                                storage::QueryMatch match) {
  auto loaded = co_await repository->immutable_store()->get(to_partition(repository->repository_id()), address, match);
  if (!loaded) co_return std::nullopt;
  auto content_address = storage::fragment_content_address(loaded->header, loaded->payload);
  if (!content_address || *content_address != address.address) co_return std::nullopt;
  VESK_LOG_DEBUG(kStoreTarget, "Loaded fragment: {} - payload {} bytes", storage::fragment_debug_text(loaded->header),
                 loaded->payload.size());
  auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(loaded->payload));
  co_return HeldFragment{loaded->header, storage::SharedBytes::with_owner(owner, *owner)};
}

// Whether a fetched fragment is the one asked for: the server's answer is checked as the local copy is.
bool holds_queried_content(const storage::Fragment& header, std::span<const uint8_t> payload,
                           const AddressQuery& query) {
  auto content_address = storage::fragment_content_address(header, payload);
  if (content_address && *content_address == query.address.address) return true;
  VESK_LOG_WARN(kStoreTarget, "Fragment fetched for {} does not have that address",
                base::address_with_id_to_string(query.address));
  return false;
}

uint32_t remote_status(uint8_t answer) {
  if (answer == 0 || answer == 1) return answer;
  return 3;
}

// Asks the server; a missing connection or session, a failed request and a failed fetch are
// passed over. Yields the fetched fragment, when one was fetched.
asio::awaitable<std::optional<HeldFragment>> ask_server(const storage::RemoteSource& source,
                                                        const AddressQuery& query) {
  auto session = co_await source->get_or_populate_session();
  if (!session || !session->client) co_return std::nullopt;
  auto asking = session->client->query(session->session_id, {query.address});
  auto answers = co_await std::move(asking);
  if (!answers) co_return std::nullopt;
  if (answers->empty()) {
    VESK_LOG_ERROR(kStoreTarget, "Server failed to respond with a valid result to fragment query");
    co_return std::nullopt;
  }
  const uint8_t answer = answers->front();
  std::optional<HeldFragment> fetched;
  if (answer == 0) {
    auto got = co_await session->client->get(session->session_id, query.address);
    if (got && holds_queried_content(got->header, got->payload.span(), query)) {
      fetched = HeldFragment{got->header, std::move(got->payload)};
    }
  }
  const storage::Fragment header = fetched ? fetched->header : storage::Fragment{};
  send_finding(query, true, remote_status(answer), header.size_payload != 0, header);
  co_return fetched;
}

asio::awaitable<QueryResult> query_address(RepositoryRef repository, AddressQuery query,
                                           storage::RemoteSource source);

asio::awaitable<QueryResult> query_list_entry(RepositoryRef repository, AddressQuery query,
                                              storage::RemoteSource source) {
  auto querying = query_address(std::move(repository), query, std::move(source));
  co_return co_await std::move(querying);
}

// Keeps the first failure of the finished tasks; a task that did not end normally is one too.
void keep_first_failure(base::JoinSet<QueryResult>::Outcome outcome,
                        std::optional<error_set::Traced<CallError>>& first_failure) {
  if (first_failure) return;
  if (!outcome) {
    first_failure =
        error_set::trace_error_with_message<CallError>(join_failure_of(outcome.error()), "Failed to complete a task");
  } else if (!*outcome) {
    first_failure = std::move(outcome->error());
  }
}

// Queries every entry of the list in a task of its own, at most `kEntryTasksInFlight` of this list
// at a time, and waits for all of them; the first failure is kept.
asio::awaitable<QueryResult> query_list_entries(const RepositoryRef& repository, const AddressQuery& parent,
                                                const storage::SharedBytes& list,
                                                const storage::RemoteSource& source) {
  base::JoinSet<QueryResult> tasks;
  std::optional<error_set::Traced<CallError>> first_failure;
  const size_t count = storage::fragment_list_length(list);
  for (size_t index = 0; index < count; ++index) {
    const storage::FragmentReference entry = storage::fragment_list_entry(list, index);
    AddressQuery child{base::AddressWithId{entry.address, parent.address.id}, parent.local_only, true, true,
                       parent.lists_above + 1};
    tasks.spawn(query_list_entry(repository, child, source));
    if (tasks.size() >= kEntryTasksInFlight) {
      auto outcome = co_await tasks.join_next();
      keep_first_failure(std::move(*outcome), first_failure);
    }
  }
  while (true) {
    auto joining = tasks.join_next();
    auto outcome = co_await std::move(joining);
    if (!outcome) break;
    keep_first_failure(std::move(*outcome), first_failure);
  }
  if (first_failure) co_return std::unexpected(std::move(*first_failure));
  co_return QueryResult{};
}

// One address, with the session source that every query of the call's tree shares.
asio::awaitable<QueryResult> query_address(RepositoryRef repository, AddressQuery query,
                                           storage::RemoteSource source) {
  if (!repository->immutable_store()) {
    co_return std::unexpected(error_set::add_context(
        error_set::internal_from_text<CallError>("repository has no content store"), "Unable to query immutable store"));
  }
  auto asked = co_await repository->immutable_store()->query(to_partition(repository->repository_id()), query.address,
                                                             storage::QueryMatch::MatchFull);
  VESK_CO_TRY(local, forward<CallError>(std::move(asked), "Unable to query immutable store"));
  const bool held_locally = local.header.has(storage::kEntryPayloadLocal);
  send_finding(query, false, 3 - static_cast<uint32_t>(local.match), held_locally, local.header);

  std::optional<HeldFragment> held;
  if (held_locally) held = co_await load_local_payload(repository, query.address, local.match);
  if (!query.local_only) {
    auto fetched = co_await ask_server(source, query);
    if (fetched) held = std::move(fetched);
  }
  if (!query.recurse || !held || !held->header.is_list()) co_return QueryResult{};
  auto level = storage::check_list_level(query.lists_above + 1);
  VESK_CO_TRY_VOID(forward<CallError>(std::move(level), "Unable to follow fragment list"));
  auto walking = query_list_entries(repository, query, held->payload, source);
  co_return co_await std::move(walking);
}

}  // namespace

asio::awaitable<QueryResult> query_immutable_address(RepositoryRef repository, AddressQuery query) {
  storage::RemoteSource source = make_remote_session_source(repository);
  auto querying = query_address(std::move(repository), query, std::move(source));
  co_return co_await std::move(querying);
}

}  // namespace vesk::revision
