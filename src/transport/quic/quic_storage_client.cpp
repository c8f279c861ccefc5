/*
 * Turns storage operations into QUIC commands: each encodes its payload, sends it over the
 * client's shared streams and decodes the answer. They meet in run_command, which takes a permit
 * for each attempt and compares connection generations to choose between repeating a command and
 * failing it; release_session alone sends without it. Setup must run in order: the connector opens
 * the connection, the client is built around it, the first stream is opened, and authorization
 * succeeds before anyone receives the client. close takes the stream table's lock exclusively,
 * empties the table and waits for the connection to drain.
 */
#include "transport/quic/quic_storage_client.h"

#include <chrono>

#include <fmt/core.h>

#include "base/log/log.h"
#include "base/url_for_log.h"
#include "error_set/convert.h"
#include "transport/quic/quic_connect.h"
#include "transport/quic/send_command.h"

namespace vesk::transport::quic {
namespace {

// The statistics written by close go under this target, while connection setup logs under the one
// below, so a log filter on either name misses the other's lines.
constexpr std::string_view kQuicStorageClientTarget = "vesk_transport::quic::client";
constexpr std::string_view kConnectorTarget = "vesk_transport::quic::storage_service::client";

using storage::SharedBytes;
using storage::TransportError;

// T stands only in the return type, so callers must name it. This lets an error taken from a
// result of one type leave through a function that returns another, as when a payload error in
// authorize becomes a failed uint32_t result.
template <class T>
TransportResult<T> fail(error_set::Traced<TransportError> error) {
  return std::unexpected(std::move(error));
}

// The range is checked before the cast because a plain cast would wrap: 255 passes as 0xFF, but
// 256 would become 0 and name another partition. The mutable operations call this before
// run_command, so a refused key type sends nothing.
TransportResult<uint8_t> partition_byte(CommandCode cmd, uint32_t key_type) {
  if (key_type > 0xFF) {
    return fail<uint8_t>(error_set::internal_from_owned_text<TransportError>(
        fmt::format("{}: key type {} does not fit the partition byte", command_name(cmd), key_type)));
  }
  return static_cast<uint8_t>(key_type);
}

}  // namespace

// `loc` is passed on to each error built here, so the trace points at the code that asked for the
// conversion and not at this switch. The command's name survives only in the oversized and default
// texts; the first three kinds carry no detail.
error_set::Traced<TransportError> command_error_to_transport_error(CommandCode cmd, const CommandError& error,
                                                                   std::source_location loc) {
  using K = CommandError::Kind;
  switch (error.kind()) {
    case K::SlowDown: return error_set::new_traced<TransportError>(error_set::SlowDown{}, loc);
    case K::NotAuthorized: return error_set::new_traced<TransportError>(error_set::NotAuthorized{}, loc);
    case K::NotFound: return error_set::new_traced<TransportError>(error_set::NotFound{}, loc);
    case K::Oversized:
      return error_set::new_traced<TransportError>(
          error_set::Oversized{fmt::format("{}: server rejected oversized fragment", command_name(cmd))}, loc);
    // Kinds without a transport error of their own, ClientMessageTooBig among them, end as
    // internal errors that keep the command layer's text.
    default:
      return error_set::internal_from_owned_text<TransportError>(
          fmt::format("{}: Failed sending command: {}", command_name(cmd), error.text()), loc);
  }
}

asio::awaitable<TransportResult<std::shared_ptr<QuicStorageClient>>> start_quic_storage_client(
    QuicStorageClientParts parts) {
  // Both strings are taken before `parts` is moved into the client below; afterwards its fields
  // can no longer be relied on for the error message.
  const std::string remote = base::url_for_log(parts.options.target.url);
  const std::string repository = base::id16_to_hex_string(parts.repository_id);
  auto client = std::make_shared<QuicStorageClient>(std::move(parts));
  auto opening = open_base_stream(client->client());
  if (auto opened = co_await std::move(opening); !opened) {
    co_return fail<std::shared_ptr<QuicStorageClient>>(error_set::trace_error_with_message<TransportError>(
        error_set::new_string_error(opened.error().text()),
        fmt::format("creating initial QUIC stream to {} for repository {}", remote, repository)));
  }
  auto authorizing = client->authorizer().authorize();
  // An authorization error leaves without the remote's name; connect_quic_storage_client adds that
  // context for its own callers. On this path, as on a failed stream, the local client pointer is
  // dropped and nobody receives a half-started client.
  if (auto authorized = co_await std::move(authorizing); !authorized) {
    co_return fail<std::shared_ptr<QuicStorageClient>>(std::move(authorized.error()));
  }
  // Reached only once the first stream is open and authorization has succeeded, and before the
  // client is handed out, so no command from a caller can run with the earlier value.
  client->client()->stream_high_water.store(1);
  co_return client;
}

asio::awaitable<TransportResult<std::shared_ptr<QuicStorageClient>>> connect_quic_storage_client(
    QuicStorageClientParts parts) {
  const auto started = std::chrono::steady_clock::now();
  const std::string remote = base::url_for_log(parts.options.target.url);
  const std::string context = fmt::format("connecting to {}", remote);
  // The default is stored in `parts` and not just called, because the constructor moves the
  // connector into the reconnect request, which needs one for later connections too.
  if (!parts.connector) parts.connector = [](const QuicConnectOptions& options) { return quic_connect(options); };
  // The options may be passed by reference: `parts` lives in this coroutine's frame and is not
  // moved from until the connection has been awaited.
  auto connecting = parts.connector(parts.options);
  auto connection = co_await std::move(connecting);
  if (!connection) {
    co_return fail<std::shared_ptr<QuicStorageClient>>(error_set::add_context(std::move(connection.error()), context));
  }
  // Read now because the next step moves the connection into `parts`, and from there into the
  // client, while the log line after startup still needs the id.
  const uint64_t stable_id = (*connection)->stable_id();
  parts.connection = std::move(*connection);
  const std::string repository = base::id16_to_hex_string(parts.repository_id);
  auto starting = start_quic_storage_client(std::move(parts));
  auto client = co_await std::move(starting);
  if (!client) co_return fail<std::shared_ptr<QuicStorageClient>>(error_set::add_context(std::move(client.error()), context));
  // The time covers the whole setup: connecting, opening the first stream and authorizing.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  VESK_LOG_DEBUG(kConnectorTarget, "QUIC connection {} to {} for repository {} complete in {}ms", stable_id, remote,
                 repository, elapsed.count());
  co_return std::move(*client);
}

// The braced list is evaluated from left to right, so the URL for the logs is read from the
// options before the next element moves them away. Turning this into a call with parentheses would
// lose that order.
QuicStorageClient::QuicStorageClient(QuicStorageClientParts parts)
    : reconnect_{std::move(parts.authorizer), base::url_for_log(parts.options.target.url), std::move(parts.options),
                 std::move(parts.connector), kQuicReconnectBackoff},
      repository_id_(parts.repository_id),
      repository_token_(std::move(parts.repository_token)),
      mark_connection_failed_(std::move(parts.mark_connection_failed)),
      client_(new_quic_client(std::move(parts.connection), kMaxMessageSize, true)) {
  // authorizer() dereferences this pointer without a check and startup calls it for every client,
  // so it must never stay null.
  if (!reconnect_.authorizer) reconnect_.authorizer = std::make_shared<StorageAuthorizer>();
}

// The final step when a reconnection fails. The callback may run more than once, since several
// commands can fail on the same lost connection and each comes through here; it is optional and
// skipped when empty.
TransportResult<SharedBytes> QuicStorageClient::gave_up() {
  if (mark_connection_failed_) mark_connection_failed_();
  return fail<SharedBytes>(error_set::new_traced<TransportError>(error_set::Disconnected{}));
}

// Repeats a command until it succeeds, fails for good or cannot reconnect; the loop itself sets no
// limit on attempts. Lost streams lead to a reconnection, refusals by the server are final, and
// the remaining kinds depend on whether the connection was replaced during the attempt. `payload`
// is kept by value so that it is still there for the next attempt.
asio::awaitable<TransportResult<SharedBytes>> QuicStorageClient::run_command(CommandCode cmd, uint32_t session_id,
                                                                             PayloadParts payload) {
  using K = CommandError::Kind;
  for (;;) {
    auto permit = co_await command_permits_.acquire();
    // Must be read before sending. Read afterwards, it could already be the number of a new
    // connection, and a command that died with the old one would look like a genuine failure.
    const uint32_t observed = client_->generation.load();
    // Built anew for each attempt because send_command takes the vector over. The first element
    // stays empty and the payload follows it, so a payload of two parts is sent as three elements;
    // release_session keeps the same layout.
    std::vector<SharedBytes> parts;
    parts.reserve(payload.size() + 1);
    parts.emplace_back();
    parts.insert(parts.end(), payload.begin(), payload.end());
    auto sending = send_command(client_, std::move(parts), static_cast<uint8_t>(cmd), session_id, true);
    auto outcome = co_await std::move(sending);
    // Gives the permit back before any waiting on a reconnection. Otherwise commands stalled by a
    // lost connection would keep others from starting, and a repeated attempt would ask for a
    // second permit while holding its first.
    permit = base::SemaphorePermit();
    if (outcome) co_return std::move(*outcome);

    // Refers into `outcome`, which lives until the end of this iteration; the errors returned
    // below are built from it before then.
    const CommandError& error = outcome.error();
    switch (error.kind()) {
      case K::StreamOpen:
      case K::Terminated: {
        auto reconnecting = reconnect(reconnect_, client_, observed);
        auto reconnected = co_await std::move(reconnecting);
        // `continue` goes back to the top, so the repeated attempt takes a fresh permit and reads
        // the new generation.
        if (reconnected) continue;
        co_return gave_up();
      }
      case K::ClientMessageTooBig:
      case K::SlowDown:
      case K::NotAuthorized:
      case K::NotFound: co_return fail<SharedBytes>(command_error_to_transport_error(cmd, error));
      case K::CrytpoError: co_return fail<SharedBytes>(error_set::new_traced<TransportError>(error_set::Disconnected{}));
      default: {
        // A reconnection in progress closes the slots of commands waiting on the old streams; wait
        // for it to finish so that such a command sees the new generation and repeats.
        { auto settled = co_await client_->reconnect_lock.acquire(); }
        // With an observed generation of 3, a value of 4 now means the connection was replaced
        // meanwhile and the command is repeated; still 3 means the failure belongs to the command
        // itself and is returned. Zero is tested first and gives Disconnected whatever was
        // observed.
        const uint32_t now = client_->generation.load();
        if (now == 0) co_return fail<SharedBytes>(error_set::new_traced<TransportError>(error_set::Disconnected{}));
        if (now > observed) continue;
        co_return fail<SharedBytes>(command_error_to_transport_error(cmd, error));
      }
    }
  }
}

// The token stays empty when no token function was given, and the payload is built with it all the
// same. Session number 0 is sent because the number is only learned from the answer.
asio::awaitable<TransportResult<uint32_t>> QuicStorageClient::authorize(std::string label, base::Id16 repository_id) {
  std::string token;
  if (repository_token_) {
    auto obtaining = repository_token_();
    token = co_await std::move(obtaining);
  }
  auto payload = authorize_payload(label, repository_id, token);
  if (!payload) co_return fail<uint32_t>(std::move(payload.error()));
  PayloadParts parts{std::move(*payload)};
  // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
  auto running = run_command(CommandCode::Authorize, 0, std::move(parts));
  auto response = co_await std::move(running);
  if (!response) co_return fail<uint32_t>(std::move(response.error()));
  co_return decode_session_number(*response);
}

// Goes directly to send_command, so it takes no permit, triggers no reconnection and is not
// repeated. The release travels under the Authorize command code and differs from a session start
// by its payload and its nonzero-capable session number argument.
asio::awaitable<void> QuicStorageClient::release_session(uint32_t session_id) {
  {
    // The read lock covers only this check and is dropped before sending. Streams can still vanish
    // in between, which is harmless to the caller because the outcome of the send is discarded.
    auto guard = co_await client_->table_lock.read();
    if (client_->table.send.empty()) co_return;
  }
  std::vector<SharedBytes> parts{SharedBytes(), release_session_payload()};
  auto sending = send_command(client_, std::move(parts), static_cast<uint8_t>(CommandCode::Authorize), session_id, true);
  co_await std::move(sending);
}

// `addresses` is taken by value because its size is needed after the await, when the answer is
// decoded against the number of addresses asked for.
asio::awaitable<TransportResult<std::vector<uint8_t>>> QuicStorageClient::query(
    uint32_t session_id, std::vector<storage::AddressWithId> addresses) {
  auto payload = query_payload(addresses);
  if (!payload) co_return fail<std::vector<uint8_t>>(std::move(payload.error()));
  PayloadParts parts{std::move(*payload)};
  // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
  auto running = run_command(CommandCode::Query, session_id, std::move(parts));
  auto response = co_await std::move(running);
  if (!response) co_return fail<std::vector<uint8_t>>(std::move(response.error()));
  co_return decode_query_response(*response, addresses.size());
}

asio::awaitable<void> QuicStorageClient::close() {
  // Held while the connection drains, so that no command starts on it meanwhile: the drain ends when
  // the connection's engine fires its closed signal, from its own receive loop, which never takes this
  // lock, so no step awaited under it can wait for it.
  auto guard = co_await client_->table_lock.write();
  // The handle is copied out first because clearing the table comes before the connection is
  // closed and awaited. On a repeated close the table holds no connection, and the function
  // returns early.
  auto connection = client_->table.connection;
  if (connection) VESK_LOG_DEBUG(kQuicStorageClientTarget, "QUIC connection {} stats: {}", connection->stable_id(), connection->stats());
  client_->table.clear();
  if (!connection) co_return;
  connection->close(0, "terminate");
  co_await connection->wait_closed();
}

storage::Task<TransportResult<storage::RemoteFragment>> QuicStorageClient::get(uint32_t session_id,
                                                                               storage::AddressWithId address) {
  PayloadParts parts{address_payload(address)};
  // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
  auto running = run_command(CommandCode::Get, session_id, std::move(parts));
  auto response = co_await std::move(running);
  if (!response) co_return fail<storage::RemoteFragment>(std::move(response.error()));
  co_return decode_get_response(*response);
}

storage::Task<TransportResult<storage::RemoteFragment>> QuicStorageClient::get_alternate(
    uint32_t session_id, storage::AddressWithId address) {
  // Not a coroutine: it hands back get's own task, so both calls send the same command and give
  // the same results.
  return get(session_id, address);
}

storage::Task<TransportResult<void>> QuicStorageClient::put(uint32_t session_id, storage::AddressWithId address,
                                                            storage::Fragment header, SharedBytes payload) {
  PayloadParts parts = put_payload(address, header, std::move(payload));
  // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
  auto running = run_command(CommandCode::Put, session_id, std::move(parts));
  auto response = co_await std::move(running);
  if (!response) co_return fail<void>(std::move(response.error()));
  co_return TransportResult<void>{};
}

// The answer is decoded with the address that was asked about. A missing corruption flag counts as
// not corrupted, and the healed flag becomes 1 or 0: an answer with no flag but healed set gives
// {false, 1}.
storage::Task<TransportResult<storage::VerifyResult>> QuicStorageClient::verify(uint32_t session_id,
                                                                                storage::AddressWithId address,
                                                                                bool heal) {
  PayloadParts parts{verify_payload(address, heal ? 1 : 0)};
  // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
  auto running = run_command(CommandCode::Verify, session_id, std::move(parts));
  auto response = co_await std::move(running);
  if (!response) co_return fail<storage::VerifyResult>(std::move(response.error()));
  auto answer = decode_verify_response(*response, address);
  if (!answer) co_return fail<storage::VerifyResult>(std::move(answer.error()));
  co_return storage::VerifyResult{answer->corrupted.value_or(false), static_cast<uint8_t>(answer->healed ? 1 : 0)};
}

storage::Task<TransportResult<storage::Fragment>> QuicStorageClient::get_metadata(uint32_t session_id,
                                                                                  storage::PartitionId,
                                                                                  storage::AddressWithId address) {
  PayloadParts parts{address_payload(address)};
  // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
  auto running = run_command(CommandCode::GetMetadata, session_id, std::move(parts));
  auto response = co_await std::move(running);
  if (!response) co_return fail<storage::Fragment>(std::move(response.error()));
  co_return decode_get_metadata_response(*response);
}

// Here the source partition is part of the payload, unlike in get_metadata and the mutable
// operations, whose partition argument is ignored.
storage::Task<TransportResult<void>> QuicStorageClient::copy(uint32_t session_id, storage::PartitionId source_partition,
                                                             storage::AddressWithId source, base::Id16 target_id) {
  PayloadParts parts{copy_payload(source_partition, source, target_id)};
  // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
  auto running = run_command(CommandCode::Copy, session_id, std::move(parts));
  auto response = co_await std::move(running);
  if (!response) co_return fail<void>(std::move(response.error()));
  co_return TransportResult<void>{};
}

storage::Task<TransportResult<storage::MutableWord>> QuicStorageClient::mutable_load(uint32_t session_id,
                                                                                     storage::PartitionId,
                                                                                     storage::MutableKey key,
                                                                                     uint32_t key_type) {
  auto partition = partition_byte(CommandCode::MutableLoad, key_type);
  if (!partition) co_return fail<storage::MutableWord>(std::move(partition.error()));
  PayloadParts parts{mutable_load_payload(key, *partition)};
  // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
  auto running = run_command(CommandCode::MutableLoad, session_id, std::move(parts));
  auto response = co_await std::move(running);
  if (!response) co_return fail<storage::MutableWord>(std::move(response.error()));
  co_return decode_mutable_value(*response, "mutable_load");
}

storage::Task<TransportResult<void>> QuicStorageClient::mutable_store(uint32_t session_id, storage::PartitionId,
                                                                      storage::MutableKey key,
                                                                      storage::MutableWord value, uint32_t key_type) {
  auto partition = partition_byte(CommandCode::MutableStore, key_type);
  if (!partition) co_return fail<void>(std::move(partition.error()));
  PayloadParts parts{mutable_store_payload(key, value, *partition)};
  // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
  auto running = run_command(CommandCode::MutableStore, session_id, std::move(parts));
  auto response = co_await std::move(running);
  if (!response) co_return fail<void>(std::move(response.error()));
  co_return TransportResult<void>{};
}

// The answer is decoded like that of mutable_load and is not compared with `expected` here.
// Success therefore says that the server answered with a readable word, not that the swap took
// place.
storage::Task<TransportResult<storage::MutableWord>> QuicStorageClient::mutable_cas(
    uint32_t session_id, storage::PartitionId, storage::MutableKey key, storage::MutableWord expected,
    storage::MutableWord value, uint32_t key_type) {
  auto partition = partition_byte(CommandCode::MutableCas, key_type);
  if (!partition) co_return fail<storage::MutableWord>(std::move(partition.error()));
  PayloadParts parts{mutable_cas_payload(key, expected, value, *partition)};
  // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
  auto running = run_command(CommandCode::MutableCas, session_id, std::move(parts));
  auto response = co_await std::move(running);
  if (!response) co_return fail<storage::MutableWord>(std::move(response.error()));
  co_return decode_mutable_value(*response, "mutable_cas");
}

}  // namespace vesk::transport::quic
