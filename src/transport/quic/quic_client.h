// The command transport of one QUIC storage connection: up to eight bidirectional streams with their
// response readers, the counters that spread commands over them, and the generation number that lets
// one command reconnect for all. Shared by the storage client, the readers and every command in
// flight; every member is safe from any task (the stream table behind its reader-writer lock, the
// counters atomic).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/runtime/async_mutex.h"
#include "base/runtime/semaphore.h"
#include "transport/quic/command_error.h"
#include "transport/quic/quic_connection.h"
#include "transport/quic/response_reader.h"

namespace vesk::transport::quic {

inline constexpr uint32_t kMaxStreams = 8;

// The sending half of a stream behind its own lock, so that the bytes of one command stay together.
struct SendHalf {
  base::AsyncMutex lock;
  std::shared_ptr<QuicSendStream> stream;
};

// The streams of the current connection; the same index in both lists names the same stream. Read
// and changed only under `QuicClient::table_lock`.
struct StreamTable {
  std::vector<std::shared_ptr<SendHalf>> send;
  std::vector<ReaderHandle> readers;
  SharedQuicConnection connection;

  // Fails the commands waiting on every stream with `Read`, aborts the readers and drops the streams.
  void clear();
};

struct QuicClient {
  // The readers end with the client: nobody is left to wait for their responses.
  ~QuicClient() { table.clear(); }

  std::optional<uint32_t> max_reconnects;
  ClientClock clock;
  std::shared_ptr<std::atomic<uint64_t>> last_recv_ms = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::array<std::atomic<uint64_t>, kMaxStreams>> stream_command_counts =
      std::make_shared<std::array<std::atomic<uint64_t>, kMaxStreams>>();
  base::AsyncRwLock table_lock;
  StreamTable table;
  std::atomic<uint64_t> last_send_ms = 0;
  base::Semaphore reconnect_lock{1};
  uint64_t max_message_size = kMaxMessageSize;
  std::atomic<uint32_t> generation = 1;
  std::atomic<uint32_t> command_counter = 0;
  std::atomic<uint32_t> stream_cursor = 0;
  std::atomic<uint32_t> stream_high_water = 0;
  bool v4 = true;
};

using SharedQuicClient = std::shared_ptr<QuicClient>;

SharedQuicClient new_quic_client(SharedQuicConnection connection, uint64_t max_message_size, bool v4);

// Opens stream 0 of a new or replaced connection with its reader; `stream_high_water` is left to
// the caller.
asio::awaitable<CommandResult<void>> open_base_stream(SharedQuicClient client);
// Opens one more stream while fewer than eight exist and makes it the high-water mark; gives the
// index of the newest stream.
asio::awaitable<CommandResult<uint32_t>> open_stream(SharedQuicClient client);

}  // namespace vesk::transport::quic
