// A clone through vesk_repository_clone of a repository that links another one. The repository is
// found by name on a loopback server on 127.0.0.1; its branches and storage, and the linked
// repository's, come from the engine's in-memory server. The working tree holds the host's files
// and, under the link's directory, the linked repository's files at their pinned revision, all
// recorded clean: a status scan right after finds no change.
#include <gtest/gtest.h>

#include "api/context/engine_hooks.h"
#include "api/repository/repo_host.h"
#include "api/repository/repo_server.h"
#include "revision/clone/clone_fixture.h"
#include "revision/link/link_fixture.h"
#include "revision/repository/open_repository.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/write_token.h"
#include "revision/scan/mtime_records.h"
#include "revision/state/state_links.h"
#include "transport/connection/connection_cache.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::read_file;
using revision::testing::run;

// Puts the frame's own engine hooks back once the engine's clone scene has removed its own.
struct FrameHooksAfterward {
  ~FrameHooksAfterward() { install_engine_hooks(); }
};

class CloneLinkExport : public FrameHooksAfterward, public revision::clone_testing::CloneTest {
 protected:
  // The frame's event sender replaces the scene's recorder; the scene's connection opener stays.
  void SetUp() override {
    install_engine_hooks();
    VeskLogConfig config{};
    ASSERT_EQ(vesk_log_configure(&config), 0);
    server.repository.repository_get = [this](::grpc::ServerContext&, const repo_wire::RepositoryGetRequest& request,
                                              repo_wire::RepositoryGetResponse& response) {
      if (request.name() != catalogue->name) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, "no such repository");
      response.mutable_repository()->set_id(base::id16_to_shared_bytes(repository_id));
      response.mutable_repository()->set_name(catalogue->name);
      response.mutable_repository()->set_metadata(base::address32_to_shared_bytes(catalogue->record.metadata));
      return ::grpc::Status::OK;
    };
  }
  void TearDown() override { base::block_on(transport::drain_connection_cache()); }

  // Host: top.txt, ext -> linked { lib/ { a.txt } } at its pinned revision.
  void publish_linking_host() {
    revision::RepositoryRef linked = source_repository(linked_id);
    revision::StateRepositoryRef linked_states = revision::repository_states(linked);
    revision::StateRef linked_state = revision::new_empty_state();
    revision::Node lib;
    lib.name_hash = revision::hash_name_casefolded("lib");
    const revision::NodeId lib_id = add_node(linked_state, linked_states, lib, "lib", revision::kRootNode);
    add_node(linked_state, linked_states, stored_file(linked, "a.txt", "linked text"), "a.txt", lib_id);
    const base::Address pinned = run(revision::store_revision_state(linked_state, linked_states)).value();

    revision::StateRef state = revision::new_empty_state();
    add_file(state, "top.txt", "top", revision::kRootNode);
    revision::Node link;
    link.flags = revision::node_flags::Link;
    link.name_hash = revision::hash_name_casefolded("ext");
    link.address = base::AddressWithId{pinned, linked_id};
    const revision::NodeId ext = add_node(state, states, link, "ext", revision::kRootNode);
    revision::put_link_list(*state, {revision::LinkEntry{linked_id, base::Id16{}, pinned, ext, 0, 0}});
    publish(store(state));
  }

  int32_t clone_through_export(Host& host) {
    const std::string url = server.url() + "/" + catalogue->name, path = root().string();
    VeskCommonArgs common = common_for(path);
    VeskRepositoryCloneArgs args{};
    args.repository_url = view(url);
    return vesk_repository_clone(&common, &args, &host, &Host::callback);
  }

  // The modification time recorded for `path` under the repository `owner` (the host when zero).
  uint64_t recorded_mtime(base::Id16 owner, const char* path) {
    auto token = run(revision::acquire_write_token(root()));
    auto opened = run(revision::open_repository(std::move(token), root(), revision::RepositoryAccess::Write));
    EXPECT_TRUE(opened.has_value());
    if (!opened) return 0;
    revision::RepositoryRef repository = *opened;
    if (owner != base::Id16{}) repository = run(revision::connect_repository_remote(repository, owner));
    return run(revision::load_file_mtime(repository, revision::testing::test_path(path)));
  }

  RepositoryServer server;
  vesk_test::ScopedEnv local_mode{"VESK_USE_SERVICE", std::nullopt};
  const base::Id16 linked_id = revision::clone_testing::id_filled(0x7B);
};

TEST_F(CloneLinkExport, TheLinkedFilesAreWrittenAtTheirPinAndRecordedClean) {
  publish_linking_host();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  EXPECT_EQ(read_file(root() / "top.txt"), "top");
  EXPECT_EQ(read_file(root() / "ext/lib/a.txt"), "linked text");
  EXPECT_NE(recorded_mtime(base::Id16{}, "top.txt"), 0u);
  EXPECT_NE(recorded_mtime(linked_id, "ext/lib/a.txt"), 0u);

  const std::string path = root().string();
  VeskCommonArgs common = common_for(path);
  VeskRepositoryStatusArgs scan{};
  scan.scan = 1;
  Host status;
  ASSERT_EQ(vesk_repository_status(&common, &scan, &status, &Host::callback), 0) << status.result_text();
  EXPECT_TRUE(status.events_of(VESK_EVENT_REPOSITORY_STATUS_CHANGES).empty());
}

}  // namespace
}  // namespace vesk::api::repository_testing
