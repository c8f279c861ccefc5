// What the storage client needs of one QUIC connection: bidirectional streams whose sending half
// takes gathered writes and whose receiving half hands out chunks with their stream offsets, closing
// with an application code and reason, waiting for the close, and the close reason, statistics and
// stable identifier. The QUIC engine implements it over UDP; tests may put other transports behind
// it. Every operation is safe from any task; one task reads a receiving half at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "storage/fragment/shared_bytes.h"

namespace vesk::transport::quic {

struct StreamChunk {
  storage::SharedBytes bytes;
  uint64_t offset = 0;
};

// Why a stream operation failed. `connection_lost` tells a lost connection from a failure of the
// stream alone; `peer_transport_code` is the transport error code when the peer closed the
// connection with one.
struct StreamFailure {
  bool connection_lost = false;
  std::optional<uint64_t> peer_transport_code;
  std::string description;
};

class QuicSendStream {
 public:
  virtual ~QuicSendStream() = default;
  // Queues every byte of `parts`, in order; completes when all are queued.
  virtual asio::awaitable<std::expected<void, StreamFailure>> write_all(std::span<const storage::SharedBytes> parts) = 0;
};

class QuicRecvStream {
 public:
  virtual ~QuicRecvStream() = default;
  // The next chunk of at most `max_bytes`, in arrival order; none once the peer finished the stream.
  virtual asio::awaitable<std::expected<std::optional<StreamChunk>, StreamFailure>> read_chunk(size_t max_bytes) = 0;
};

struct BidiStream {
  std::shared_ptr<QuicSendStream> send;
  std::shared_ptr<QuicRecvStream> recv;
};

class QuicConnection {
 public:
  virtual ~QuicConnection() = default;
  virtual asio::awaitable<std::expected<BidiStream, std::string>> open_bidi_stream() = 0;
  // Starts closing with an application error code and reason; streams fail from then on.
  virtual void close(uint64_t application_code, std::string_view reason) = 0;
  // Completes once the connection has completely closed.
  virtual asio::awaitable<void> wait_closed() = 0;
  // The reason the connection closed, in debug form; none while it is open.
  virtual std::optional<std::string> close_reason() const = 0;
  virtual std::string stats() const = 0;
  virtual uint64_t stable_id() const = 0;
};

using SharedQuicConnection = std::shared_ptr<QuicConnection>;

}  // namespace vesk::transport::quic
