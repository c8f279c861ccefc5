/*
 * Runs QUIC connections, client and server, on ngtcp2 with GnuTLS: packets go into the library,
 * its callbacks fill per-stream state, and flush() writes out what the library then has to send.
 * One mutex per connection guards the library object, the streams and the end state. Stream reads
 * and writes are coroutines that check this state under the lock, release it and wait for a
 * notification. A client owns a connected socket with a receive loop, while a server connection is
 * fed its packets from outside and sends through a callback. Ending is one-way: end() records the
 * failures and wakes the waiters.
 */
#include "transport/quic/engine/quic_engine.h"

#include <sys/random.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/core.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "base/runtime/notify.h"
#include "base/runtime/runtime.h"
#include "storage/concurrency/async.h"

namespace vesk::transport::quic::engine {
namespace {

using storage::SharedBytes;

// Upper bound of one outgoing packet: flush() and write_close() give the library a buffer of this
// size.
constexpr size_t kPacketBytes = 1452;
// Must stay within the 20 bytes QUIC version 1 allows for a connection id, and at or above the 8
// it demands of a client's first destination id.
constexpr size_t kCidBytes = 18;
// The kernel caps the request at its own maximum (net.core.rmem_max / wmem_max).
constexpr int kSocketBufferBytes = 16 << 20;
// Datagrams read in one wake-up of a client's receive loop, each into a slot of the largest size.
constexpr size_t kBatchDatagrams = 32;
constexpr size_t kDatagramBytes = 65536;
std::atomic<uint64_t> g_next_connection_id = 1;
constexpr uint64_t kNoTimer = 0;

// Nanoseconds of the steady clock. arm_timer() turns the library's deadlines back into time points
// of the same clock, so the two must not drift apart.
ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// getrandom may deliver fewer bytes than asked for, so the loop moves on by what it got until the
// range is full.
void random_bytes(uint8_t* dest, size_t length) {
  while (length > 0) {
    const ssize_t got = getrandom(dest, length, 0);
    if (got <= 0) continue;
    dest += got;
    length -= static_cast<size_t>(got);
  }
}

// `length` must not exceed the library's fixed id array.
ngtcp2_cid random_cid(size_t length) {
  ngtcp2_cid cid{};
  cid.datalen = length;
  random_bytes(cid.data, length);
  return cid;
}

// One bidirectional stream's buffers: chunks received and not yet read, and the bytes written that
// the peer has not acknowledged yet (the library reads them from here until then).
struct StreamState {
  int64_t id = -1;
  std::deque<StreamChunk> chunks;
  uint64_t received = 0;
  bool fin = false;
  std::optional<StreamFailure> recv_failure;
  base::Notify readable;

  // Offsets here count from the start of the stream: segments_start is that of the first byte
  // still held, and segments_start <= sent <= queued. With 100 bytes acknowledged in whole
  // segments, 120 sent and 150 written, they read 100, 120 and 150.
  std::deque<SharedBytes> segments;
  uint64_t segments_start = 0;
  uint64_t queued = 0;
  uint64_t sent = 0;
  std::optional<StreamFailure> send_failure;
  base::Notify writable;
};

}  // namespace

struct EngineConnection::Impl : std::enable_shared_from_this<EngineConnection::Impl> {
  mutable std::mutex lock;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  // The TLS session points at this member, so it has to stay at one address for as long as the
  // session lives.
  ngtcp2_crypto_conn_ref conn_ref{};
  bool server = false;
  uint64_t id = g_next_connection_id.fetch_add(1);
  asio::any_io_executor executor;
  // Runs the receive loop and the socket's close, so that they never overlap.
  asio::strand<asio::any_io_executor> socket_strand{asio::make_strand(base::runtime_handle()->executor())};
  // A client has `socket`, a server connection has `send`; send_packet() and end() choose their
  // path by whether the socket is set.
  std::shared_ptr<asio::ip::udp::socket> socket;
  PacketSender send;
  asio::ip::udp::endpoint local;
  asio::ip::udp::endpoint remote;
  std::unique_ptr<asio::steady_timer> timer;
  // The deadline the timer waits for; kNoTimer when no wait is pending.
  ngtcp2_tstamp armed_expiry = kNoTimer;
  // Streams the library still has open. The read and write halves share the state, so it outlives
  // its removal from this map.
  std::map<int64_t, std::shared_ptr<StreamState>> streams;
  StreamAcceptor acceptor;
  // Streams the peer opened during the current batch, kept until the lock is released and
  // hand_out() can run.
  std::vector<std::shared_ptr<StreamState>> accepted;
  std::vector<std::vector<uint8_t>> local_ids;
  bool handshake_done = false;
  // Set once by end() and not cleared; from then on flush(), on_timer() and on_packets() return
  // without touching the library.
  bool ended = false;
  // Set only when the connection ends before the handshake is done; connect_client() reports it.
  std::optional<std::string> failure;
  std::optional<std::string> close_reason;
  // Fires on success and on failure alike, so whoever waits must look at handshake_done
  // afterwards.
  storage::Signal handshake_signal;
  storage::Signal closed_signal;

  // Runs when the last holder lets go: the connection, a stream half or the receive loop. The
  // pending timer holds just a weak reference.
  ~Impl() {
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
  }

  // The addresses point into `local` and `remote`, so the result is valid only while this object
  // lives and those endpoints stay unchanged.
  ngtcp2_path path() {
    ngtcp2_path p{};
    p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(local.data());
    p.local.addrlen = static_cast<ngtcp2_socklen>(local.size());
    p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(remote.data());
    p.remote.addrlen = static_cast<ngtcp2_socklen>(remote.size());
    return p;
  }

  std::shared_ptr<StreamState> stream(int64_t stream_id) {
    auto it = streams.find(stream_id);
    return it == streams.end() ? nullptr : it->second;
  }

  // Runs with the lock held, so the `send` callback must not call back into this connection's
  // locking methods: the mutex is not recursive. A socket error is dropped because QUIC treats a
  // packet that did not get out like a lost one.
  void send_packet(std::span<const uint8_t> packet) {
    if (socket) {
      std::error_code ignored;
      socket->send(asio::buffer(packet.data(), packet.size()), 0, ignored);
    } else if (send) {
      send(packet, remote);
    }
  }

  // Ends the connection: every stream fails with `failure`, waiters wake, the socket closes.
  void end(StreamFailure stream_failure, std::string reason) {
    // The first end wins. A later failure, or the close() from the destructor, changes neither the
    // reason nor the failures of the streams.
    if (ended) return;
    ended = true;
    if (!close_reason) close_reason = std::move(reason);
    if (!handshake_done && !failure) failure = stream_failure.description;
    for (auto& [id, stream] : streams) {
      // A stream that already failed for a reason of its own keeps that more precise failure.
      if (!stream->recv_failure) stream->recv_failure = stream_failure;
      if (!stream->send_failure) stream->send_failure = stream_failure;
      stream->readable.notify_one();
      stream->writable.notify_one();
    }
    if (timer) timer->cancel();
    handshake_signal.fire();
    if (socket) {
      // The close is posted because the lock is held here and the receive loop may be busy on the
      // strand. It cancels the pending receive, and the loop then fires closed_signal on its way
      // out.
      asio::post(socket_strand, [self = shared_from_this()] {
        std::lock_guard guard(self->lock);
        std::error_code ignored;
        self->socket->close(ignored);
      });
    } else {
      // No receive loop exists without a socket, so nothing else would fire the signal.
      closed_signal.fire();
    }
  }

  // The library reported a failure: the peer closed, the connection timed out, or a local error
  // that the peer is told about.
  void fail(int rv) {
    // The peer's close frame supplies the texts. The numeric code goes into the failure only for a
    // transport close; an application code appears in the text alone, so the two number spaces are
    // not mixed up.
    if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
      ngtcp2_connection_close_error ccerr{};
      ngtcp2_conn_get_connection_close_error(conn, &ccerr);
      std::string text(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
      const bool transport = ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT;
      StreamFailure failure_value{true, transport ? std::optional<uint64_t>(ccerr.error_code) : std::nullopt,
                                  fmt::format("connection closed by peer with {} error {:#x}: {}",
                                              transport ? "transport" : "application", ccerr.error_code, text)};
      end(failure_value, fmt::format("{} {{ error_code: {:#x}, reason: \"{}\" }}",
                                     transport ? "ConnectionClosed" : "ApplicationClosed", ccerr.error_code, text));
      return;
    }
    // Nothing is written to the peer in these cases: QUIC drops a timed-out connection silently.
    if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      end({true, std::nullopt, "connection timed out"}, "TimedOut");
      return;
    }
    ngtcp2_connection_close_error ccerr{};
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    // The close packet is written before end(), which queues the closing of the socket.
    write_close(ccerr);
    end({true, std::nullopt, fmt::format("connection failed: {}", ngtcp2_strerror(rv))},
        fmt::format("LocallyFailed {{ error: \"{}\" }}", ngtcp2_strerror(rv)));
  }

  void write_close(const ngtcp2_connection_close_error& ccerr) {
    std::array<uint8_t, kPacketBytes> buffer;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const auto n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buffer.data(), buffer.size(), &ccerr, now_ts());
    if (n > 0) send_packet({buffer.data(), static_cast<size_t>(n)});
  }

  // The map is ordered by id, so the stream with the lowest id goes first until it has nothing
  // unsent or lands in `skipped`.
  std::shared_ptr<StreamState> next_to_send(const std::set<int64_t>& skipped) {
    for (auto& [id, stream] : streams) {
      if (stream->sent < stream->queued && !stream->send_failure && !skipped.contains(id)) return stream;
    }
    return nullptr;
  }

  // Describes the unsent bytes without copying them. With segments of 50 and 30 bytes from offset
  // 100 and 120 sent, the first gives its last 30 bytes and the second all 30. Whatever exceeds
  // `capacity` waits for a later round of flush().
  size_t unsent_vectors(StreamState& stream, ngtcp2_vec* out, size_t capacity) {
    size_t count = 0;
    uint64_t at = stream.segments_start;
    for (const auto& segment : stream.segments) {
      const uint64_t end = at + segment.size();
      if (end > stream.sent && count < capacity) {
        const uint64_t skip = stream.sent > at ? stream.sent - at : 0;
        // The library's vector type has a non-const base, but the bytes are only read.
        out[count].base = const_cast<uint8_t*>(segment.data() + skip);
        out[count].len = static_cast<size_t>(segment.size() - skip);
        ++count;
      }
      at = end;
    }
    return count;
  }

  // Writes every packet the library has to send now, stream data included, then arms the timer.
  void flush() {
    if (ended) return;
    std::array<uint8_t, kPacketBytes> buffer;
    // Streams blocked by flow control in this flush. Without the set, next_to_send() would return
    // the same blocked stream over and over.
    std::set<int64_t> skipped;
    for (;;) {
      ngtcp2_path_storage ps;
      ngtcp2_path_storage_zero(&ps);
      ngtcp2_pkt_info pi{};
      auto stream = next_to_send(skipped);
      std::array<ngtcp2_vec, 16> vectors;
      const size_t count = stream ? unsent_vectors(*stream, vectors.data(), vectors.size()) : 0;
      ngtcp2_ssize consumed = -1;
      // With the MORE flag the library may keep a packet open to add further frames. Stream id -1,
      // passed when no stream has data, lets it finish that packet and send acknowledgements and
      // other control frames.
      const auto n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, buffer.data(), buffer.size(), &consumed,
                                               NGTCP2_WRITE_STREAM_FLAG_MORE, stream ? stream->id : -1,
                                               vectors.data(), count, now_ts());
      // Bytes count as sent once the library has put them into a packet, which it can report along
      // with WRITE_MORE; so this comes before the result is examined.
      if (stream && consumed > 0) {
        stream->sent += static_cast<uint64_t>(consumed);
        stream->writable.notify_one();
      }
      // The unfinished packet lives in `buffer`, so the next round must pass the same buffer
      // unchanged. That is why it is declared outside the loop.
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        skipped.insert(stream->id);
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        // The failure also takes the stream out of next_to_send(), so the loop moves on.
        stream->send_failure = StreamFailure{false, std::nullopt, "stream closed for sending"};
        stream->writable.notify_one();
        continue;
      }
      if (n < 0) {
        fail(static_cast<int>(n));
        return;
      }
      // Zero means nothing may go out now, because nothing is pending or congestion control holds
      // it back. An arriving packet or the timer starts the next attempt.
      if (n == 0) break;
      send_packet({buffer.data(), static_cast<size_t>(n)});
    }
    arm_timer();
  }

  // Re-arms the timer only when the library's next deadline moved: every re-arm is a system call.
  void arm_timer() {
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
    if (expiry == armed_expiry) return;
    armed_expiry = expiry;
    // The library's value for having no deadline at all.
    if (expiry == UINT64_MAX) {
      timer->cancel();
      return;
    }
    const auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry));
    // Setting a new expiry cancels the earlier wait, whose handler then gets an error and returns.
    timer->expires_at(at);
    timer->async_wait([weak = weak_from_this()](std::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->on_timer();
    });
  }

  void on_timer() {
    std::unique_lock guard(lock);
    if (ended) return;
    // The wait is used up. Without this reset, arm_timer() would take an unchanged deadline for
    // one still being waited for and would not arm again.
    armed_expiry = kNoTimer;
    if (const int rv = ngtcp2_conn_handle_expiry(conn, now_ts()); rv != 0) {
      fail(rv);
      return;
    }
    flush();
  }

  // Takes packets that arrived together and answers once after all of them are read, so that one
  // acknowledgement can cover the batch; the accepted streams are handed out after the lock is released.
  void on_packets(std::span<const std::span<const uint8_t>> packets) {
    std::vector<std::shared_ptr<StreamState>> accepted_now;
    {
      std::lock_guard guard(lock);
      if (ended) return;
      ngtcp2_path p = path();
      int rv = 0;
      for (const auto& packet : packets) {
        ngtcp2_pkt_info pi{};
        rv = ngtcp2_conn_read_pkt(conn, &p, &pi, packet.data(), packet.size(), now_ts());
        // A failed read ends the connection, so the rest of the batch is not read.
        if (rv != 0) break;
      }
      if (rv != 0) {
        fail(rv);
      } else {
        flush();
      }
      // Done on failure too, so streams opened earlier in the batch still reach the acceptor,
      // where their halves report the failure.
      accepted_now.swap(accepted);
    }
    // The acceptor may read or write at once, which takes the same lock; calling it with the lock
    // held would deadlock.
    for (auto& stream : accepted_now) hand_out(stream);
  }

  void on_packet(std::span<const uint8_t> packet) { on_packets({&packet, 1}); }

  void hand_out(const std::shared_ptr<StreamState>& stream);
};

namespace {

using Impl = EngineConnection::Impl;

// The user data given to the library is the Impl that owns the connection object. The callbacks
// below run inside library calls made with the lock held, so they change state directly and must
// not lock.
Impl& impl_of(void* user_data) { return *static_cast<Impl*>(user_data); }

class EngineSend final : public QuicSendStream {
 public:
  EngineSend(std::shared_ptr<Impl> impl, std::shared_ptr<StreamState> stream)
      : impl_(std::move(impl)), stream_(std::move(stream)) {}

  // Queues the parts without copying their bytes into a buffer and finishes when all of them have
  // gone into packets, which is earlier than their acknowledgement. With 100 bytes queued before
  // and parts of 30, 0 and 20 bytes, the target is 150.
  asio::awaitable<std::expected<void, StreamFailure>> write_all(std::span<const SharedBytes> parts) override {
    uint64_t target = 0;
    {
      std::lock_guard guard(impl_->lock);
      if (stream_->send_failure) co_return std::unexpected(*stream_->send_failure);
      for (const auto& part : parts) {
        if (part.empty()) continue;
        // With nothing held, the next segment begins at the offset where all earlier data ended.
        if (stream_->segments.empty()) stream_->segments_start = stream_->queued;
        stream_->segments.push_back(part);
        stream_->queued += part.size();
      }
      target = stream_->queued;
      impl_->flush();
    }
    for (;;) {
      {
        std::lock_guard guard(impl_->lock);
        // Tested before the failure, so a write whose bytes all went out succeeds even when the
        // stream failed afterwards.
        if (stream_->sent >= target) co_return std::expected<void, StreamFailure>{};
        if (stream_->send_failure) co_return std::unexpected(*stream_->send_failure);
      }
      // Waits outside the lock scope: the coroutine may resume on another thread, and a std::mutex
      // must be unlocked by the thread that locked it. A wake-up proves nothing by itself, so the
      // loop checks the state again.
      co_await stream_->writable.notified();
    }
  }

 private:
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<StreamState> stream_;
};

class EngineRecv final : public QuicRecvStream {
 public:
  EngineRecv(std::shared_ptr<Impl> impl, std::shared_ptr<StreamState> stream)
      : impl_(std::move(impl)), stream_(std::move(stream)) {}

  // Answers in a fixed order: buffered chunks, then the end of the stream as an empty optional,
  // then a failure. Data that arrived before a failure is therefore still delivered, and a
  // finished stream ends normally even if the connection fails later.
  asio::awaitable<std::expected<std::optional<StreamChunk>, StreamFailure>> read_chunk(size_t max_bytes) override {
    for (;;) {
      {
        std::lock_guard guard(impl_->lock);
        if (!stream_->chunks.empty()) {
          StreamChunk chunk = std::move(stream_->chunks.front());
          stream_->chunks.pop_front();
          if (chunk.bytes.size() > max_bytes) {
            // A chunk of 1000 bytes at offset 500 read with a maximum of 400 yields 400 bytes at
            // 500 and puts back 600 at 900.
            StreamChunk rest{chunk.bytes.slice(max_bytes, chunk.bytes.size() - max_bytes), chunk.offset + max_bytes};
            chunk.bytes = chunk.bytes.slice(0, max_bytes);
            stream_->chunks.push_front(std::move(rest));
          }
          if (!impl_->ended) {
            // The peer gets new credit, for the stream and for the connection, only as the reader
            // takes bytes. A slow reader thus holds the sender back and bounds what is buffered;
            // the flush sends the updates.
            ngtcp2_conn_extend_max_stream_offset(impl_->conn, stream_->id, chunk.bytes.size());
            ngtcp2_conn_extend_max_offset(impl_->conn, chunk.bytes.size());
            impl_->flush();
          }
          co_return std::optional<StreamChunk>(std::move(chunk));
        }
        if (stream_->fin) co_return std::optional<StreamChunk>();
        if (stream_->recv_failure) co_return std::unexpected(*stream_->recv_failure);
      }
      co_await stream_->readable.notified();
    }
  }

 private:
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<StreamState> stream_;
};

int on_recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t offset, const uint8_t* data,
                        size_t length, void* user_data, void*) {
  auto stream = impl_of(user_data).stream(stream_id);
  if (!stream) return 0;
  if (length > 0) {
    // The bytes are copied because the library's data is valid only during the callback.
    stream->chunks.push_back(StreamChunk{SharedBytes::copy_of({data, length}), offset});
    stream->received = offset + length;
  }
  // The end can come with the last bytes or alone with length 0, in which case no chunk is queued.
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) stream->fin = true;
  stream->readable.notify_one();
  return 0;
}

// Releases segments acknowledged in full. With segments of 100 and 50 bytes from offset 0 and 120
// acknowledged, the first goes and segments_start becomes 100; the second stays because its end,
// 150, is not covered and the library may have to resend from it.
int on_acked_stream_data(ngtcp2_conn*, int64_t stream_id, uint64_t offset, uint64_t length, void* user_data, void*) {
  auto stream = impl_of(user_data).stream(stream_id);
  if (!stream) return 0;
  const uint64_t acked = offset + length;
  while (!stream->segments.empty() && stream->segments_start + stream->segments.front().size() <= acked) {
    stream->segments_start += stream->segments.front().size();
    stream->segments.pop_front();
  }
  return 0;
}

// Called by the library for streams the peer opens; local ones are registered in
// open_bidi_stream().
int on_stream_open(ngtcp2_conn*, int64_t stream_id, void* user_data) {
  Impl& impl = impl_of(user_data);
  auto stream = std::make_shared<StreamState>();
  stream->id = stream_id;
  impl.streams.emplace(stream_id, stream);
  impl.accepted.push_back(stream);
  return 0;
}

int on_stream_close(ngtcp2_conn*, uint32_t, int64_t stream_id, uint64_t app_error_code, void* user_data, void*) {
  Impl& impl = impl_of(user_data);
  auto stream = impl.stream(stream_id);
  if (!stream) return 0;
  const StreamFailure closed{false, std::nullopt, fmt::format("stream closed with code {}", app_error_code)};
  // A stream whose end was received keeps its normal end, and an earlier reset or stop keeps its
  // own message.
  if (!stream->fin && !stream->recv_failure) stream->recv_failure = closed;
  if (!stream->send_failure) stream->send_failure = closed;
  stream->readable.notify_one();
  stream->writable.notify_one();
  impl.streams.erase(stream_id);
  return 0;
}

int on_stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t app_error_code, void* user_data, void*) {
  auto stream = impl_of(user_data).stream(stream_id);
  if (!stream) return 0;
  stream->recv_failure = StreamFailure{false, std::nullopt, fmt::format("stream reset by peer with code {}", app_error_code)};
  stream->readable.notify_one();
  return 0;
}

int on_stream_stop_sending(ngtcp2_conn*, int64_t stream_id, uint64_t app_error_code, void* user_data, void*) {
  auto stream = impl_of(user_data).stream(stream_id);
  if (!stream) return 0;
  // Unsent bytes stay queued, but next_to_send() passes over the stream from now on, and a writer
  // still waiting for them gets this failure.
  stream->send_failure =
      StreamFailure{false, std::nullopt, fmt::format("stream stopped by peer with code {}", app_error_code)};
  stream->writable.notify_one();
  return 0;
}

int on_handshake_completed(ngtcp2_conn*, void* user_data) {
  // Set before the signal fires, because connect_client() tells success from failure by this flag.
  impl_of(user_data).handshake_done = true;
  impl_of(user_data).handshake_signal.fire();
  return 0;
}

void on_rand(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) { random_bytes(dest, length); }

int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void* user_data) {
  *cid = random_cid(length);
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  // Recorded so that local_ids() can tell the owner which destination ids belong to this
  // connection. Ids are added here and not removed.
  impl_of(user_data).local_ids.emplace_back(cid->data, cid->data + cid->datalen);
  return 0;
}

// The callbacks both sides share. The client adds its first-packet and retry handlers, the server
// its own first-packet handler and on_stream_open. Without the latter, data on a stream the peer
// opened finds no StreamState and is ignored.
ngtcp2_callbacks base_callbacks() {
  ngtcp2_callbacks callbacks{};
  callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
  callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
  callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
  callbacks.update_key = ngtcp2_crypto_update_key_cb;
  callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  callbacks.recv_stream_data = on_recv_stream_data;
  callbacks.acked_stream_data_offset = on_acked_stream_data;
  callbacks.stream_close = on_stream_close;
  callbacks.stream_reset = on_stream_reset;
  callbacks.stream_stop_sending = on_stream_stop_sending;
  callbacks.handshake_completed = on_handshake_completed;
  callbacks.rand = on_rand;
  callbacks.get_new_connection_id = on_new_connection_id;
  return callbacks;
}

void apply_settings(const EngineSettings& engine, ngtcp2_settings& settings, ngtcp2_transport_params& params) {
  // The default calls fill the whole structure, so they must come before the individual settings.
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  settings.cc_algo = engine.new_reno ? NGTCP2_CC_ALGO_RENO : NGTCP2_CC_ALGO_BBR;
  // The upper limits equal the initial windows announced below, so the windows do not grow beyond
  // the configured size.
  settings.max_window = engine.connection_window;
  settings.max_stream_window = engine.stream_window;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = engine.stream_window;
  params.initial_max_stream_data_bidi_remote = engine.stream_window;
  // Zero here and in the stream count keeps the peer from opening unidirectional streams.
  params.initial_max_stream_data_uni = 0;
  params.initial_max_data = engine.connection_window;
  params.initial_max_streams_bidi = engine.peer_bidi_streams;
  params.initial_max_streams_uni = 0;
  // The library counts in nanoseconds: 30000 ms becomes 30,000,000,000.
  params.max_idle_timeout = engine.idle_timeout_ms * NGTCP2_MILLISECONDS;
  params.max_datagram_frame_size = 0;
}

// Lets the TLS glue get from a session to its connection through the reference stored in
// attach_session().
ngtcp2_conn* conn_of(ngtcp2_crypto_conn_ref* ref) { return static_cast<Impl*>(ref->user_data)->conn; }

// Hands the session over to `impl`, whose destructor releases it; callers must not release it
// after this. impl.conn must already exist.
void attach_session(Impl& impl, gnutls_session_t session) {
  impl.session = session;
  impl.conn_ref.get_conn = conn_of;
  impl.conn_ref.user_data = &impl;
  gnutls_session_set_ptr(session, &impl.conn_ref);
  ngtcp2_conn_set_tls_native_handle(impl.conn, session);
}

// Reads, without waiting, the datagrams queued behind the first one of a wake-up, into the slots
// of `buffer` after the first; yields every datagram of the batch, the first one included.
std::vector<std::span<const uint8_t>> drain_datagrams(asio::ip::udp::socket& socket, std::vector<uint8_t>& buffer,
                                                      size_t first_bytes) {
  // The spans point into `buffer` and hold until the next receive overwrites it. Slot 2, for
  // example, starts at byte 131072.
  std::vector<std::span<const uint8_t>> packets{{buffer.data(), first_bytes}};
  for (size_t slot = 1; slot < kBatchDatagrams; ++slot) {
    uint8_t* at = buffer.data() + slot * kDatagramBytes;
    const ssize_t got = ::recv(socket.native_handle(), at, kDatagramBytes, MSG_DONTWAIT);
    // Normally this means the queue is empty. The slot limit also ends the loop under steady
    // traffic, so that answers go out after at most 32 datagrams.
    if (got < 0) break;
    packets.emplace_back(at, static_cast<size_t>(got));
  }
  return packets;
}

// Runs on the socket strand and holds its own reference to the connection state, so the state
// lives at least until the loop ends.
asio::awaitable<void> receive_loop(std::shared_ptr<Impl> impl) {
  std::vector<uint8_t> buffer(kBatchDatagrams * kDatagramBytes);
  for (;;) {
    std::error_code ec;
    const size_t n = co_await impl->socket->async_receive(asio::buffer(buffer.data(), kDatagramBytes),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    // A close by end() arrives here as an error with `ended` already set. Any other receive error,
    // such as a refused port reported on the connected socket, ends the connection now.
    if (ec) {
      std::lock_guard guard(impl->lock);
      if (!impl->ended) impl->end({true, std::nullopt, ec.message()}, fmt::format("SocketFailed(\"{}\")", ec.message()));
      break;
    }
    const auto packets = drain_datagrams(*impl->socket, buffer, n);
    impl->on_packets(packets);
  }
  impl->closed_signal.fire();
}

}  // namespace

// Defined here because it needs the complete stream classes. Both halves keep the connection state
// alive.
void EngineConnection::Impl::hand_out(const std::shared_ptr<StreamState>& stream) {
  if (acceptor) {
    acceptor(BidiStream{std::make_shared<EngineSend>(shared_from_this(), stream),
                        std::make_shared<EngineRecv>(shared_from_this(), stream)});
  }
}

void size_socket_buffers(asio::ip::udp::socket& socket) {
  // Errors are ignored because a connection also works with the system's default buffer sizes.
  std::error_code ignored;
  socket.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes), ignored);
}

std::string engine_settings_debug(const EngineSettings& s) {
  return fmt::format(
      "EngineSettings {{ idle_timeout_ms: {}, keep_alive_ms: {}, peer_bidi_streams: {}, "
      "connection_window: {}, stream_window: {}, congestion: {} }}",
      s.idle_timeout_ms, s.keep_alive_ms, s.peer_bidi_streams, s.connection_window,
      s.stream_window, s.new_reno ? "NewReno" : "Bbr");
}

EngineConnection::EngineConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// A connection nobody holds any more is closed, so that its socket and keep-alives end with it.
EngineConnection::~EngineConnection() { close(0, "dropped"); }

// Does not wait for the peer's stream limit: when it is used up, the library's error text comes
// back. Nothing is sent here, so the peer learns of the stream with its first data. The lock may
// be held throughout because the body does not suspend.
asio::awaitable<std::expected<BidiStream, std::string>> EngineConnection::open_bidi_stream() {
  std::lock_guard guard(impl_->lock);
  if (impl_->ended) co_return std::unexpected("connection closed");
  int64_t stream_id = -1;
  if (const int rv = ngtcp2_conn_open_bidi_stream(impl_->conn, &stream_id, nullptr); rv != 0) {
    co_return std::unexpected(std::string(ngtcp2_strerror(rv)));
  }
  auto stream = std::make_shared<StreamState>();
  stream->id = stream_id;
  impl_->streams.emplace(stream_id, stream);
  co_return BidiStream{std::make_shared<EngineSend>(impl_, stream), std::make_shared<EngineRecv>(impl_, stream)};
}

void EngineConnection::close(uint64_t application_code, std::string_view reason) {
  std::lock_guard guard(impl_->lock);
  if (impl_->ended) return;
  ngtcp2_connection_close_error ccerr{};
  ngtcp2_connection_close_error_set_application_error(&ccerr, application_code,
                                                      reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
  // Written before end() queues the closing of the socket. Stream data not sent by now is given
  // up, and its writers get the failure below.
  impl_->write_close(ccerr);
  impl_->end({true, std::nullopt, "connection closed locally"},
             fmt::format("LocallyClosed {{ error_code: {}, reason: \"{}\" }}", application_code, reason));
}

asio::awaitable<void> EngineConnection::wait_closed() { co_await impl_->closed_signal.wait(); }

std::optional<std::string> EngineConnection::close_reason() const {
  std::lock_guard guard(impl_->lock);
  return impl_->close_reason;
}

// Also works after the connection has ended, since the library object lives as long as the Impl.
// Times are converted from nanoseconds: 25,500,000 prints as 25.500.
std::string EngineConnection::stats() const {
  std::lock_guard guard(impl_->lock);
  ngtcp2_conn_stat stat{};
  ngtcp2_conn_get_conn_stat(impl_->conn, &stat);
  return fmt::format(
      "ConnectionStats {{ smoothed_rtt_ms: {:.3f}, min_rtt_ms: {:.3f}, cwnd: {}, bytes_in_flight: {}, "
      "delivery_rate_sec: {} }}",
      static_cast<double>(stat.smoothed_rtt) / NGTCP2_MILLISECONDS, static_cast<double>(stat.min_rtt) / NGTCP2_MILLISECONDS,
      stat.cwnd, stat.bytes_in_flight, stat.delivery_rate_sec);
}

uint64_t EngineConnection::stable_id() const { return impl_->id; }

void EngineConnection::receive_packet(std::span<const uint8_t> packet, const asio::ip::udp::endpoint& remote) {
  impl_->on_packet(packet);
}

void EngineConnection::receive_packets(std::span<const std::span<const uint8_t>> packets) { impl_->on_packets(packets); }

// The ids chosen here plus, on a server, the one the client first addressed. The list can grow
// while packets are handled, so a caller that routes by it has to fetch it again.
std::vector<std::vector<uint8_t>> EngineConnection::local_ids() const {
  std::lock_guard guard(impl_->lock);
  return impl_->local_ids;
}

bool EngineConnection::ended() const {
  std::lock_guard guard(impl_->lock);
  return impl_->ended;
}

// Takes ownership of `session`: it is released on the failure paths here and belongs to the Impl
// after attach_session(). A null result means the packet cannot start a connection or the library
// refused to create one.
std::shared_ptr<EngineConnection> accept_server(std::span<const uint8_t> packet, const asio::ip::udp::endpoint& local,
                                                const asio::ip::udp::endpoint& remote, EngineSettings engine,
                                                gnutls_session_t session, PacketSender send, StreamAcceptor acceptor) {
  ngtcp2_pkt_hd hd{};
  if (ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) {
    gnutls_deinit(session);
    return nullptr;
  }
  auto impl = std::make_shared<Impl>();
  impl->server = true;
  impl->executor = base::runtime_handle()->executor();
  impl->timer = std::make_unique<asio::steady_timer>(impl->executor);
  impl->local = local;
  impl->remote = remote;
  impl->send = std::move(send);
  impl->acceptor = std::move(acceptor);
  ngtcp2_callbacks callbacks = base_callbacks();
  callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  callbacks.stream_open = on_stream_open;
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  apply_settings(engine, settings, params);
  // The server has to send this id back in its transport parameters; the client checks it and
  // gives up the handshake if it is missing.
  params.original_dcid = hd.dcid;
  const ngtcp2_cid scid = random_cid(kCidBytes);
  impl->local_ids.emplace_back(scid.data, scid.data + scid.datalen);
  // The client keeps addressing the id it made up until it has seen the server's, so packets with
  // either one belong here.
  impl->local_ids.emplace_back(hd.dcid.data, hd.dcid.data + hd.dcid.datalen);
  ngtcp2_path path = impl->path();
  {
    std::lock_guard guard(impl->lock);
    if (ngtcp2_conn_server_new(&impl->conn, &hd.scid, &scid, &path, hd.version, &callbacks, &settings, &params, nullptr,
                               impl.get()) != 0) {
      gnutls_deinit(session);
      return nullptr;
    }
    attach_session(*impl, session);
  }
  auto connection = std::make_shared<EngineConnection>(impl);
  // ngtcp2_accept only examined the packet; this feeds it to the connection and sends the answer.
  // It runs outside the block above because it takes the lock itself. The returned connection may
  // already have ended if the packet was bad.
  connection->receive_packet(packet, remote);
  return connection;
}

// Finishes after the handshake has succeeded or failed. The session is owned from the start:
// released here on failures before attach_session(), and by the Impl afterwards.
asio::awaitable<std::expected<std::shared_ptr<EngineConnection>, ConnectFailure>> connect_client(ClientStart start) {
  using Step = ConnectFailure::Step;
  auto impl = std::make_shared<Impl>();
  impl->executor = base::runtime_handle()->executor();
  impl->timer = std::make_unique<asio::steady_timer>(impl->executor);
  impl->local = start.local;
  impl->remote = start.remote;
  auto socket = std::make_shared<asio::ip::udp::socket>(impl->executor);
  std::error_code ec;
  socket->open(start.remote.protocol(), ec);
  if (!ec) size_socket_buffers(*socket);
  // Each step runs only while `ec` is clear, so the first error survives and is reported as
  // Step::Bind, whichever step it came from.
  if (!ec) socket->bind(start.local, ec);
  if (!ec) socket->connect(start.remote, ec);
  // Binding to port 0 lets the system choose, so the real address is read back before the path is
  // built from it.
  if (!ec) impl->local = socket->local_endpoint(ec);
  if (ec) {
    gnutls_deinit(start.session);
    co_return std::unexpected(ConnectFailure{Step::Bind, ec.message()});
  }
  impl->socket = socket;

  ngtcp2_callbacks callbacks = base_callbacks();
  callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
  callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  apply_settings(start.settings, settings, params);
  const ngtcp2_cid dcid = random_cid(kCidBytes);
  const ngtcp2_cid scid = random_cid(kCidBytes);
  ngtcp2_path path = impl->path();
  {
    std::lock_guard guard(impl->lock);
    if (const int rv = ngtcp2_conn_client_new(&impl->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                              &settings, &params, nullptr, impl.get());
        rv != 0) {
      gnutls_deinit(start.session);
      co_return std::unexpected(ConnectFailure{Step::Start, ngtcp2_strerror(rv)});
    }
    attach_session(*impl, start.session);
    ngtcp2_conn_set_keep_alive_timeout(impl->conn, start.settings.keep_alive_ms * NGTCP2_MILLISECONDS);
    // Sends the client's first packet and arms the timer that repeats it if it is lost.
    impl->flush();
  }
  // Started even if the flush above ended the connection: the loop then fails on the closed socket
  // and fires closed_signal, which the failure path below waits for.
  asio::co_spawn(impl->socket_strand, receive_loop(impl), asio::detached);
  co_await impl->handshake_signal.wait();
  std::optional<std::string> failure;
  {
    std::lock_guard guard(impl->lock);
    if (!impl->handshake_done) failure = impl->failure.value_or("handshake failed");
  }
  if (failure) {
    // Waits for the receive loop to finish, so a caller that tries again does not overlap with it.
    co_await impl->closed_signal.wait();
    co_return std::unexpected(ConnectFailure{Step::Handshake, *failure});
  }
  co_return std::make_shared<EngineConnection>(std::move(impl));
}

}  // namespace vesk::transport::quic::engine
