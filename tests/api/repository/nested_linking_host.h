// A host repository, published on a server and cloned through vesk_repository_clone, that links a
// linked repository at ext, which links an inner repository at vendor/c; each repository is reached
// through its own in-memory server. Every repository has a base revision, main's head on top of it
// and a source branch, feature, on top of the base; main may move on once more. The reads the tests
// share: what each repository has staged and where the host's current revision pins the links.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/repository/cloned_linking_host.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/state/state_load.h"

namespace vesk::api::repository_testing {

using revision::testing::run;

// The revisions of one repository: a base, main's head and the source branch's head on top of it, and
// main's later head when it moved on.
struct Revisions {
  base::Address base, main, source, later;
};

class NestedLinkingHost : public ClonedLinkingHost {
 protected:
  void SetUp() override {
    ClonedLinkingHost::SetUp();
    auto host_connection = connection;
    auto linked = linked_connection;
    auto inner = inner_connection;
    const base::Id16 linked_repository = linked_id, inner_repository = inner_id;
    revision::set_connection_opener([=](revision::ConnectionTarget,
                                        base::Id16 id) -> storage::Task<revision::ConnectOutcome> {
      if (id == linked_repository) co_return revision::ConnectOutcome(revision::RemoteConnectionRef(linked));
      if (id == inner_repository) co_return revision::ConnectOutcome(revision::RemoteConnectionRef(inner));
      co_return revision::ConnectOutcome(revision::RemoteConnectionRef(host_connection));
    });
  }

  // A revision of `repository` on `branch`: `state` numbered `number` on top of `parent`.
  base::Address commit(const revision::RepositoryRef& repository, const revision::StateRef& state, base::Id16 branch,
                       uint64_t number, const base::Address& parent) {
    revision::set_state_metadata_address(*state, revision_metadata(branch, "revision"));
    revision::set_state_revision_number(*state, number);
    if (number > 1) revision::set_state_parent(*state, parent);
    return run(revision::store_revision_state(state, revision::repository_states(repository))).value();
  }

  // The inner repository: x.txt as `text`.
  revision::StateRef inner_state(const std::string& text) {
    revision::RepositoryRef inner = source_repository(inner_id);
    revision::StateRef state = revision::new_empty_state();
    add_node(state, revision::repository_states(inner), stored_file(inner, "x.txt", text), "x.txt",
             revision::kRootNode);
    return state;
  }

  // A link node `name` below `parent` mounting `linked` at `pin`.
  revision::NodeId add_link(const revision::StateRef& state, const revision::StateRepositoryRef& in,
                            std::string_view name, base::Id16 linked, const base::Address& pin,
                            revision::NodeId parent) {
    revision::Node link;
    link.flags = revision::node_flags::Link;
    link.name_hash = revision::hash_name_casefolded(name);
    link.address = base::AddressWithId{pin, linked};
    return add_node(state, in, link, name, parent);
  }

  // The linked repository: lib/ with `files`, and vendor/c linking the inner repository at `pin`;
  // with `added` also vendor/d linking the added repository at that pin.
  revision::StateRef linked_state(const std::vector<std::pair<std::string, std::string>>& files,
                                  const base::Address& pin, const std::optional<base::Address>& added = {}) {
    revision::RepositoryRef linked = source_repository(linked_id);
    revision::StateRepositoryRef linked_states = revision::repository_states(linked);
    revision::StateRef state = revision::new_empty_state();
    // Directories carry a content address, as a commit's rehash gives them: one that differs
    // whenever what they hold differs, so that a diff walks into them.
    revision::Node lib;
    lib.name_hash = revision::hash_name_casefolded("lib");
    lib.address.address.bytes.fill(uint8_t(files.size()));
    const revision::NodeId lib_id = add_node(state, linked_states, lib, "lib", revision::kRootNode);
    for (const auto& [name, text] : files) {
      add_node(state, linked_states, stored_file(linked, name, text), name, lib_id);
    }
    revision::Node vendor;
    vendor.name_hash = revision::hash_name_casefolded("vendor");
    vendor.address.address = pin;
    if (added) vendor.address.address.bytes[0] ^= 0xFF;  // vendor/ holds more: a diff walks into it
    const revision::NodeId vendor_id = add_node(state, linked_states, vendor, "vendor", revision::kRootNode);
    const revision::NodeId c = add_link(state, linked_states, "c", inner_id, pin, vendor_id);
    std::vector<revision::LinkEntry> links{revision::LinkEntry{inner_id, inner_main, pin, c, 0, 0}};
    if (added) {
      const revision::NodeId d = add_link(state, linked_states, "d", added_id, *added, vendor_id);
      links.push_back(revision::LinkEntry{added_id, added_main, *added, d, 0, 0});
    }
    revision::put_link_list(*state, std::move(links));
    return state;
  }

  // The host: top.txt and ext linking the linked repository at `pin`; with `added` also dep linking
  // the added repository at that pin.
  revision::StateRef host_state(const base::Address& pin, const std::optional<base::Address>& added = {}) {
    revision::StateRef state = revision::new_empty_state();
    add_file(state, "top.txt", "top", revision::kRootNode);
    const revision::NodeId ext = add_link(state, states, "ext", linked_id, pin, revision::kRootNode);
    std::vector<revision::LinkEntry> links{revision::LinkEntry{linked_id, linked_main, pin, ext, 0, 0}};
    if (added) {
      const revision::NodeId dep = add_link(state, states, "dep", added_id, *added, revision::kRootNode);
      links.push_back(revision::LinkEntry{added_id, added_main, *added, dep, 0, 0});
    }
    revision::put_link_list(*state, std::move(links));
    return state;
  }

  // Every repository at its base and main's head; the source branch changes x.txt in the inner
  // repository when `inner_changed`, else only adds lib/new.txt in the linked repository. With
  // `later`, main moves on once more in every repository, x.txt becoming `later`; the host's head on
  // the server is then h.later.
  void publish(bool inner_changed, std::optional<std::string> later = std::nullopt) {
    const revision::RepositoryRef inner = source_repository(inner_id), linked = source_repository(linked_id);
    c.base = commit(inner, inner_state("one\n"), inner_main, 1, {});
    c.main = commit(inner, inner_state("main\n"), inner_main, 2, c.base);
    c.source = inner_changed ? commit(inner, inner_state("source\n"), feature, 2, c.base) : c.base;
    const std::vector<std::pair<std::string, std::string>> lib{{"a.txt", "linked text"}};
    std::vector<std::pair<std::string, std::string>> source_lib = lib;
    if (!inner_changed) source_lib.emplace_back("new.txt", "new");
    l.base = commit(linked, linked_state(lib, c.base), linked_main, 1, {});
    l.main = commit(linked, linked_state(lib, c.main), linked_main, 2, l.base);
    l.source = commit(linked, linked_state(source_lib, c.source), feature, 2, l.base);
    h.base = commit(source, host_state(l.base), revision::default_branch_id(), 1, {});
    h.main = commit(source, host_state(l.main), revision::default_branch_id(), 2, h.base);
    h.source = commit(source, host_state(l.source), feature, 2, h.base);
    main_pin = l.main;
    inner_main_pin = c.main;
    if (later) {
      c.later = commit(inner, inner_state(*later), inner_main, 3, c.main);
      l.later = commit(linked, linked_state(lib, c.later), linked_main, 3, l.main);
      h.later = commit(source, host_state(l.later), revision::default_branch_id(), 3, h.main);
    }

    ClonedLinkingHost::publish(later ? h.later : h.main);
    const base::Address branch_metadata = feature_metadata(h.base, revision::default_branch_id());
    const base::Address linked_metadata = feature_metadata(l.base, linked_main);
    const base::Address inner_metadata = feature_metadata(c.base, inner_main);
    serve_stored();
    for (auto& [address, entry] : source_content->entries()) {
      inner_connection->storage().insert(address, entry.header, entry.payload.value_or(std::vector<uint8_t>{}));
    }
    revision_service->by_id[feature] = revision::RemoteBranchInfo{feature, h.source, branch_metadata, false};
    revision_service->by_name["feature"] = revision_service->by_id[feature];
    linked_service->by_id[linked_main] = revision::RemoteBranchInfo{linked_main, l.main, base::Address{}, false};
    linked_service->by_id[feature] = revision::RemoteBranchInfo{feature, l.source, linked_metadata, false};
    inner_service->by_id[inner_main] = revision::RemoteBranchInfo{inner_main, c.main, base::Address{}, false};
    inner_service->by_id[feature] = revision::RemoteBranchInfo{feature, c.source, inner_metadata, false};
  }

  // The source branch's record in one repository: it starts at `base` on `parent`.
  base::Address feature_metadata(const base::Address& base, base::Id16 parent) {
    revision::MetadataBlob branch = revision::new_metadata_buffer();
    revision::populate_branch_metadata(branch, feature, "feature", "", "alice", 1, {{base, parent}});
    return store_blob(branch);
  }

  // What each repository has staged, and where the host's current revision stands.
  struct Anchors {
    base::Address current;
    std::optional<base::Address> host, linked, inner;
  };
  Anchors anchors() {
    Anchors seen;
    with_clone([&](revision::RepositoryRef host) {
      seen.current = run(revision::load_current_anchor(host)).value().address;
      seen.host = run(revision::load_staged_anchor(host)).value();
      seen.linked = run(revision::load_staged_anchor(run(revision::connect_repository_remote(host, linked_id)))).value();
      seen.inner = run(revision::load_staged_anchor(run(revision::connect_repository_remote(host, inner_id)))).value();
    });
    return seen;
  }

  // Where the host's current revision pins ext, and where that revision of the linked repository
  // pins vendor/c.
  std::pair<base::Address, base::Address> committed_pins() {
    std::pair<base::Address, base::Address> pins;
    with_clone([&](revision::RepositoryRef host) {
      auto states = revision::repository_states(host);
      auto current = run(revision::deserialize_state(run(revision::load_current_anchor(host)).value().address, *states));
      pins.first = run(revision::load_link_list(current.value(), *states)).value().at(0).signature;
      revision::RepositoryRef linked = run(revision::connect_repository_remote(host, linked_id));
      auto linked_states = revision::repository_states(linked);
      auto middle = run(revision::deserialize_state(pins.first, *linked_states)).value();
      pins.second = run(revision::load_link_list(middle, *linked_states)).value().at(0).signature;
    });
    return pins;
  }

  const base::Id16 feature = revision::clone_testing::id_filled(0x43);
  const base::Id16 inner_id = revision::clone_testing::id_filled(0x8C);
  const base::Id16 inner_main = revision::clone_testing::id_filled(0x4C);
  const base::Id16 added_id = revision::clone_testing::id_filled(0x9D);
  const base::Id16 added_main = revision::clone_testing::id_filled(0x5D);
  Revisions h, l, c;  // the host's, the linked repository's and the inner one's
  base::Address main_pin, inner_main_pin;
  std::shared_ptr<BranchTakingRevisionClient> inner_service = std::make_shared<BranchTakingRevisionClient>();
  std::shared_ptr<revision::testing::FakeRevisionConnection> inner_connection =
      std::make_shared<revision::testing::FakeRevisionConnection>(inner_service);
};

}  // namespace vesk::api::repository_testing
