// vesk_repository_info through its export: the local way over a repository created in a temporary
// tree (the event's layout and texts), the failures of both ways with their messages (and that none
// sends the event), the server lookup by name against a loopback server; and the metadata address
// lookup underneath, local record first, else the server's, recorded locally on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/repository/repo_host.h"
#include "api/repository/repo_server.h"
#include "base/runtime/runtime.h"
#include "base/types/typed_bytes.h"
#include "error_set/traced_text.h"
#include "revision/config/global_config.h"
#include "revision/metadata/metadata_service.h"
#include "revision/repository/repository_metadata.h"
#include "revision/repository/repository_stores.h"
#include "revision/repository/write_token.h"
#include "revision/util/temp_dir.h"
#include "transport/connection/connection_cache.h"

namespace vesk::api::repository_testing {
namespace {

namespace fs = std::filesystem;

// Event 138 as the caller reads it.
struct SeenInfo {
  std::string location;
  std::string repository_id;
  std::string name;
  std::string description;
  std::string default_branch;
  std::string default_branch_name;
  std::string creator;
  uint64_t created = 0;
};

std::string text_at(const unsigned char* data, size_t offset) {
  VeskCString text;
  std::memcpy(&text, data + offset, sizeof text);
  if (text.ptr == nullptr) return "<null>";
  EXPECT_EQ(text.ptr[text.len], '\0');
  return std::string(text.ptr, text.len);
}

// Copies event 138 during the callback, while its texts are valid, and passes every event on.
struct InfoHost {
  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<InfoHost*>(context);
    if (event->type == VESK_EVENT_REPOSITORY_INFO) {
      const unsigned char* data = event->data.bytes;
      SeenInfo info;
      info.location = text_at(data, 0);
      info.repository_id.assign(reinterpret_cast<const char*>(data + 16), 16);
      info.name = text_at(data, 32);
      info.description = text_at(data, 48);
      info.default_branch.assign(reinterpret_cast<const char*>(data + 64), 16);
      info.default_branch_name = text_at(data, 80);
      info.creator = text_at(data, 96);
      std::memcpy(&info.created, data + 112, sizeof info.created);
      std::lock_guard guard(host->mutex);
      host->infos.push_back(std::move(info));
    }
    Host::callback(event, &host->events);
  }

  std::vector<SeenInfo> seen() {
    std::lock_guard guard(mutex);
    return infos;
  }

  std::mutex mutex;
  std::vector<SeenInfo> infos;
  Host events;
};

uint64_t now_millis() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

class RepositoryInfo : public RepositoryOperationTest {
 protected:
  void TearDown() override { base::block_on(transport::drain_connection_cache()); }

  fs::path root() const { return dir.path() / "tree"; }

  // A repository made by the create operation without a server.
  void create_local(const std::string& description, const std::string& identity) {
    VeskCommonArgs common{};
    const std::string path = root().native();
    common.repository_path = view(path);
    common.identity = view(identity);
    common.offline = 1;
    const std::string url = "project";
    VeskRepositoryCreateArgs args{};
    args.repository_url = view(url);
    args.description = view(description);
    Host host;
    ASSERT_EQ(vesk_repository_create(&common, &args, &host, &Host::callback), 0) << host.result_text();
  }

  int32_t info(const std::string& path, const std::string& url, bool local, InfoHost& host) {
    VeskCommonArgs common = common_for(path);
    common.local = local ? 1 : 0;
    VeskRepositoryInfoArgs args{view(url)};
    return vesk_repository_info(&common, &args, &host, &InfoHost::callback);
  }

  revision::testing::TempDir dir;
  vesk_test::ScopedEnv global_path_{revision::kGlobalPathVariable, (dir.path() / "global").native()};
};

TEST_F(RepositoryInfo, TheLocalWayReportsTheWorkingCopysRecord) {
  const uint64_t before = now_millis();
  ASSERT_NO_FATAL_FAILURE(create_local("", "alice"));
  InfoHost host;
  ASSERT_EQ(info(root().native(), "", true, host), 0) << host.events.result_text();
  const auto infos = host.seen();
  ASSERT_EQ(infos.size(), 1u);
  const SeenInfo& seen = infos[0];
  EXPECT_EQ(seen.location, root().native());
  EXPECT_EQ(seen.repository_id, revision::testing::read_file(root() / ".vesk/id"));
  EXPECT_EQ(seen.name, "project");
  EXPECT_EQ(seen.description, "");
  EXPECT_EQ(seen.default_branch_name, "main");
  EXPECT_EQ(seen.default_branch.size(), 16u);
  EXPECT_NE(seen.default_branch, std::string(16, '\0'));
  EXPECT_EQ(seen.creator, "alice");
  EXPECT_GE(seen.created, before);
  EXPECT_LE(seen.created, now_millis());
  // The event comes before the result, and the call ends normally.
  const auto types = host.events.types();
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[types.size() - 3], VESK_EVENT_REPOSITORY_INFO);
  EXPECT_EQ(types.back(), VESK_EVENT_END);
}

TEST_F(RepositoryInfo, FailuresSendNoEventAndCarryTheirMessage) {
  ASSERT_NO_FATAL_FAILURE(create_local("tools", ""));
  // A tree without a repository.
  revision::testing::TempDir empty;
  struct Case {
    const char* what;
    std::string path;
    bool local;
    std::string message;
  };
  const std::vector<Case> cases{
      {"local, no repository", empty.path().native(), true, "Failed to open repository"},
      {"server, no repository", empty.path().native(), false, "Invalid repository path"},
      // A creation without a server leaves the remote URL empty: no server to ask.
      {"server, working copy without remote", root().native(), false, "Invalid URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InfoHost host;
    EXPECT_NE(info(c.path, "", c.local, host), 0);
    EXPECT_TRUE(host.seen().empty());
    const auto trace = host.events.trace_messages();
    const std::string all = host.events.result_text() + " | " + [&trace] {
      std::string joined;
      for (const auto& t : trace) joined += t + " | ";
      return joined;
    }();
    EXPECT_NE(all.find(c.message), std::string::npos) << all;
  }
}

TEST_F(RepositoryInfo, TheServerIsAskedByNameAndItsRefusalIsReported) {
  RepositoryServer server;
  std::mutex seen_lock;
  std::vector<repo_wire::RepositoryGetRequest> requests;
  server.repository.repository_get = [&](::grpc::ServerContext&, const repo_wire::RepositoryGetRequest& request,
                                         repo_wire::RepositoryGetResponse&) {
    std::lock_guard guard(seen_lock);
    requests.push_back(request);
    return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, "no such repository");
  };
  InfoHost host;
  EXPECT_NE(info(std::string(), server.url() + "/team/game/", false, host), 0);
  EXPECT_TRUE(host.seen().empty());
  ASSERT_FALSE(host.events.trace_messages().empty());
  EXPECT_EQ(host.events.trace_messages().back(), "Failed to list repositories");
  std::lock_guard guard(seen_lock);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].lookup_case(), repo_wire::RepositoryGetRequest::kName);
  EXPECT_EQ(requests[0].name(), "team/game");
}

TEST_F(RepositoryInfo, AUrlWithoutSchemeGetsTheDefaultOne) {
  InfoHost host;
  EXPECT_NE(info(std::string(), "127.0.0.1:1/game", false, host), 0);
  EXPECT_TRUE(host.seen().empty());
  ASSERT_FALSE(host.events.trace_messages().empty());
  EXPECT_EQ(host.events.trace_messages().back(), "Failed to connect to remote repository vesks://127.0.0.1:1/game");
}

// A server that knows only the repository's metadata address, or cannot be asked.
class AddressServer : public revision::RemoteConnection, public revision::MetadataService {
 public:
  storage::Task<storage::TransportResult<storage::StorageSession>> start_session(std::string, base::Id16) override {
    co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"storage"}));
  }
  void begin_call(base::Id16, std::string) override {}
  revision::ConnectionTarget target() const override { return {}; }
  storage::Task<storage::TransportResult<base::Address>> repository_metadata_get(base::Id16) override {
    ++gets;
    if (!address) {
      co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{}));
    }
    co_return *address;
  }
  storage::Task<storage::TransportResult<revision::MetadataSwap>> repository_metadata_set(base::Id16, base::Address,
                                                                                         base::Address) override {
    co_return revision::MetadataSwap{};
  }
  storage::Task<storage::TransportResult<base::Address>> branch_metadata_get(base::Id16, base::Id16) override {
    co_return base::Address{};
  }
  storage::Task<storage::TransportResult<revision::MetadataSwap>> branch_metadata_set(base::Id16, base::Id16,
                                                                                     base::Address,
                                                                                     base::Address) override {
    co_return revision::MetadataSwap{};
  }

  std::optional<base::Address> address;
  int gets = 0;
};

class RepositoryMetadataAddress : public ::testing::Test {
 protected:
  // A context over fresh in-memory stores, holding the write token, connected to `server` (none:
  // offline).
  revision::RepositoryRef context(std::shared_ptr<AddressServer> server) {
    auto stores = base::block_on(revision::open_in_memory_stores());
    EXPECT_TRUE(stores);
    revision::ConnectOutcome outcome =
        server ? revision::ConnectOutcome(server)
               : revision::ConnectOutcome(
                     std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NoRemote{})));
    revision::WriteToken token = base::block_on(revision::acquire_write_token(dir.path()));
    return std::make_shared<revision::RepositoryContext>(revision::with_write_token(
        revision::new_repository_context(std::nullopt, stores->immutable_store, stores->mutable_store, repository_id,
                                         base::Id16{}, std::move(outcome), nullptr, true),
        std::move(token)));
  }

  static base::Address address_of(uint8_t seed) {
    base::Address address;
    for (size_t i = 0; i < address.bytes.size(); ++i) address.bytes[i] = static_cast<uint8_t>(seed + i);
    return address;
  }

  revision::testing::TempDir dir;
  base::Id16 repository_id = [] {
    base::Id16 id;
    id.bytes.fill(0x5A);
    return id;
  }();
};

TEST_F(RepositoryMetadataAddress, TheServersAddressIsRecordedSoTheNextReadStaysLocal) {
  auto server = std::make_shared<AddressServer>();
  server->address = address_of(7);
  auto repository = context(server);
  auto first = base::block_on(revision::load_repository_metadata(repository));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, address_of(7));
  EXPECT_EQ(server->gets, 1);
  server->address.reset();
  auto second = base::block_on(revision::load_repository_metadata(repository));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, address_of(7));
  EXPECT_EQ(server->gets, 1);
}

TEST_F(RepositoryMetadataAddress, WithoutARecordAndAServerAnswerTheLocalFailureIsReturned) {
  // Offline, and connected to a server that does not answer; one context at a time, since each
  // holds the write token of the same path.
  for (auto server : {std::shared_ptr<AddressServer>(), std::make_shared<AddressServer>()}) {
    auto repository = context(server);
    auto loaded = base::block_on(revision::load_repository_metadata(repository));
    ASSERT_FALSE(loaded);
    const std::string text = error_set::traced_debug_string(loaded.error());
    EXPECT_NE(text.find("Failed to load repository metadata"), std::string::npos) << text;
    EXPECT_EQ(text.find("Disconnected"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vesk::api::repository_testing
