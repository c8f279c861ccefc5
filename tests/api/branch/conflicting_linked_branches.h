// A cloned host that links a repository at ext, where main and the branch feature each changed the
// same three files of the linked repository on top of a common base, and the calls and reads the
// merge tests inside that link share: the merge start, the commit, and what the host's staged or
// current state pins at ext.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "api/repository/cloned_linking_host.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"

namespace vesk::api::repository_testing {

class ConflictingLinkedBranches : public ClonedLinkingHost {
 protected:
  // lib/ { mine.txt, theirs.txt, both.txt } all holding `text`. lib/ carries a content address that
  // differs with `text`, as a commit's rehash gives it, so that a diff walks into it.
  revision::StateRef linked_files(const std::string& text) {
    using revision::testing::run;
    revision::StateRef state =
        lib_state(source_repository(linked_id), {{"mine.txt", text}, {"theirs.txt", text}, {"both.txt", text}});
    revision::StateRepositoryRef linked_states = revision::repository_states(source_repository(linked_id));
    const revision::NodeId lib = run(revision::find_node_link(state, *linked_states, "lib")).value().node;
    revision::Node record = run(revision::read_node_in_state(state, *linked_states, lib)).value();
    record.address.address.bytes.fill(uint8_t(text.size()));
    auto block = run(revision::get_node_block(state, *linked_states, revision::node_block_of(lib))).value();
    revision::change_node_block(*state, block, revision::node_block_of(lib), [&](revision::NodeBlockData& data) {
      data.set_node(revision::node_slot_of(lib), record);
    });
    return state;
  }

  base::Address commit(const revision::RepositoryRef& repository, const revision::StateRef& state, base::Id16 branch,
                       uint64_t number, const base::Address& parent) {
    revision::set_state_metadata_address(*state, revision_metadata(branch, "revision"));
    revision::set_state_revision_number(*state, number);
    if (number > 1) revision::set_state_parent(*state, parent);
    return revision::testing::run(revision::store_revision_state(state, revision::repository_states(repository)))
        .value();
  }

  revision::StateRef host_files(const base::Address& pin) {
    pinned = pin;
    revision::StateRef state = revision::new_empty_state();
    add_file(state, "top.txt", "top", revision::kRootNode);
    add_ext_link(state);
    return state;
  }

  base::Address branch_record(const base::Address& base, base::Id16 parent) {
    revision::MetadataBlob branch = revision::new_metadata_buffer();
    revision::populate_branch_metadata(branch, feature, "feature", "", "alice", 1, {{base, parent}});
    return store_blob(branch);
  }

  void publish_conflicting_branches() {
    const revision::RepositoryRef linked = source_repository(linked_id);
    const base::Address l_base = commit(linked, linked_files("base\n"), linked_main, 1, {});
    l_main = commit(linked, linked_files("main side\n"), linked_main, 2, l_base);
    l_source = commit(linked, linked_files("feature\n"), feature, 2, l_base);
    const base::Address h_base = commit(source, host_files(l_base), revision::default_branch_id(), 1, {});
    const base::Address h_main = commit(source, host_files(l_main), revision::default_branch_id(), 2, h_base);
    const base::Address h_source = commit(source, host_files(l_source), feature, 2, h_base);
    ClonedLinkingHost::publish(h_main);
    const base::Address host_branch = branch_record(h_base, revision::default_branch_id());
    const base::Address linked_branch = branch_record(l_base, linked_main);
    serve_stored();
    revision_service->by_id[feature] = revision::RemoteBranchInfo{feature, h_source, host_branch, false};
    revision_service->by_name["feature"] = revision_service->by_id[feature];
    linked_service->by_id[linked_main] = revision::RemoteBranchInfo{linked_main, l_main, base::Address{}, false};
    linked_service->by_id[feature] = revision::RemoteBranchInfo{feature, l_source, linked_branch, false};
  }

  // Merges feature into the working copy's branch: with every link, or with the links left out.
  int32_t merge(Host& host, bool ignore_links = false, bool no_commit = false) {
    const std::string path = root().string(), branch = "feature";
    VeskCommonArgs common = common_for(path);
    VeskBranchMergeStartArgs args{};
    args.branch = view(branch);
    args.ignore_links = ignore_links ? 1 : 0;
    args.no_commit = no_commit ? 1 : 0;
    return vesk_branch_merge_start(&common, &args, &host, &Host::callback);
  }

  int32_t commit_through_export(Host& host) {
    const std::string path = root().string(), message = "merge resolved";
    VeskCommonArgs common = common_for(path);
    VeskRevisionCommitArgs args{};
    args.message = view(message);
    return vesk_revision_commit(&common, &args, &host, &Host::callback);
  }

  // What the host's staged (or, with `committed`, current) state pins at ext: the linked state's
  // address and parents, and the flags and content address of its lib/ files. Read while the
  // working copy is open and nothing of it kept, so that the exports can take the write token.
  struct Linked {
    base::Address pin, parent, merge_parent;
    std::map<std::string, std::pair<revision::NodeFlags, base::Address>> files;
  };
  Linked linked_at_ext(bool committed) {
    using revision::testing::run;
    Linked seen;
    with_clone([&](revision::RepositoryRef host) {
      auto states = revision::repository_states(host);
      const base::Address current = run(revision::load_current_anchor(host)).value().address;
      const std::optional<base::Address> staged = run(revision::load_staged_anchor(host)).value();
      auto state = run(revision::deserialize_state(committed || !staged ? current : *staged, *states)).value();
      seen.pin = run(revision::load_link_list(state, *states)).value().at(0).signature;
      revision::RepositoryRef linked = run(revision::connect_repository_remote(host, linked_id));
      auto linked_states = revision::repository_states(linked);
      auto linked_state = run(revision::deserialize_state(seen.pin, *linked_states)).value();
      seen.parent = revision::state_parent(*linked_state);
      seen.merge_parent = revision::state_merge_parent(*linked_state);
      for (const char* name : {"mine.txt", "theirs.txt", "both.txt"}) {
        auto found = run(revision::find_node_link(linked_state, *linked_states, std::string("lib/") + name));
        if (!found || found->node == revision::kNoNode) continue;
        const revision::Node node =
            run(revision::read_node_in_state(linked_state, *linked_states, found->node)).value();
        seen.files[name] = {node.flags, node.address.address};
      }
    });
    return seen;
  }

  const base::Id16 feature = revision::clone_testing::id_filled(0x43);
  base::Address l_main, l_source;
};

}  // namespace vesk::api::repository_testing
