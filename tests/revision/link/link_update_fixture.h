// The scene of the link sync and link update tests: a linked repository with two revisions whose
// files carry real content (so the working-tree checks can hash them), a host whose current state
// mounts the first revision's src/ at libs/ext, the working tree showing it, and a host context
// connected to the branch tests' revision service, through which the linked repository is reached.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "revision/anchor/anchors.h"
#include "revision/content/immutable_write.h"
#include "revision/content/store_call_options.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "link_fixture.h"

namespace vesk::revision::testing {

// Path below the mounted root and content; a path ending in "/" is a directory.
using LinkedFiles = std::vector<std::pair<std::string, std::string>>;

// A link inside a linked revision: its path there and the root of `repository` at `revision`.
struct InnerLink {
  std::string path;
  base::Id16 repository;
  base::Address revision;
};

inline std::string read_tree_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class LinkUpdateScene : public LinkWorkingCopy {
 protected:
  void SetUp() override {
    std::shared_ptr<FakeRevisionConnection> linked_connection = connection;
    set_connection_opener([linked_connection](ConnectionTarget, base::Id16) -> storage::Task<ConnectOutcome> {
      co_return ConnectOutcome(linked_connection);
    });
  }
  void TearDown() override { set_connection_opener(nullptr); }

  // The host connected to the revision service; the linked repository is reached through it.
  RepositoryRef connected_host(bool with_tree = true) {
    std::optional<std::filesystem::path> root;
    if (with_tree) root = tree.path();
    RepositoryContext context = new_repository_context(root, content, mutable_store, repository_id, id_of(0x11),
                                                       connection_state::Connected{connection}, nullptr, true);
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  // A revision of the linked repository holding `files`, and `inner` when given; with `branch` not
  // zero its metadata names that branch. `src_node` is set to its src/ directory when it has one.
  base::Address store_linked_files(const LinkedFiles& files, const base::Id16& branch = {},
                                   std::optional<InnerLink> inner = std::nullopt) {
    RepositoryRef linked = linked_repository();
    auto states = repository_states(linked);
    StateRef state = new_empty_state();
    std::map<std::string, NodeId> directories{{"", kRootNode}};
    for (const auto& [path, text] : files) {
      const bool directory = path.ends_with('/');
      const std::string clean = directory ? path.substr(0, path.size() - 1) : path;
      const size_t slash = clean.rfind('/');
      const std::string parent = slash == std::string::npos ? "" : clean.substr(0, slash);
      const std::string name = slash == std::string::npos ? clean : clean.substr(slash + 1);
      const NodeId parent_node = directories.at(parent);
      if (directory) {
        // Committed directories carry the hash of what is below them; a mark per revision stands
        // for it, so a diff descends into them.
        Node record = directory_node(name);
        record.address.address = address_of(uint8_t(0xD0 + stored_revisions));
        directories[clean] = add(state, *states, record, name, parent_node);
      } else {
        add(state, *states, content_file(linked, name, text), name, parent_node);
      }
    }
    if (inner) {
      const size_t slash = inner->path.rfind('/');
      const std::string parent = slash == std::string::npos ? "" : inner->path.substr(0, slash);
      const std::string name = inner->path.substr(slash + 1);
      const NodeId node = add(state, *states, link_node(name, inner->repository, inner->revision, kRootNode), name,
                              directories.at(parent));
      put_link_list(*state, {LinkEntry{inner->repository, base::Id16{}, inner->revision, node, 0, 0}});
    }
    if (branch != base::Id16{}) {
      MetadataBlob blob = new_metadata_buffer();
      metadata_blob_set_branch(blob, branch);
      auto address = run(store_metadata_blob(states->objects(), blob));
      EXPECT_TRUE(address.has_value());
      set_state_metadata_address(*state, address.value_or(base::Address{}));
    }
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored.has_value()) << describe(stored);
    if (directories.contains("src")) src_node = directories.at("src");
    ++stored_revisions;
    return stored.value_or(base::Address{});
  }

  Node content_file(const RepositoryRef& linked, std::string_view name, const std::string& text) {
    Node node = file_node(name);
    node.size = text.size();
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    auto written = run(write_immutable_content(store_write_options(linked), linked,
                                               storage::SharedBytes::copy_of({data, text.size()}), base::Id16{}));
    EXPECT_TRUE(written.has_value());
    if (written) node.address = written->address;
    return node;
  }

  // Host: libs/ { ext -> `mounted` at `target` }, notes/ { a.txt }; the entry names `entry_branch`.
  // Anchored as the current state on `current_branch`; `link_flags` are added to the link node's.
  StateRef host_state(const base::Address& mounted, NodeId target, const base::Id16& entry_branch,
                      NodeFlags link_flags = 0) {
    auto states = repository_states(host());
    StateRef state = new_empty_state();
    const NodeId libs = add(state, *states, directory_node("libs"), "libs", kRootNode);
    ext = add(state, *states, link_node("ext", linked_id, mounted, target, link_flags), "ext", libs);
    const NodeId notes = add(state, *states, directory_node("notes"), "notes", kRootNode);
    add(state, *states, file_node("a.txt"), "a.txt", notes);
    put_link_list(*state, {LinkEntry{linked_id, entry_branch, mounted, ext, 0, 0}});
    mark_state_header_dirty(*state);
    return state;
  }
  base::Address store_host(StateRef state) {
    auto stored = run(store_revision_state(state, repository_states(host())));
    EXPECT_TRUE(stored.has_value()) << describe(stored);
    return stored.value_or(base::Address{});
  }

  // The working tree as the linked files show them below libs/ext.
  void write_tree(const LinkedFiles& files, std::string_view below = "src/") {
    for (const auto& [path, text] : files) {
      if (!path.starts_with(below) || path.ends_with('/')) continue;
      tree.write("libs/ext/" + path.substr(below.size()), text);
    }
    tree.write("notes/a.txt", "");
  }

  std::string tree_text(std::string_view relative) const { return read_tree_text(in_tree(relative)); }

  // The staged state the anchors name; none when nothing is staged.
  std::optional<StateRef> staged_state() {
    auto anchored = run(load_staged_anchor(host()));
    EXPECT_TRUE(anchored.has_value());
    if (!anchored || !anchored->has_value()) return std::nullopt;
    auto opened = run(deserialize_state(**anchored, *repository_states(host())));
    EXPECT_TRUE(opened.has_value());
    if (!opened) return std::nullopt;
    return *opened;
  }

  const LinkedFiles first_files{{"src/", ""},          {"src/lib.c", "int x;"}, {"src/old.c", "old"},
                                {"src/mine.c", "base"}, {"src/util/", ""},       {"src/util/u.c", "u"},
                                {"docs/", ""},          {"docs/readme", "r"}};
  const LinkedFiles second_files{{"src/", ""},            {"src/lib.c", "int y;"}, {"src/new.c", "new"},
                                 {"src/mine.c", "theirs"}, {"docs/", ""},           {"docs/readme", "r2"},
                                 {"docs/more", "m"}};
  NodeId ext = kNoNode;
  int stored_revisions = 0;
};

// The same with the link events recorded by `record_link_event`, for tests that run without a call.
class RecordedLinkUpdateScene : public LinkUpdateScene {
 protected:
  void SetUp() override {
    LinkUpdateScene::SetUp();
    seen_link_events().clear();
    base::set_call_event_sender(&record_link_event);
  }
  void TearDown() override {
    base::set_call_event_sender(nullptr);
    LinkUpdateScene::TearDown();
  }
};

}  // namespace vesk::revision::testing
