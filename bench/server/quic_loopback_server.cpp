// g++ 12 at -O3 falsely reports the comparison of two connection ids in the route map's lookups as
// reading past the largest object (-Wstringop-overread): the range it derives for the compared length
// includes lengths no vector can have. The report lands in the standard library's map code that this
// file instantiates, so the warning is off from before the includes to the end of this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#include "quic_loopback_server.h"

#include <sys/socket.h>

#include <ctime>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/core.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "transport/quic/quic_connect_options.h"
#include "transport/quic/response_assembler.h"

namespace vesk::loopback {

using namespace transport::quic;

// Datagrams read in one wake-up of the receive loop, each into a slot of the largest size.
constexpr size_t kDrainedDatagrams = 64;
// Larger than any UDP payload, so a datagram is never cut short by its slot.
constexpr size_t kDatagramBytes = 65536;

// Leaves TLS 1.3 as the sole version, since QUIC is defined on it, and turns off the compatibility
// mode meant for TLS over TCP.
constexpr const char* kServerPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-SECP256R1:+GROUP-X25519:+GROUP-SECP384R1:+GROUP-SECP521R1";

// A self-signed certificate for "localhost" and its key, made once per server.
struct QuicLoopbackServer::Tls {
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t certificate = nullptr;

  // The order matters: the key must exist before the certificate can take its public half, and
  // signing comes after every field is set because the signature covers them all.
  Tls() {
    gnutls_x509_privkey_init(&key);
    gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
    gnutls_x509_crt_init(&certificate);
    gnutls_x509_crt_set_version(certificate, 3);
    const unsigned char serial[] = {0x01, 0x02, 0x03};
    gnutls_x509_crt_set_serial(certificate, serial, sizeof serial);
    const time_t now = std::time(nullptr);
    // Valid from an hour ago (3600 s) until a day from now (86400 s); the hour back tolerates a
    // peer whose clock runs slightly behind.
    gnutls_x509_crt_set_activation_time(certificate, now - 3600);
    gnutls_x509_crt_set_expiration_time(certificate, now + 86400);
    gnutls_x509_crt_set_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, "localhost", 9);
    gnutls_x509_crt_set_subject_alt_name(certificate, GNUTLS_SAN_DNSNAME, "localhost", 9, GNUTLS_FSAN_SET);
    // Marks the certificate as an authority with no path length limit, so a client can be given it
    // as its trust root.
    gnutls_x509_crt_set_basic_constraints(certificate, 1, -1);
    gnutls_x509_crt_set_key(certificate, key);
    // The certificate is passed as its own issuer, which is what makes it self-signed.
    gnutls_x509_crt_sign2(certificate, certificate, key, GNUTLS_DIG_SHA256, 0);
    gnutls_certificate_allocate_credentials(&credentials);
    gnutls_certificate_set_x509_key(credentials, &certificate, 1, key);
  }
  ~Tls() {
    gnutls_certificate_free_credentials(credentials);
    gnutls_x509_crt_deinit(certificate);
    gnutls_x509_privkey_deinit(key);
  }

  // Makes a fresh session for each connection being accepted. GnuTLS keeps a pointer to the
  // credentials rather than a copy, so this object must outlive the sessions it makes.
  gnutls_session_t new_session() const {
    gnutls_session_t session = nullptr;
    // QUIC does not use the TLS EndOfEarlyData message, hence the last flag beside the one that
    // allows early data.
    gnutls_init(&session, GNUTLS_SERVER | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
    gnutls_priority_set_direct(session, kServerPriority, nullptr);
    ngtcp2_crypto_gnutls_configure_server_session(session);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    // The cast is there because gnutls_datum_t has no const form.
    gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(kStorageAlpn.data())),
                            static_cast<unsigned>(kStorageAlpn.size())};
    // With the mandatory flag, a client that offers no matching protocol fails the handshake
    // instead of going on without one.
    gnutls_alpn_set_protocols(session, &protocol, 1, GNUTLS_ALPN_MANDATORY);
    return session;
  }
};

namespace {

// Serves one stream the client opened: requests in, the handler's answers out.
asio::awaitable<void> serve_stream(std::shared_ptr<const QuicLoopbackServer::Handler> handler, uint64_t connection_id, BidiStream stream) {
  // The assembler's callback is a plain function and cannot await a write, so it queues encoded
  // replies here and the loop below sends them after feed() returns.
  std::vector<std::vector<uint8_t>> replies;
  ResponseAssembler requests(kMaxMessageSize + 1, kSessionHeaderBytes,
                             [&](const CommandHeader& header, CommandResult<storage::SharedBytes> payload) {
                               Request request{header, {}, 0, connection_id};
                               if (payload) request.payload.assign(payload->data(), payload->data() + payload->size());
                               Reply reply = (*handler)(request);
                               // A reply with neither payload nor status sends nothing. Otherwise
                               // the request's command, command id and session id are echoed, so
                               // that the client can match the answer to its request.
                               if (reply.payload || reply.status) {
                                 replies.push_back(encode_reply(header.cmd, header.command_id, header.session_id, reply));
                               }
                               return true;
                             });
  for (;;) {
    auto reading = stream.recv->read_chunk(1 << 20);
    auto chunk = co_await std::move(reading);
    // Ends the stream's task on a read error as well as at the end of the stream.
    if (!chunk || !*chunk) co_return;
    if (!requests.feed((*chunk)->offset, std::move((*chunk)->bytes))) co_return;
    std::vector<storage::SharedBytes> parts;
    for (auto& reply : replies) parts.push_back(storage::SharedBytes::copy_of(reply));
    replies.clear();
    // A chunk may hold only part of a request and so produce no reply; one that completes several
    // requests has their replies written together.
    if (parts.empty()) continue;
    auto writing = stream.send->write_all(parts);
    if (!co_await std::move(writing)) co_return;
  }
}

}  // namespace

std::shared_ptr<QuicLoopbackServer> QuicLoopbackServer::start(Handler handler, std::string address,
                                                              uint16_t port) {
  // The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
  // shared_ptr before the receive loop runs, because the loop calls shared_from_this().
  std::shared_ptr<QuicLoopbackServer> server(new QuicLoopbackServer());
  server->handler_ = std::make_shared<const Handler>(std::move(handler));
  server->tls_ = std::make_shared<Tls>();
  server->address_ = address;
  server->socket_ = std::make_shared<asio::ip::udp::socket>(base::runtime_handle()->executor());
  const asio::ip::udp::endpoint local(asio::ip::make_address(address), port);
  server->socket_->open(local.protocol());
  engine::size_socket_buffers(*server->socket_);
  server->socket_->bind(local);
  // Read back after the bind: with port 0 the system picks the port, and only now is it known.
  server->local_ = server->socket_->local_endpoint();
  server->port_ = server->local_.port();
  asio::co_spawn(server->strand_, server->receive_loop(), asio::detached);
  return server;
}

QuicLoopbackServer::QuicLoopbackServer() : strand_(asio::make_strand(base::runtime_handle()->executor())) {}

QuicLoopbackServer::~QuicLoopbackServer() = default;

std::string QuicLoopbackServer::url(std::string_view scheme) const {
  const bool v6 = address_.find(':') != std::string::npos;
  return v6 ? fmt::format("{}://[{}]:{}", scheme, address_, port_) : fmt::format("{}://{}:{}", scheme, address_, port_);
}

void QuicLoopbackServer::drop_connections() {
  std::vector<std::shared_ptr<engine::EngineConnection>> connections;
  {
    std::lock_guard guard(lock_);
    // The list and the routes are emptied together under the lock, and the connections are closed
    // after it is released. Later datagrams for them find no route and are treated as possible new
    // connections.
    connections.swap(connections_);
    routes_.clear();
  }
  for (auto& connection : connections) connection->close(1, "server restarting");
}

void QuicLoopbackServer::stop() {
  drop_connections();
  // Returns before the socket is closed. The close runs on the strand because an asio socket must
  // not be used from two threads at once; it aborts the pending receive, which ends the loop.
  // Capturing the socket keeps it alive until then.
  asio::post(strand_, [socket = socket_] {
    std::error_code ignored;
    socket->close(ignored);
  });
}

std::string QuicLoopbackServer::certificate_pem() const {
  gnutls_datum_t pem{};
  // GnuTLS allocates the text, so it is copied into the string and released with gnutls_free.
  gnutls_x509_crt_export2(tls_->certificate, GNUTLS_X509_FMT_PEM, &pem);
  std::string text(reinterpret_cast<const char*>(pem.data), pem.size);
  gnutls_free(pem.data);
  return text;
}

std::string QuicLoopbackServer::private_key_pem() const {
  gnutls_datum_t pem{};
  gnutls_x509_privkey_export2_pkcs8(tls_->key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &pem);
  std::string text(reinterpret_cast<const char*>(pem.data), pem.size);
  gnutls_free(pem.data);
  return text;
}

// Counts the connections accepted since the last drop_connections(), which empties the list; one
// that has ended by itself is still counted.
size_t QuicLoopbackServer::connections_accepted() const {
  std::lock_guard guard(lock_);
  return connections_.size();
}

// After each wake-up the datagrams already queued are read too, without waiting, and handed to their
// connections in batches, so that a burst costs one wake-up and one answer per connection rather
// than one per datagram.
asio::awaitable<void> QuicLoopbackServer::receive_loop() {
  // The loop holds a reference to the server, so dropping the outside references does not end it;
  // stop() does.
  auto self = shared_from_this();
  auto socket = socket_;
  // 64 slots of 65536 bytes make 4 MiB, allocated once. Each Datagram points into this buffer, so
  // its bytes are valid only until the next receive overwrites the slot.
  std::vector<uint8_t> buffer(kDrainedDatagrams * kDatagramBytes);
  std::vector<Datagram> datagrams;
  for (;;) {
    asio::ip::udp::endpoint from;
    std::error_code ec;
    auto receiving = socket->async_receive_from(asio::buffer(buffer.data(), kDatagramBytes), from,
                                                asio::redirect_error(asio::use_awaitable, ec));
    const size_t n = co_await std::move(receiving);
    if (ec == asio::error::operation_aborted || !socket->is_open()) co_return;
    // Any other error concerns a single receive, so the server keeps listening.
    if (ec) continue;
    datagrams.assign(1, Datagram{{buffer.data(), n}, from});
    drain_queued(buffer, datagrams);
    deliver(datagrams);
  }
}

void QuicLoopbackServer::drain_queued(std::vector<uint8_t>& buffer, std::vector<Datagram>& datagrams) {
  // Slot 0 holds the datagram that woke the loop, so at most 63 more are read here. Slot 3, for
  // instance, begins at byte 196608.
  for (size_t slot = 1; slot < kDrainedDatagrams; ++slot) {
    uint8_t* at = buffer.data() + slot * kDatagramBytes;
    asio::ip::udp::endpoint from;
    socklen_t from_size = static_cast<socklen_t>(from.capacity());
    const ssize_t got = ::recvfrom(socket_->native_handle(), at, kDatagramBytes, MSG_DONTWAIT, from.data(), &from_size);
    // A negative result usually means the queue is empty, and ends the drain; 0 is a valid empty
    // datagram and is kept.
    if (got < 0) return;
    // recvfrom wrote the address straight into the endpoint's storage, so asio has to be told its
    // actual length.
    from.resize(from_size);
    datagrams.push_back(Datagram{{at, static_cast<size_t>(got)}, from});
  }
}

// Groups neighbouring datagrams of one connection and keeps arrival order: for connections A, A,
// B, A it hands over batches of 2, 1 and 1. A datagram without a route first flushes the open
// batch and then goes to accept(), whose new routes already serve the datagrams after it.
void QuicLoopbackServer::deliver(const std::vector<Datagram>& datagrams) {
  std::shared_ptr<engine::EngineConnection> current;
  std::vector<std::span<const uint8_t>> batch;
  auto pass_batch = [&] {
    if (current && !batch.empty()) hand_over(current, batch);
    batch.clear();
  };
  for (const auto& datagram : datagrams) {
    auto connection = route(datagram.bytes);
    if (connection != current) pass_batch();
    current = connection;
    if (connection) {
      batch.push_back(datagram.bytes);
    } else {
      accept(datagram.bytes, datagram.from);
    }
  }
  // The last run has no following datagram to flush it.
  pass_batch();
}

std::shared_ptr<engine::EngineConnection> QuicLoopbackServer::route(std::span<const uint8_t> packet) const {
  ngtcp2_version_cid ids{};
  // Short-header packets do not state how long their connection id is, so the caller supplies it:
  // 18 bytes here, which the ids in routes_ must match for such packets to be found.
  if (ngtcp2_pkt_decode_version_cid(&ids, packet.data(), packet.size(), 18) != 0) return nullptr;
  const std::vector<uint8_t> dcid(ids.dcid, ids.dcid + ids.dcidlen);
  std::lock_guard guard(lock_);
  auto it = routes_.find(dcid);
  return it == routes_.end() ? nullptr : it->second;
}

void QuicLoopbackServer::hand_over(const std::shared_ptr<engine::EngineConnection>& connection,
                                   std::span<const std::span<const uint8_t>> packets) {
  connection->receive_packets(packets);
  // Handling packets can make the connection issue further ids, so the routes are refreshed after
  // each batch; a packet sent to an unrouted id would not reach it.
  add_routes(connection);
}

void QuicLoopbackServer::add_routes(const std::shared_ptr<engine::EngineConnection>& connection) {
  // The ids are fetched before locking, so that no connection code runs under lock_.
  const auto ids = connection->local_ids();
  std::lock_guard guard(lock_);
  for (const auto& local_id : ids) routes_[local_id] = connection;
}

void QuicLoopbackServer::accept(std::span<const uint8_t> packet, const asio::ip::udp::endpoint& from) {
  ngtcp2_version_cid ids{};
  if (ngtcp2_pkt_decode_version_cid(&ids, packet.data(), packet.size(), 18) != 0) return;
  auto socket = socket_;
  auto handler = handler_;
  // The stream callback needs the connection's id, but the connection exists only once
  // accept_server() returns. Both share this cell, which is filled in below and read when a stream
  // opens.
  auto id = std::make_shared<uint64_t>(0);
  auto connection = engine::accept_server(
      packet, local_, from, engine::EngineSettings{}, tls_->new_session(),
      [socket](std::span<const uint8_t> bytes, const asio::ip::udp::endpoint& to) {
        std::error_code ignored;
        // A failed send is treated like a lost datagram, which QUIC recovers from by sending the
        // data again.
        socket->send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, ignored);
      },
      [handler, id](BidiStream stream) { base::spawn_detached(serve_stream(handler, *id, std::move(stream))); });
  if (!connection) return;
  *id = connection->stable_id();
  {
    std::lock_guard guard(lock_);
    connections_.push_back(connection);
  }
  // Without these routes the client's next datagrams would come back to accept() instead of
  // reaching this connection.
  add_routes(connection);
}

}  // namespace vesk::loopback
#pragma GCC diagnostic pop
