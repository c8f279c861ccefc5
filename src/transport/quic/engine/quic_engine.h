// The QUIC engine: one connection of the sans-I/O QUIC library driven on the runtime, with its timer,
// its packet output and the buffering of its bidirectional streams. A client connection owns a UDP
// socket connected to its peer; a server connection shares its listener's socket and is fed the
// packets routed to it. Every public operation is safe from any thread: the library state and the
// stream buffers are guarded by one lock per connection, never held across a wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/udp.hpp>
#include <gnutls/gnutls.h>

#include "transport/quic/quic_connection.h"

namespace vesk::transport::quic::engine {

// The transport parameters and congestion control a connection is made with.
struct EngineSettings {
  uint64_t idle_timeout_ms = 30000;
  uint64_t keep_alive_ms = 500;
  uint64_t peer_bidi_streams = 8;
  uint64_t connection_window = 13421700;
  uint64_t stream_window = 5033136;
  bool new_reno = false;
};

// Gives a connection's UDP socket kernel buffers deep enough for a full congestion window in one
// burst: with the small defaults the receiver's queue overflows while it works through a burst,
// and every dropped datagram costs a loss recovery.
void size_socket_buffers(asio::ip::udp::socket& socket);

// The diagnostic text of the settings, for the connection log.
std::string engine_settings_debug(const EngineSettings& settings);

class EngineConnection;

// Hands out the streams the peer opens (server side).
using StreamAcceptor = std::function<void(BidiStream stream)>;

struct ClientStart {
  asio::ip::udp::endpoint local;
  asio::ip::udp::endpoint remote;
  EngineSettings settings;
  // A configured client session (credentials, ALPN, server name, verification); the connection
  // takes it over.
  gnutls_session_t session = nullptr;
};

// Why a client connection did not come up, and at which step.
struct ConnectFailure {
  enum class Step { Bind, Start, Handshake };
  Step step = Step::Handshake;
  std::string reason;
};

// Starts a client connection over a new socket bound to `start.local`. Completes once the handshake
// finished, or with the reason it failed.
asio::awaitable<std::expected<std::shared_ptr<EngineConnection>, ConnectFailure>> connect_client(ClientStart start);

class EngineConnection final : public QuicConnection, public std::enable_shared_from_this<EngineConnection> {
 public:
  struct Impl;
  explicit EngineConnection(std::shared_ptr<Impl> impl);
  ~EngineConnection() override;

  asio::awaitable<std::expected<BidiStream, std::string>> open_bidi_stream() override;
  void close(uint64_t application_code, std::string_view reason) override;
  asio::awaitable<void> wait_closed() override;
  std::optional<std::string> close_reason() const override;
  std::string stats() const override;
  uint64_t stable_id() const override;

  // Server side: takes one packet that arrived from `remote`.
  void receive_packet(std::span<const uint8_t> packet, const asio::ip::udp::endpoint& remote);
  // Server side: takes packets that arrived together, answering once after all of them.
  void receive_packets(std::span<const std::span<const uint8_t>> packets);
  // The connection ids the peer may address this connection by.
  std::vector<std::vector<uint8_t>> local_ids() const;
  bool ended() const;
  Impl& impl() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// Server side: a connection for a first packet that opens one, answering through `send`; none when
// the packet opens no connection.
using PacketSender = std::function<void(std::span<const uint8_t> packet, const asio::ip::udp::endpoint& remote)>;
std::shared_ptr<EngineConnection> accept_server(std::span<const uint8_t> packet, const asio::ip::udp::endpoint& local,
                                                const asio::ip::udp::endpoint& remote, EngineSettings settings,
                                                gnutls_session_t session, PacketSender send, StreamAcceptor acceptor);

}  // namespace vesk::transport::quic::engine
