// Layer add through its C export, on a repository on disk whose remote is a double of the server's
// repository catalogue: which source repository texts are taken as ids and which are looked up by
// name, what a failed look-up and a target outside the working tree report, and that the engine
// receives the id.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/log/log_sink.h"
#include "api/lock_file/lock_file_host.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/open_repository.h"
#include "api/support/detached_call.h"
#include "revision/repository/repository_catalogue.h"
#include "revision/repository/write_token.h"
#include "revision/state/store_state.h"
#include "revision/util/run_task.h"
#include "revision/util/temp_dir.h"
#include "storage/write/support/memory_store.h"
#include "api/support/frame_hooks.h"

namespace vesk::api::testing {
namespace {

using lock_file::LockHost;
using lock_file::write_file;
using revision::testing::run;

// All sixteen bytes take one value, so the hexadecimal text repeats one pair: 0x4C gives 32 digits
// of alternating 4 and c. Having a letter in it is what makes the upper-case spelling of kLayer
// differ from the lower-case one.
base::Id16 filled_id(uint8_t fill) {
  base::Id16 id;
  id.bytes.fill(fill);
  return id;
}

// A server that knows repositories by name and offers nothing else.
class CatalogueConnection : public revision::RemoteConnection, public revision::RepositoryCatalogue {
 public:
  storage::Task<storage::TransportResult<storage::StorageSession>> start_session(std::string, base::Id16) override {
    // Each session shares the one `storage_`, whatever address or id was asked for.
    co_return storage::StorageSession{storage_, 1};
  }
  void begin_call(base::Id16, std::string) override {}
  revision::ConnectionTarget target() const override { return {"grpc://layers.example", "", 0}; }

  storage::Task<storage::TransportResult<base::Id16>> repository_id_by_name(std::string name) override {
    std::lock_guard guard(mutex_);
    // The name is recorded before the look-up, so a refused name shows in `asked` too. The guard
    // is never held across a suspension, since nothing is awaited here.
    asked.push_back(name);
    auto it = ids.find(name);
    if (it == ids.end()) {
      co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotFound{}));
    }
    co_return it->second;
  }

  std::map<std::string, base::Id16> ids;
  std::vector<std::string> asked;

 private:
  std::mutex mutex_;
  std::shared_ptr<storage::testing::MemoryRemote> storage_ = std::make_shared<storage::testing::MemoryRemote>();
};

// The opener is installed as a plain function pointer and cannot capture the fixture's connection,
// so it finds it through this static slot. SetUp fills the slot and TearDown empties it.
std::shared_ptr<CatalogueConnection>& opened_connection() {
  static std::shared_ptr<CatalogueConnection> held;
  return held;
}

storage::Task<revision::ConnectOutcome> open_catalogue(revision::ConnectionTarget, base::Id16) {
  co_return revision::RemoteConnectionRef(opened_connection());
}

const base::Id16 kRepository = filled_id(0x42);
const base::Id16 kLayer = filled_id(0x4C);

class LayerAddExports : public ::testing::Test {
 protected:
  void SetUp() override {
    configure_logging(nullptr);
    // The slot is filled before the opener is installed, so the opener cannot run on an empty one.
    opened_connection() = connection;
    revision::set_connection_opener(&open_catalogue);
    connection->ids["team/layer"] = kLayer;
    // The id file holds the sixteen raw bytes, not their hexadecimal text.
    write_file(tree.path() / ".vesk" / "id", std::string(kRepository.bytes.begin(), kRepository.bytes.end()));
    write_file(tree.path() / ".vesk" / "instance", std::string(16, '\x17'));
    write_file(tree.path() / ".vesk" / "config.toml", "remote_url = \"grpc://layers.example\"\n");
    root = tree.path().string();
    stand_on_empty_revision();
  }
  void TearDown() override {
    // The opener goes first and the slot after it, the reverse of SetUp, so `open_catalogue` is
    // not left installed with a null connection.
    restore_frame_connection_opener();
    opened_connection() = nullptr;
  }

  // Gives the repository a current revision and branch: an empty state is stored, and the address
  // this returns is what the current anchor then names. The id, instance and config files must be
  // written before, because the repository is opened here.
  void stand_on_empty_revision() {
    const auto token = run(revision::acquire_write_token(tree.path()));
    auto opened = vesk::api::testing::run_in_detached_call(revision::open_repository(token, tree.path(), revision::RepositoryAccess::Write));
    ASSERT_TRUE(opened.has_value());
    const revision::RepositoryRef repository = *opened;
    auto address = run(revision::store_revision_state(revision::new_empty_state(), revision::repository_states(repository)));
    ASSERT_TRUE(address.has_value());
    ASSERT_TRUE(run(revision::store_current_anchor(repository, *address)));
    ASSERT_TRUE(run(revision::store_current_anchor_branch(repository, filled_id(0x61))));
    // The exported call gets only the repository's path, not this handle, so both stores are
    // flushed before the handle goes out of scope.
    ASSERT_TRUE(run(repository->immutable_store()->flush(true)));
    ASSERT_TRUE(run(repository->mutable_store()->flush(true)));
  }

  // Adds the layer of `source_repository` at `target` (a working-tree path) in a call of its own.
  int32_t add(LockHost& host, const std::string& target, const std::string& source_repository) {
    VeskCommonArgs record{};
    record.repository_path = lock_file::view(root);
    // The views in the records own nothing, so this text needs a named variable that lives until
    // the export returns. `engine_resolved` expects the same "lib" in its log line; change both
    // together.
    const std::string source_path = "lib";
    VeskLayerAddArgs args{lock_file::view(target), lock_file::view(source_repository), lock_file::view(source_path),
                          VeskStringView{nullptr, 0}};
    return vesk_layer_add(&record, &args, &host, &LockHost::callback);
  }
  // The engine took up the layer of `id`.
  static bool engine_resolved(LockHost& host, const base::Id16& id) {
    return host.logged(2, "vesk_revision::layer",
                       "Resolve repository layer source " + base::id16_to_hex_string(id) + " path lib");
  }

  std::string vendor() const { return (tree.path() / "vendor").string(); }

  revision::testing::TempDir tree;
  // A member rather than a local, since the record passed by `add` only views it.
  std::string root;
  std::shared_ptr<CatalogueConnection> connection = std::make_shared<CatalogueConnection>();
};

TEST_F(LayerAddExports, HexadecimalIdsAreTakenAsTheyStandAndOtherTextsAreNames) {
  const std::string lower = base::id16_to_hex_string(kLayer);
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    // The digits of kLayer are an id in either case and cause no look-up. One digit fewer (31) or
    // one more (33) makes the text a name, which the server is asked for exactly as given and does
    // not know.
    std::string given;
    std::vector<std::string> asked;  // the names looked up
    bool found;
  } cases[] = {
      {lower, {}, true},
      {upper, {}, true},
      {"team/layer", {"team/layer"}, true},
      {std::string(32, '0'), {std::string(32, '0')}, false},
      {lower.substr(1), {lower.substr(1)}, false},
      {lower + "0", {lower + "0"}, false},
      {"", {""}, false},
  };
  for (const auto& c : cases) {
    // All cases share the fixture's connection, so names left by an earlier case would break the
    // exact comparison below.
    connection->asked.clear();
    LockHost host;
    // The engine goes on past the id and stops where the double has nothing more to give.
    EXPECT_NE(add(host, vendor(), c.given), 0) << c.given;
    // The whole list is compared, so a second look-up of the same name would fail as well as a
    // missing one.
    EXPECT_EQ(connection->asked, c.asked) << c.given;
    EXPECT_EQ(engine_resolved(host, kLayer), c.found) << c.given << ": " << host.result().text;
    EXPECT_EQ(host.result_trace_has("Failed to resolve layer repository name"), !c.found) << c.given;
    // The server's refusal keeps its kind (`NotFound`).
    if (!c.found) {
      EXPECT_EQ(host.result().code, 13) << c.given;
    }
  }
}

// "team/layer" is a name the server knows, so the empty `asked` shows that the target is checked
// before the source is looked up. The absent layer.toml shows that no layer was configured.
TEST_F(LayerAddExports, TargetOutsideTheWorkingTreeIsRefusedBeforeAnything) {
  LockHost host;
  EXPECT_EQ(add(host, "/elsewhere/vendor", "team/layer"), 31);
  EXPECT_TRUE(host.result_trace_has("Invalid path /elsewhere/vendor")) << host.result().text;
  EXPECT_TRUE(connection->asked.empty());
  EXPECT_FALSE(std::filesystem::exists(tree.path() / ".vesk" / "layer.toml"));
}

TEST_F(LayerAddExports, NameWithoutARemoteIsRefusedAsOffline) {
  // Replaces the configuration written by SetUp with one that has no remote_url. The name is still
  // registered in the double, so the refusal comes from the lack of a remote and not from an
  // unknown name, which would give 13 instead of 14.
  write_file(tree.path() / ".vesk" / "config.toml", "");
  LockHost host;
  EXPECT_EQ(add(host, vendor(), "team/layer"), 14);
  EXPECT_TRUE(host.result_trace_has("Failed to resolve layer repository name"));
  EXPECT_TRUE(connection->asked.empty());
}

}  // namespace
}  // namespace vesk::api::testing
