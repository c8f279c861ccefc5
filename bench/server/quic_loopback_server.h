// A storage server on the loopback interface built on the same QUIC engine as the client: a UDP
// socket, TLS 1.3 with a self-signed certificate made at start, the "vesk-storage/0.4" protocol, and
// a handler that answers each request. It can drop its connections to make the client reconnect.
// Thread-safe; its tasks run on the runtime, the handler on the worker that read the request.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include "quic_reply.h"
#include "transport/quic/engine/quic_engine.h"

namespace vesk::loopback {

namespace engine = transport::quic::engine;

class QuicLoopbackServer : public std::enable_shared_from_this<QuicLoopbackServer> {
 public:
  // Listens on `address` ("127.0.0.1" or "::1") with a port of its own; `port` 0 picks a free one.
  using Handler = std::function<Reply(const Request&)>;

  static std::shared_ptr<QuicLoopbackServer> start(Handler handler, std::string address = "127.0.0.1",
                                                   uint16_t port = 0);
  ~QuicLoopbackServer();

  uint16_t port() const { return port_; }
  // "vesk://127.0.0.1:<port>" and the like.
  std::string url(std::string_view scheme = "vesk") const;
  // Closes every connection with an application error, as a restarting server does.
  void drop_connections();
  void stop();
  size_t connections_accepted() const;
  // The server's self-signed certificate for "localhost", PEM-encoded.
  std::string certificate_pem() const;
  // Its private key, PEM-encoded (PKCS#8).
  std::string private_key_pem() const;

  struct Tls;

 private:
  QuicLoopbackServer();
  asio::awaitable<void> receive_loop();
  struct Datagram {
    std::span<const uint8_t> bytes;
    asio::ip::udp::endpoint from;
  };
  void drain_queued(std::vector<uint8_t>& buffer, std::vector<Datagram>& datagrams);
  void deliver(const std::vector<Datagram>& datagrams);
  // The connection a datagram is addressed to; none for a datagram that may open one.
  std::shared_ptr<engine::EngineConnection> route(std::span<const uint8_t> packet) const;
  void hand_over(const std::shared_ptr<engine::EngineConnection>& connection,
                 std::span<const std::span<const uint8_t>> packets);
  void add_routes(const std::shared_ptr<engine::EngineConnection>& connection);
  void accept(std::span<const uint8_t> packet, const asio::ip::udp::endpoint& from);

  std::shared_ptr<const Handler> handler_;
  std::shared_ptr<Tls> tls_;
  std::shared_ptr<asio::ip::udp::socket> socket_;
  // Runs the receive loop and the socket's close, so that they never overlap.
  asio::strand<asio::any_io_executor> strand_;
  asio::ip::udp::endpoint local_;
  uint16_t port_ = 0;
  std::string address_;
  mutable std::mutex lock_;
  std::map<std::vector<uint8_t>, std::shared_ptr<engine::EngineConnection>> routes_;
  std::vector<std::shared_ptr<engine::EngineConnection>> connections_;
};

}  // namespace vesk::loopback
