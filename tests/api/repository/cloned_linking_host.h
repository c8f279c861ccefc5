// A host repository that links another one, published on a server and cloned through
// vesk_repository_clone. The host is found by name on a loopback server on 127.0.0.1; the branches
// and storage of both repositories come from the engine's in-memory servers, the linked
// repository's from its own, which records the branches it is asked to create. The host's link at
// ext follows the linked repository's branch main.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/context/engine_hooks.h"
#include "api/repository/repo_host.h"
#include "api/repository/repo_server.h"
#include "api/support/frame_hooks.h"
#include "revision/clone/clone_fixture.h"
#include "revision/link/link_fixture.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/repository/open_repository.h"
#include "api/support/detached_call.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/write_token.h"
#include "revision/state/state_links.h"
#include "transport/connection/connection_cache.h"

namespace vesk::api::repository_testing {

// A linked repository's revision service that takes every branch it is asked to create.
class BranchTakingRevisionClient : public revision::testing::FakeRevisionClient {
 public:
  storage::Task<storage::TransportResult<base::Address>> branch_create(revision::RemoteBranchCreate branch) override {
    std::lock_guard guard(lock_);
    const base::Address start = branch.stack.empty() ? base::Address{} : branch.stack.front().branch_point;
    created_.push_back(std::move(branch));
    co_return start;
  }
  std::vector<revision::RemoteBranchCreate> created() {
    std::lock_guard guard(lock_);
    return created_;
  }

 private:
  std::mutex lock_;
  std::vector<revision::RemoteBranchCreate> created_;
};

class ClonedLinkingHost : public testing::FrameHooksAfterward, public revision::clone_testing::CloneTest {
 protected:
  // The frame's event sender replaces the scene's recorder; each repository is reached through its
  // own in-memory server.
  void SetUp() override {
    install_engine_hooks();
    VeskLogConfig config{};
    ASSERT_EQ(vesk_log_configure(&config), 0);
    auto host_connection = connection;
    auto linked = linked_connection;
    const base::Id16 linked_repository = linked_id;
    revision::set_connection_opener([host_connection, linked, linked_repository](
                                        revision::ConnectionTarget, base::Id16 id) -> storage::Task<revision::ConnectOutcome> {
      if (id == linked_repository) co_return revision::ConnectOutcome(revision::RemoteConnectionRef(linked));
      co_return revision::ConnectOutcome(revision::RemoteConnectionRef(host_connection));
    });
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

  // Host: top.txt, ext -> linked { lib/ { a.txt } } at its pinned revision, as the first revision of
  // the default branch, published with everything both repositories stored.
  void publish_linking_host() {
    revision::RepositoryRef linked = source_repository(linked_id);
    revision::StateRef linked_state = lib_state(linked, {{"a.txt", "linked text"}});
    revision::set_state_metadata_address(*linked_state, revision_metadata(linked_main, "pinned"));
    revision::set_state_revision_number(*linked_state, 1);
    pinned = revision::testing::run(revision::store_revision_state(linked_state, revision::repository_states(linked)))
                 .value();

    revision::StateRef state = revision::new_empty_state();
    add_file(state, "top.txt", "top", revision::kRootNode);
    add_ext_link(state);
    revision::set_state_metadata_address(*state, revision_metadata(revision::default_branch_id(), "first"));
    revision::set_state_revision_number(*state, 1);
    host_head = store(state);
    publish(host_head);
    serve_stored();
  }

  // A state of the linked repository: lib/ holding `files` (name, text), their content stored.
  revision::StateRef lib_state(const revision::RepositoryRef& linked,
                               const std::vector<std::pair<std::string, std::string>>& files) {
    revision::StateRepositoryRef linked_states = revision::repository_states(linked);
    revision::StateRef linked_state = revision::new_empty_state();
    revision::Node lib;
    lib.name_hash = revision::hash_name_casefolded("lib");
    const revision::NodeId lib_id = add_node(linked_state, linked_states, lib, "lib", revision::kRootNode);
    for (const auto& [name, text] : files) {
      add_node(linked_state, linked_states, stored_file(linked, name, text), name, lib_id);
    }
    return linked_state;
  }

  // The link ext -> linked at the pinned revision, following the linked repository's main branch.
  void add_ext_link(const revision::StateRef& state) {
    revision::Node link;
    link.flags = revision::node_flags::Link;
    link.name_hash = revision::hash_name_casefolded("ext");
    link.address = base::AddressWithId{pinned, linked_id};
    const revision::NodeId ext = add_node(state, states, link, "ext", revision::kRootNode);
    revision::put_link_list(*state, {revision::LinkEntry{linked_id, linked_main, pinned, ext, 0, 0}});
  }

  // The address of a revision's metadata on `branch` with `message`.
  base::Address revision_metadata(base::Id16 branch, std::string message) {
    revision::MetadataBlob metadata = revision::new_metadata_buffer();
    revision::metadata_blob_set_branch(metadata, branch);
    revision::metadata_blob_set_string(metadata, "message", message);
    return store_blob(metadata);
  }

  // Both servers' storage gets everything the source repositories stored so far.
  void serve_stored() {
    for (auto& [address, entry] : source_content->entries()) {
      const auto payload = entry.payload.value_or(std::vector<uint8_t>{});
      connection->storage().insert(address, entry.header, payload);
      linked_connection->storage().insert(address, entry.header, payload);
    }
  }

  int32_t clone_through_export(Host& host) {
    const std::string url = server.url() + "/" + catalogue->name, path = root().string();
    VeskCommonArgs common = common_for(path);
    VeskRepositoryCloneArgs args{};
    args.repository_url = view(url);
    return vesk_repository_clone(&common, &args, &host, &Host::callback);
  }

  // A revision sync of the cloned working copy to `revision`.
  int32_t sync_to(Host& host, const base::Address& revision) {
    const std::string path = root().string(), text = base::address32_to_hex_string(revision);
    VeskCommonArgs common = common_for(path);
    VeskRevisionSyncArgs args{};
    args.revision = view(text);
    return vesk_revision_sync(&common, &args, &host, &Host::callback);
  }

  // A restore of the revision the cloned working copy is at, as a new revision with `message`.
  int32_t restore(Host& host, const std::string& message) {
    const std::string path = root().string();
    VeskCommonArgs common = common_for(path);
    VeskRevisionRestoreArgs args{view(message)};
    return vesk_revision_restore(&common, &args, &host, &Host::callback);
  }

  // Runs `work` on the cloned working copy, opened for writing.
  template <class Work>
  void with_clone(Work work) {
    auto token = revision::testing::run(revision::acquire_write_token(root()));
    auto opened = vesk::api::testing::run_in_detached_call(
        revision::open_repository(std::move(token), root(), revision::RepositoryAccess::Write));
    ASSERT_TRUE(opened.has_value());
    work(*opened);
  }

  RepositoryServer server;
  vesk_test::ScopedEnv local_mode{"VESK_USE_SERVICE", std::nullopt};
  const base::Id16 linked_id = revision::clone_testing::id_filled(0x7B);
  const base::Id16 linked_main = revision::clone_testing::id_filled(0x3C);
  base::Address pinned, host_head;
  std::shared_ptr<BranchTakingRevisionClient> linked_service = std::make_shared<BranchTakingRevisionClient>();
  std::shared_ptr<revision::testing::FakeRevisionConnection> linked_connection =
      std::make_shared<revision::testing::FakeRevisionConnection>(linked_service);
};

}  // namespace vesk::api::repository_testing
