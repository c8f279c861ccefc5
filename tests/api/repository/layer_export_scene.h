// A host repository and a layer repository on the loopback server, driven through the exports: the
// host is cloned with or without the layer, the layer is added, synced and removed at the working-tree
// root, and the host's own files and repository directory are checked after each step.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "api/repository/cloned_linking_host.h"
#include "revision/config/layer_config_file.h"
#include "revision/metadata/metadata_hash.h"
#include "revision/repository/repository_metadata.h"
#include "revision/repository/repository_stores.h"
#include "revision/util/hashing.h"

namespace vesk::api::repository_testing {

class LayerExportScene : public ClonedLinkingHost {
 protected:
  void SetUp() override {
    ClonedLinkingHost::SetUp();
    server.repository.repository_get = [this](::grpc::ServerContext&, const repo_wire::RepositoryGetRequest& request,
                                              repo_wire::RepositoryGetResponse& response) {
      const bool host = request.name() == catalogue->name;
      if (!host && request.name() != kLayerName) {
        return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, "no such repository");
      }
      response.mutable_repository()->set_id(base::id16_to_shared_bytes(host ? repository_id : linked_id));
      response.mutable_repository()->set_name(request.name());
      if (host) response.mutable_repository()->set_metadata(base::address32_to_shared_bytes(catalogue->record.metadata));
      return ::grpc::Status::OK;
    };
  }

  // Host: top.txt, docs/guide.md. The layer repository (the linked one of the scene), on the
  // host's default branch: art/logo.txt, docs/style.md.
  void publish_host_and_layer() {
    publish_host({}, 1);
    publish_layer({{"art", "logo.txt", "a logo"}, {"docs", "style.md", "the style"}}, 1);
  }
  // A revision of the host with top.txt, docs/guide.md and `extra` at the root, as its latest.
  void publish_host(const std::vector<std::string>& extra, uint64_t number) {
    revision::StateRef state = revision::new_empty_state();
    add_file(state, "top.txt", "top", revision::kRootNode);
    add_file(state, "guide.md", "the guide", add_dir(state, "docs", revision::kRootNode));
    for (const std::string& name : extra) add_file(state, name, name, revision::kRootNode);
    revision::set_state_metadata_address(*state, revision_metadata(revision::default_branch_id(), "first"));
    revision::set_state_revision_number(*state, number);
    publish(store(state));
  }

  struct LayerFile {
    std::string directory, name, text;
  };
  // A revision of the layer repository holding `files`, as the latest of the host's default branch there.
  void publish_layer(const std::vector<LayerFile>& files, uint64_t number) {
    revision::RepositoryRef layer = source_repository(linked_id);
    revision::StateRepositoryRef layer_states = revision::repository_states(layer);
    revision::StateRef state = revision::new_empty_state();
    std::map<std::string, revision::NodeId> directories;
    for (const LayerFile& file : files) {
      if (!directories.contains(file.directory)) {
        revision::Node directory;
        directory.name_hash = revision::hash_name_casefolded(file.directory);
        // A directory's record differs between revisions, as a stored tree's does when its contents
        // change, so that a comparison of two revisions descends into it.
        const std::string identity = file.directory + "@" + std::to_string(number);
        directory.address.address = base::hash_bytes_blake3(
            {reinterpret_cast<const uint8_t*>(identity.data()), identity.size()});
        directories[file.directory] =
            add_node(state, layer_states, directory, file.directory, revision::kRootNode);
      }
      add_node(state, layer_states, stored_file(layer, file.name, file.text), file.name, directories[file.directory]);
    }
    revision::set_state_revision_number(*state, number);
    const base::Address head =
        revision::testing::run(revision::store_revision_state(state, layer_states)).value();
    linked_service->by_id[revision::default_branch_id()] =
        revision::RemoteBranchInfo{revision::default_branch_id(), head, {}, false};
    serve_stored();
  }

  // The layer repository's metadata record, which adding a layer reads, held by the clone.
  void record_layer_metadata() {
    const revision::RepositoryMetadata metadata{kLayerName, "", revision::default_branch_id(), "main", "alice", 1};
    with_clone([&](revision::RepositoryRef repository) {
      revision::RepositoryRef layer =
          revision::testing::run(revision::connect_layer_repository_remote(repository, linked_id));
      revision::ContentObjectStore objects(revision::state_content_access(layer));
      auto stored = revision::testing::run(
          revision::store_metadata_blob(objects, revision::repository_metadata_blob(metadata).value()));
      ASSERT_TRUE(stored.has_value());
      ASSERT_TRUE(revision::testing::run(revision::record_repository_metadata_hash(layer, *stored)).has_value());
      ASSERT_TRUE(revision::testing::run(
          revision::flush_repository_stores(repository->immutable_store(), repository->mutable_store(), true)));
    });
  }

  int32_t clone_with_layer(Host& host) {
    const std::string url = server.url() + "/" + catalogue->name, path = root().string();
    const std::string layer = kLayerName;
    VeskCommonArgs common = common_for(path);
    VeskRepositoryCloneArgs args{};
    args.repository_url = view(url);
    args.layer = view(layer);
    return vesk_repository_clone(&common, &args, &host, &Host::callback);
  }
  int32_t remove_root_layer(Host& host, bool purge) {
    const std::string path = root().string();
    VeskCommonArgs common = common_for(path);
    VeskLayerRemoveArgs args{};
    args.target_path = view(path);
    args.purge = purge ? 1 : 0;
    return vesk_layer_remove(&common, &args, &host, &Host::callback);
  }
  int32_t add_root_layer(Host& host) {
    const std::string path = root().string(), source = base::id16_to_hex_string(linked_id), source_path;
    VeskCommonArgs common = common_for(path);
    VeskLayerAddArgs args{view(path), view(source), view(source_path), VeskStringView{nullptr, 0}};
    return vesk_layer_add(&common, &args, &host, &Host::callback);
  }
  int32_t sync(Host& host) {
    const std::string path = root().string();
    VeskCommonArgs common = common_for(path);
    VeskRevisionSyncArgs args{};
    return vesk_revision_sync(&common, &args, &host, &Host::callback);
  }

  int32_t stage_root(Host& host) {
    const std::string path = root().string();
    VeskCommonArgs common = common_for(path);
    std::vector<VeskStringView> views{view(path)};
    VeskFileStageArgs args{};
    args.paths = VeskStringViewArray{views.data(), views.size()};
    args.case_change = VESK_CASE_CHANGE_KEEP;
    args.scan = 1;
    return vesk_file_stage(&common, &args, &host, &Host::callback);
  }

  size_t layers_recorded() {
    auto config = revision::load_layer_config_blocking(revision::layer_config_path_blocking(root()));
    EXPECT_TRUE(config.has_value());
    return config ? config->layers.size() : 0;
  }

  // The host's files and its repository directory, whatever the layer steps did.
  void expect_host_intact(const std::string& step) {
    EXPECT_EQ(revision::testing::read_file(root() / "top.txt"), "top") << step;
    EXPECT_EQ(revision::testing::read_file(root() / "docs/guide.md"), "the guide") << step;
    EXPECT_TRUE(std::filesystem::is_regular_file(root() / ".vesk/id")) << step;
    EXPECT_TRUE(std::filesystem::is_regular_file(root() / ".vesk/config.toml")) << step;
  }

  static constexpr const char* kLayerName = "team/art";
};

}  // namespace vesk::api::repository_testing
