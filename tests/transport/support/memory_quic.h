// An in-process stand-in for a QUIC connection and a storage server: each stream is a pair of byte
// pipes, and a server task per stream parses the requests and answers them through a handler. The
// test decides the answers, holds them back, loses the connection or refuses new connections.
// Thread-safe; the server tasks run on the runtime.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime/notify.h"
#include "server/quic_reply.h"
#include "transport/quic/command_header.h"
#include "transport/quic/quic_connect_options.h"
#include "transport/quic/quic_connection.h"

namespace vesk::transport::quic::testing {

// One direction of a stream: chunks in order, then a finish or a failure.
class Pipe {
 public:
  void push(std::vector<uint8_t> bytes);
  void finish();
  void fail(StreamFailure failure);
  asio::awaitable<std::expected<std::optional<StreamChunk>, StreamFailure>> pop(size_t max_bytes);
  std::optional<StreamFailure> failure() const;

 private:
  mutable std::mutex lock_;
  std::deque<std::vector<uint8_t>> chunks_;
  uint64_t offset_ = 0;
  bool finished_ = false;
  std::optional<StreamFailure> failure_;
  base::Notify ready_;
};

using loopback::Reply;
using loopback::Request;
using loopback::encode_reply;

class MemoryServer;

class MemoryConnection final : public QuicConnection, public std::enable_shared_from_this<MemoryConnection> {
 public:
  MemoryConnection(std::shared_ptr<MemoryServer> server, uint64_t id) : server_(std::move(server)), id_(id) {}
  // A dropped connection ends its streams, as a real one does.
  ~MemoryConnection() override { close(0, "dropped"); }

  asio::awaitable<std::expected<BidiStream, std::string>> open_bidi_stream() override;
  void close(uint64_t application_code, std::string_view reason) override;
  asio::awaitable<void> wait_closed() override { co_return; }
  std::optional<std::string> close_reason() const override;
  std::string stats() const override { return "MemoryStats"; }
  uint64_t stable_id() const override { return id_; }

  // Loses the connection: every stream fails as a lost connection, with `peer_code` when given.
  void lose(std::optional<uint64_t> peer_code = std::nullopt);
  // Answers request `command_id` on stream `stream` (for requests the handler left unanswered).
  void answer(uint32_t stream, uint32_t command_id, Reply reply);
  // Writes raw bytes to the client on `stream`.
  void send_raw(uint32_t stream, std::vector<uint8_t> bytes);
  // The peer finishes its sending side of `stream`.
  void finish(uint32_t stream);
  // The peer stops accepting data on `stream`: later writes fail without losing the connection.
  void stop_sending(uint32_t stream);
  size_t streams() const;
  bool closed() const;

  struct StreamPipes {
    std::shared_ptr<Pipe> to_server = std::make_shared<Pipe>();
    std::shared_ptr<Pipe> to_client = std::make_shared<Pipe>();
    std::atomic<bool> stopped = false;
  };

 private:
  friend class MemoryServer;
  std::weak_ptr<MemoryServer> server_;
  uint64_t id_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<StreamPipes>> streams_;
  std::optional<std::string> close_reason_;
};

class MemoryServer : public std::enable_shared_from_this<MemoryServer> {
 public:
  using Handler = std::function<Reply(const Request&)>;

  explicit MemoryServer(Handler handler) : handler_(std::move(handler)) {}

  // A connector for the storage client: a new connection per call, or a failure while refusing.
  QuicConnector connector();
  std::shared_ptr<MemoryConnection> connect();
  // Refuses the next `count` connection attempts.
  void refuse(size_t count) { refusals_ = count; }
  void refuse_all() { refusals_ = SIZE_MAX; }
  size_t connect_attempts() const { return attempts_; }
  std::shared_ptr<MemoryConnection> latest() const;
  std::vector<Request> requests() const;
  // Streams refuse to open once this many exist on a connection.
  void limit_streams(size_t limit) { stream_limit_ = limit; }
  size_t stream_limit() const { return stream_limit_; }
  void set_handler(Handler handler);

 private:
  friend class MemoryConnection;
  void serve(std::shared_ptr<MemoryConnection> connection, uint32_t index,
             std::shared_ptr<MemoryConnection::StreamPipes> pipes);
 public:
  Reply handle(const Request& request);

 private:

  mutable std::mutex lock_;
  Handler handler_;
  std::vector<Request> requests_;
  std::shared_ptr<MemoryConnection> latest_;
  std::atomic<size_t> refusals_ = 0;
  std::atomic<size_t> attempts_ = 0;
  std::atomic<uint64_t> next_id_ = 1;
  std::atomic<size_t> stream_limit_ = SIZE_MAX;
};

}  // namespace vesk::transport::quic::testing
