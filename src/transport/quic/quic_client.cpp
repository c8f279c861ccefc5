#include "transport/quic/quic_client.h"

#include "base/log/log.h"

namespace vesk::transport::quic {
namespace {

constexpr std::string_view kTarget = "vesk_transport::quic::client";

void append_stream(QuicClient& client, BidiStream stream) {
  auto half = std::make_shared<SendHalf>();
  half->stream = std::move(stream.send);
  client.table.send.push_back(std::move(half));
  client.table.readers.push_back(spawn_response_reader(std::move(stream.recv), client.max_message_size,
                                                       client.last_recv_ms, client.clock, client.v4));
}

}  // namespace

void StreamTable::clear() {
  for (auto& reader : readers) {
    fail_pending(*reader.pending, CommandError::Kind::Read);
    reader.task->abort();
  }
  readers.clear();
  send.clear();
}

SharedQuicClient new_quic_client(SharedQuicConnection connection, uint64_t max_message_size, bool v4) {
  auto client = std::make_shared<QuicClient>();
  client->table.connection = std::move(connection);
  client->max_message_size = max_message_size;
  client->v4 = v4;
  return client;
}

asio::awaitable<CommandResult<void>> open_base_stream(SharedQuicClient client) {
  auto guard = co_await client->table_lock.write();
  if (!client->table.connection) co_return std::unexpected(CommandError::Kind::StreamOpen);
  auto stream = co_await client->table.connection->open_bidi_stream();
  if (!stream) co_return std::unexpected(CommandError::Kind::StreamOpen);
  append_stream(*client, std::move(*stream));
  co_return CommandResult<void>{};
}

asio::awaitable<CommandResult<uint32_t>> open_stream(SharedQuicClient client) {
  auto guard = co_await client->table_lock.write();
  const auto n = static_cast<uint32_t>(client->table.send.size());
  if (n >= kMaxStreams) co_return n - 1;
  if (!client->table.connection) co_return std::unexpected(CommandError::Kind::StreamOpen);
  auto stream = co_await client->table.connection->open_bidi_stream();
  if (!stream) {
    if (n == 0) VESK_LOG_DEBUG(kTarget, "Unable to open base stream: {}", stream.error());
    co_return std::unexpected(CommandError::Kind::StreamOpen);
  }
  append_stream(*client, std::move(*stream));
  client->stream_high_water.store(n, std::memory_order_release);
  co_return n;
}

}  // namespace vesk::transport::quic
