#include "transport/quic/send_command.h"

#include "base/log/log.h"

namespace vesk::transport::quic {
namespace {

constexpr std::string_view kSendCommandTarget = "vesk_transport::quic::client";

// Streams 0 and 1 carry commands only until a third stream exists; then commands rotate over the rest.
size_t choose_stream(QuicClient& client, size_t streams) {
  const uint32_t k = client.stream_cursor.fetch_add(1, std::memory_order_relaxed);
  if (streams < 3) return 0;
  return 2 + k % (streams - 2);
}

struct Dispatch {
  std::shared_ptr<SendHalf> send;
  std::shared_ptr<PendingTable> pending;
  base::OneshotReceiver<CommandOutcome> result;
  uint32_t command_id = 0;
};

asio::awaitable<CommandResult<Dispatch>> register_command(QuicClient& client) {
  auto guard = co_await client.table_lock.read();
  const size_t streams = client.table.readers.size();
  if (streams == 0) {
    VESK_LOG_DEBUG(kSendCommandTarget, "No quic stream available when sending command");
    co_return std::unexpected(CommandError::Kind::StreamOpen);
  }
  const size_t index = choose_stream(client, streams);
  (*client.stream_command_counts)[index].fetch_add(1, std::memory_order_relaxed);
  auto [sender, receiver] = base::oneshot_channel<CommandOutcome>();
  const ReaderHandle& reader = client.table.readers[index];
  const uint32_t command_id = reader.next_command_id->fetch_add(1, std::memory_order_relaxed);
  if (auto refused = reader.pending->insert(command_id, std::move(sender))) co_return std::unexpected(*refused);
  co_return Dispatch{client.table.send[index], reader.pending, std::move(receiver), command_id};
}

}  // namespace

asio::awaitable<CommandOutcome> send_command(SharedQuicClient client, std::vector<storage::SharedBytes> parts,
                                             uint8_t cmd, uint32_t session_id, bool v4) {
  const uint32_t n = client->command_counter.fetch_add(1, std::memory_order_relaxed);
  if (client->stream_high_water.load(std::memory_order_acquire) - 1 < n % kMaxStreams) {
    auto opening = open_stream(client);
    if (auto opened = co_await std::move(opening); !opened) co_return std::unexpected(opened.error());
  }
  client->last_send_ms.store(client->clock.now_ms(), std::memory_order_relaxed);

  auto dispatch = co_await register_command(*client);
  if (!dispatch) co_return std::unexpected(dispatch.error());

  uint64_t size = 0;
  for (size_t i = 1; i < parts.size(); ++i) size += parts[i].size();
  if (size > client->max_message_size) {
    VESK_LOG_DEBUG(kSendCommandTarget, "Client '{}' message too big - message size '{}' exceeds {}", cmd, size,
                   client->max_message_size);
    dispatch->pending->take(dispatch->command_id);
    co_return std::unexpected(CommandError::Kind::ClientMessageTooBig);
  }
  if (parts.empty()) parts.emplace_back();
  parts[0] = encode_request_header(cmd, static_cast<uint32_t>(size), dispatch->command_id, session_id, v4);

  {
    auto write_guard = co_await dispatch->send->lock.lock();
    auto written = co_await dispatch->send->stream->write_all(parts);
    if (!written) {
      dispatch->pending->take(dispatch->command_id);
      if (written.error().connection_lost) co_return std::unexpected(CommandError::Kind::Terminated);
      VESK_LOG_WARN(kSendCommandTarget, "{}: {}", CommandError(CommandError::Kind::WriteChunks).text(),
                    written.error().description);
      co_return std::unexpected(CommandError::Kind::WriteChunks);
    }
  }

  auto result = co_await dispatch->result.receive();
  if (!result) {
    VESK_LOG_WARN(kSendCommandTarget, "{}: {}", CommandError(CommandError::Kind::Read).text(), "channel closed");
    co_return std::unexpected(CommandError::Kind::Read);
  }
  co_return std::move(*result);
}

}  // namespace vesk::transport::quic
