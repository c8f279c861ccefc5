#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "error_set/traced_text.h"
#include "revision/util/log_capture.h"
#include "revision/util/temp_dir.h"
#include "transport/quic/quic_connect.h"
#include "transport/quic/quic_storage_client.h"
#include "transport/quic/quic_tls.h"
#include "server/quic_loopback_server.h"
#include "revision/util/run_task.h"
#include "transport/support/failure_text.h"

namespace vesk::transport::quic {
namespace {

using revision::testing::run;
using transport::testing::failure_text;
using storage::SharedBytes;
using loopback::QuicLoopbackServer;
using loopback::Reply;
using loopback::Request;

// Keeps what was put and gives it back.
struct FragmentStore {
  std::mutex lock;
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> fragments;

  Reply handle(const Request& request) {
    std::lock_guard guard(lock);
    switch (request.header.cmd) {
      case 0: return request.payload.at(0) == 0 ? Reply::ok({9, 0, 0, 0}) : Reply::ok();
      case 2: {
        std::vector<uint8_t> key(request.payload.begin(), request.payload.begin() + 48);
        fragments[key].assign(request.payload.begin() + 48, request.payload.end());
        return Reply::ok();
      }
      case 1: {
        auto it = fragments.find(request.payload);
        return it == fragments.end() ? Reply::error(4) : Reply::ok(it->second);
      }
      default: return Reply::ok();
    }
  }
};

QuicConnectOptions options_for(const std::string& url) {
  QuicConnectOptions options;
  options.target.url = url;
  return options;
}

class QuicLoopbackTest : public ::testing::Test {
 protected:
  std::shared_ptr<FragmentStore> store = std::make_shared<FragmentStore>();
  std::shared_ptr<QuicLoopbackServer> server =
      QuicLoopbackServer::start([store = store](const Request& request) { return store->handle(request); });

  void TearDown() override { server->stop(); }

  std::shared_ptr<QuicStorageClient> connect(const std::string& url) {
    QuicStorageClientParts parts;
    parts.options = options_for(url);
    auto client = run(connect_quic_storage_client(std::move(parts)));
    EXPECT_TRUE(client) << failure_text(client);
    return client ? *client : nullptr;
  }
};

storage::AddressWithId filled_address(uint8_t fill) {
  storage::AddressWithId address;
  address.address.bytes.fill(fill);
  return address;
}

TEST_F(QuicLoopbackTest, WholeFragmentsTravelBothWaysOverManyStreams) {
  auto client = connect(server->url());
  ASSERT_TRUE(client);
  auto session = run(client->authorize("label", {}));
  ASSERT_TRUE(session) << failure_text(session);
  EXPECT_EQ(*session, 9u);
  std::vector<uint8_t> payload(storage::FRAGMENT_SIZE_THRESHOLD);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
  const storage::Fragment header{0, static_cast<uint32_t>(payload.size()), payload.size()};
  for (uint8_t i = 0; i < 12; ++i) {
    auto put = run(client->put(*session, filled_address(i), header, SharedBytes::copy_of(payload)));
    ASSERT_TRUE(put) << failure_text(put);
  }
  for (uint8_t i = 0; i < 12; ++i) {
    auto fetched = run(client->get(*session, filled_address(i)));
    ASSERT_TRUE(fetched) << failure_text(fetched);
    EXPECT_EQ(fetched->header, header);
    ASSERT_EQ(fetched->payload.size(), payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), fetched->payload.data()));
  }
  EXPECT_EQ(run(client->get(*session, filled_address(99))).error().inner.kind(), error_set::ErrorKind::NotFound);
  {
    auto guard = run(client->client()->table_lock.read());
    EXPECT_EQ(client->client()->table.send.size(), kMaxStreams);
  }
  run(client->close());
}

// Each fragment's bytes differ from every other's at every offset, so a payload put together from
// datagrams of another command, out of order or with a gap shows.
std::vector<uint8_t> distinct_payload(uint8_t fill) {
  std::vector<uint8_t> payload(storage::FRAGMENT_SIZE_THRESHOLD);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31 + (i >> 8) + fill * 101);
  return payload;
}

// Many commands in flight at once move more than the connection's and a stream's receive windows,
// in bursts deeper than a socket's default queue: every fragment must still arrive whole and in order.
TEST_F(QuicLoopbackTest, ConcurrentTransfersBeyondTheWindowsArriveWhole) {
  auto client = connect(server->url());
  ASSERT_TRUE(client);
  auto session = run(client->authorize("label", {}));
  ASSERT_TRUE(session) << failure_text(session);
  constexpr int kWorkers = 8, kPerWorker = 12;
  static_assert(uint64_t{kWorkers} * kPerWorker * storage::FRAGMENT_SIZE_THRESHOLD > 13421700);
  std::atomic<int> whole = 0;
  auto transfer = [&](int worker) {
    for (int i = 0; i < kPerWorker; ++i) {
      const auto fill = static_cast<uint8_t>(worker * kPerWorker + i);
      const auto payload = distinct_payload(fill);
      const storage::Fragment header{0, static_cast<uint32_t>(payload.size()), payload.size()};
      if (!run(client->put(*session, filled_address(fill), header, SharedBytes::copy_of(payload)))) return;
    }
    for (int i = 0; i < kPerWorker; ++i) {
      const auto fill = static_cast<uint8_t>(worker * kPerWorker + i);
      const auto payload = distinct_payload(fill);
      auto fetched = run(client->get(*session, filled_address(fill)));
      if (fetched && fetched->payload.size() == payload.size() &&
          std::equal(payload.begin(), payload.end(), fetched->payload.data())) {
        ++whole;
      }
    }
  };
  std::vector<std::thread> workers;
  for (int worker = 0; worker < kWorkers; ++worker) workers.emplace_back(transfer, worker);
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(whole.load(), kWorkers * kPerWorker);
  run(client->close());
}

TEST_F(QuicLoopbackTest, ConnectorLogsTheCompletedConnectionOrNamesTheRemote) {
  revision::testing::LogCapture log;
  auto client = connect(server->url());
  ASSERT_TRUE(client);
  EXPECT_TRUE(log.contains(fmt::format("to {} for repository 00000000000000000000000000000000 complete in", server->url())));
  run(client->close());
  QuicStorageClientParts parts;
  parts.options = options_for("vesk://127.0.0.1:1");
  auto refused = run(connect_quic_storage_client(std::move(parts)));
  EXPECT_EQ(failure_text(refused), "connecting to vesk://127.0.0.1:1: connect: vesk://127.0.0.1:1");
}

TEST_F(QuicLoopbackTest, DroppedConnectionIsReestablished) {
  auto client = connect(server->url());
  ASSERT_TRUE(client);
  ASSERT_TRUE(run(client->put(1, filled_address(1), {0, 1, 1}, SharedBytes::copy_of(std::vector<uint8_t>{7}))));
  server->drop_connections();
  auto fetched = run(client->get(1, filled_address(1)));
  ASSERT_TRUE(fetched) << failure_text(fetched);
  EXPECT_EQ(client->client()->generation.load(), 2u);
  EXPECT_EQ(server->connections_accepted(), 1u);  // the dropped one is forgotten by the server
  run(client->close());
}

TEST_F(QuicLoopbackTest, HostNameTriesEachResolvedAddress) {
  revision::testing::LogCapture log;
  auto connection = run(quic_connect(options_for(fmt::format("vesk://localhost:{}", server->port()))));
  ASSERT_TRUE(connection) << failure_text(connection);
  EXPECT_TRUE(log.contains("Success QUIC connecting to 127.0.0.1:" + std::to_string(server->port())));
  (*connection)->close(0, "terminate");
}

TEST_F(QuicLoopbackTest, SecureSchemeVerifiesTheServerCertificate) {
  const auto url = server->url("vesks");
  auto refused = run(quic_connect(options_for(url)));
  if (!refused && failure_text(refused) == "failed to load native certificates") GTEST_SKIP() << "no system roots";
  EXPECT_EQ(failure_text(refused), "connect: " + url);
}

TEST_F(QuicLoopbackTest, SecureSchemeTrustsTheCaFileForTheGivenServerName) {
  revision::testing::TempDir dir;
  const auto ca_path = (dir.path() / "ca.pem").string();
  std::ofstream(ca_path) << server->certificate_pem();
  auto options = options_for(server->url("vesks"));
  options.ca_file = ca_path;
  options.target.server_name = "localhost";
  auto connection = run(quic_connect(options));
  if (!connection && failure_text(connection) == "failed to load native certificates") GTEST_SKIP() << "no system roots";
  ASSERT_TRUE(connection) << failure_text(connection);
  (*connection)->close(0, "terminate");

  options.target.server_name = "elsewhere.test";
  EXPECT_EQ(failure_text(run(quic_connect(options))), "connect: " + server->url("vesks"));
  const auto missing_path = (dir.path() / "missing.pem").string();
  options.ca_file = missing_path;
  EXPECT_EQ(failure_text(run(quic_connect(options))),
            "loading CA certificate from " + missing_path + ": failed to read certificate file: No such file or directory");
}

TEST_F(QuicLoopbackTest, ClientIdentityIsInstalledOrRefusedWithItsContext) {
  revision::testing::TempDir dir;
  auto other = QuicLoopbackServer::start([](const Request&) { return Reply::ok(); });
  const auto write = [&](const char* name, const std::string& text) {
    const auto path = (dir.path() / name).string();
    std::ofstream(path) << text;
    return path;
  };
  const auto certificate = write("client.pem", server->certificate_pem());
  const auto key = write("client.key", server->private_key_pem());
  const auto other_key = write("other.key", other->private_key_pem());
  other->stop();

  QuicTlsFiles files{std::nullopt, QuicClientIdentity{certificate, key}};
  auto crypto = build_quic_client_crypto(std::string(kStorageAlpn), files, false);
  ASSERT_TRUE(crypto) << failure_text(crypto);
  auto options = options_for(server->url());
  options.client_identity = files.client_identity;
  auto connection = run(quic_connect(options));
  ASSERT_TRUE(connection) << failure_text(connection);
  (*connection)->close(0, "terminate");

  files.client_identity = QuicClientIdentity{certificate, other_key};
  EXPECT_EQ(failure_text(build_quic_client_crypto(std::string(kStorageAlpn), files, false)),
            "building client auth certificate chain: the TLS library rejected the certificate chain or key");
  files.client_identity = QuicClientIdentity{certificate, certificate};
  EXPECT_EQ(failure_text(build_quic_client_crypto(std::string(kStorageAlpn), files, false)),
            "loading private key from " + certificate + ": no private keys found");
}

TEST(QuicConnect, NothingListeningEndsWithConnect) {
  const auto free_port = [] {
    asio::io_context io;
    asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
  }();
  const auto url = fmt::format("vesk://127.0.0.1:{}", free_port);
  EXPECT_EQ(failure_text(run(quic_connect(options_for(url)))), "connect: " + url);
  EXPECT_TRUE(failure_text(run(quic_connect(options_for("not a url")))).starts_with("remote not a url is invalid"));
}

TEST(QuicConnect, UrlWithoutPortUsesTheDefaultPort) {
  std::shared_ptr<QuicLoopbackServer> server;
  try {
    server = QuicLoopbackServer::start([](const Request&) { return Reply::ok(); }, "127.0.0.1", kDefaultStoragePort);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port " << kDefaultStoragePort << " is taken";
  }
  auto connection = run(quic_connect(options_for("vesk://127.0.0.1")));
  ASSERT_TRUE(connection) << failure_text(connection);
  (*connection)->close(0, "terminate");
  server->stop();
}

TEST(QuicConnect, IPv6LiteralConnectsWithoutBrackets) {
  std::shared_ptr<QuicLoopbackServer> server;
  try {
    server = QuicLoopbackServer::start([](const Request&) { return Reply::ok(); }, "::1");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  revision::testing::LogCapture log;
  auto connection = run(quic_connect(options_for(server->url())));
  ASSERT_TRUE(connection) << failure_text(connection);
  EXPECT_TRUE(log.contains("QUIC connecting to ::1 at [::1]:"));
  (*connection)->close(0, "terminate");
  server->stop();
}

TEST(QuicConnect, WindowsBeyondTheVarIntRangeAreRefused) {
  revision::testing::LogCapture log;
  auto settings = quic_engine_settings(QuicTransportSettings{std::nullopt, uint64_t{1} << 27, 100, false});
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->connection_window, 13421700u);
  EXPECT_EQ(settings->stream_window, 5033136u);
  const uint64_t bandwidth = uint64_t{1} << 62;
  auto refused = quic_engine_settings(QuicTransportSettings{std::nullopt, bandwidth, 1000, false});
  EXPECT_EQ(failure_text(refused), "<success>");  // (2^62 / 1000) x 1000 stays below 2^62
  refused = quic_engine_settings(QuicTransportSettings{std::nullopt, bandwidth, 1001, false});
  EXPECT_EQ(failure_text(refused), "client initialization failure");
  EXPECT_TRUE(log.contains(fmt::format("recv_window {} exceeds VarInt max", bandwidth / 1000 * 1001)));
}

TEST(QuicTls, PemFilesAreReadBlockByBlock) {
  revision::testing::TempDir dir;
  const auto write = [&](const char* name, const std::string& text) {
    const auto path = (dir.path() / name).string();
    std::ofstream(path) << text;
    return path;
  };
  const std::string certificate =
      "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
  const auto two = write("two.pem", certificate + "junk between\n" + certificate);
  auto loaded = load_certificates(two);
  ASSERT_TRUE(loaded) << failure_text(loaded);
  EXPECT_EQ(loaded->size(), 2u);
  EXPECT_EQ(loaded->at(0), (DerBytes{0x30, 0x03, 0x02, 0x01, 0x01}));
  EXPECT_TRUE(load_certificates(write("none.pem", "nothing here"))->empty());
  EXPECT_TRUE(failure_text(load_certificates(write("bad.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n")))
                  .starts_with("invalid certificate: "));
  EXPECT_EQ(failure_text(load_certificates((dir.path() / "missing.pem").string())),
            "failed to read certificate file: No such file or directory");
  EXPECT_EQ(failure_text(load_private_key(two)), "no private keys found");
  auto key = load_private_key(write("key.pem", certificate + "-----BEGIN PRIVATE KEY-----\nMAMCAQI=\n-----END PRIVATE KEY-----\n"));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->back(), 0x02);
  EXPECT_TRUE(failure_text(load_private_key((dir.path() / "missing.pem").string())).starts_with("malformed private key: "));
}

}  // namespace
}  // namespace vesk::transport::quic
