// A cloned host that links a repository at ext, with two revisions of the default branch whose
// second changed only what lies in the linked repository, or moved a file between the host and the
// linked repository, and the reads of what a host state holds there. The host's zz.txt shares its
// node id with files of the linked repository.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/repository/cloned_linking_host.h"
#include "revision/anchor/anchors.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"

namespace vesk::api::repository_testing {

class LinkedChangeHost : public ClonedLinkingHost {
 protected:
  // The host's first revision: top.txt, ext -> linked { lib/ { `files` } }, zz.txt and, when one is
  // named, the host's own `host_file` holding "linked text". The file at `same_file` of lib/, or
  // else `host_file`, has the file id that pairs a file's deletion and addition as a move.
  void publish_first(const std::vector<std::pair<std::string, std::string>>& files = {{"a.txt", "linked text"}},
                     std::string_view same_file = "a.txt", std::string_view host_file = {}) {
    revision::RepositoryRef linked = source_repository(linked_id);
    revision::StateRef linked_state = lib_state(linked, files);
    name_lib(linked_state, 1);
    for (const auto& [name, text] : files) {
      if (name == same_file) give_file_id(linked, linked_state, "lib/" + name, text);
    }
    revision::set_state_metadata_address(*linked_state, revision_metadata(linked_main, "pinned"));
    revision::set_state_revision_number(*linked_state, 1);
    pinned = revision::testing::run(revision::store_revision_state(linked_state, revision::repository_states(linked)))
                 .value();
    first_pin = pinned;
    host_head = store(host_state(1, base::Address{}, "first", host_file));
  }

  // Gives lib/ of a linked state an address of its own, as a committed tree has one per content, so
  // that the difference between two states goes into it.
  void name_lib(const revision::StateRef& linked_state, uint8_t mark) {
    auto linked_states = revision::repository_states(source_repository(linked_id));
    const revision::NodeId lib =
        revision::testing::run(revision::find_node_link(linked_state, *linked_states, "lib")).value().node;
    auto block =
        revision::testing::run(revision::get_node_block(linked_state, *linked_states, revision::node_block_of(lib)))
            .value();
    revision::change_node_block(*linked_state, block, revision::node_block_of(lib), [&](revision::NodeBlockData& data) {
      revision::Node record = data.node(revision::node_slot_of(lib));
      record.address.address.bytes.fill(mark);
      data.set_node(revision::node_slot_of(lib), record);
    });
  }

  // Stores the text of the file at `path` of a state of `repository` again under the file id that
  // pairs its deletion and addition across two revisions as a move.
  void give_file_id(const revision::RepositoryRef& repository, const revision::StateRef& state, std::string_view path,
                    const std::string& text) {
    auto held_in = revision::repository_states(repository);
    base::Id16 file_id;
    file_id.bytes.fill(0x5A);
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const base::AddressWithId address =
        revision::testing::run(revision::write_immutable_content(revision::store_write_options(repository), repository,
                                                                 storage::SharedBytes::copy_of({data, text.size()}),
                                                                 file_id))
            .value()
            .address;
    const revision::NodeId file = revision::testing::run(revision::find_node_link(state, *held_in, path)).value().node;
    auto block =
        revision::testing::run(revision::get_node_block(state, *held_in, revision::node_block_of(file))).value();
    revision::change_node_block(*state, block, revision::node_block_of(file), [&](revision::NodeBlockData& data) {
      revision::Node record = data.node(revision::node_slot_of(file));
      record.address = address;
      data.set_node(revision::node_slot_of(file), record);
    });
  }

  // top.txt, ext -> the linked repository at `pinned`, zz.txt and, when one is named, `host_file`
  // holding "linked text" under the file id of a move.
  revision::StateRef host_state(uint64_t number, base::Address parent, std::string message,
                                std::string_view host_file = {}) {
    revision::StateRef state = revision::new_empty_state();
    add_file(state, "top.txt", "top", revision::kRootNode);
    add_ext_link(state);
    own_file = add_file(state, "zz.txt", "the host's own", revision::kRootNode);
    if (!host_file.empty()) {
      add_file(state, host_file, "linked text", revision::kRootNode);
      give_file_id(source, state, host_file, "linked text");
    }
    revision::set_state_metadata_address(*state, revision_metadata(revision::default_branch_id(), std::move(message)));
    revision::set_state_revision_number(*state, number);
    if (parent != base::Address{}) revision::set_state_parent(*state, parent);
    return state;
  }

  // The host's second revision: the linked repository's lib/a.txt rewritten and lib/new.txt added,
  // the host's own files as before, published as the head of the default branch.
  void publish_linked_change() { publish_linked_state({{"a.txt", "changed text"}, {"new.txt", "new"}}, "a.txt"); }

  // The host's second revision: lib/a.txt of the linked repository moved to lib/moved.txt.
  void publish_linked_move() { publish_linked_state({{"moved.txt", "linked text"}}, "moved.txt"); }

  // The host's second revision: lib/a.txt of the linked repository moved out of it, to the host's
  // own moved.txt; lib/ keeps b.txt.
  void publish_move_out_of_link() { publish_linked_state({{"b.txt", "kept"}}, "", "moved.txt"); }

  // The host's revisions: the first holds the host's moved.txt and lib/b.txt, the second has moved
  // that file into the linked repository, to lib/a.txt.
  void publish_move_into_link() {
    publish_first({{"b.txt", "kept"}}, "", "moved.txt");
    publish_linked_state({{"a.txt", "linked text"}, {"b.txt", "kept"}}, "a.txt");
  }

  // Publishes as the host's second revision the linked repository's lib/ holding `files`, the file
  // at `same_file` keeping the first revision's a.txt file id, or else the host's own file
  // `host_file` when one is named.
  void publish_linked_state(const std::vector<std::pair<std::string, std::string>>& files, std::string_view same_file,
                            std::string_view host_file = {}) {
    revision::RepositoryRef linked = source_repository(linked_id);
    revision::StateRef linked_state = lib_state(linked, files);
    for (const auto& [name, text] : files) {
      if (name == same_file) give_file_id(linked, linked_state, "lib/" + name, text);
    }
    name_lib(linked_state, 2);
    revision::set_state_metadata_address(*linked_state, revision_metadata(linked_main, "linked change"));
    revision::set_state_revision_number(*linked_state, 2);
    revision::set_state_parent(*linked_state, pinned);
    changed_pin =
        revision::testing::run(revision::store_revision_state(linked_state, revision::repository_states(linked)))
            .value();

    pinned = changed_pin;
    changing = store(host_state(2, host_head, "second", host_file));
    pinned = first_pin;
    publish(changing);
    serve_stored();
  }

  // What a host state holds: the flags of its own nodes zz.txt and moved.txt and, inside the linked
  // state its link at ext pins, the flags of lib/a.txt, lib/new.txt and lib/moved.txt (0xFFFF when
  // absent) and a.txt's size.
  struct Seen {
    revision::NodeFlags own = 0xFFFF, host_moved = 0xFFFF, a = 0xFFFF, added = 0xFFFF, moved = 0xFFFF;
    uint64_t a_size = 0;
    base::Address pin;
  };
  Seen seen_in(bool staged) {
    Seen seen;
    with_clone([&](revision::RepositoryRef host) {
      auto states = revision::repository_states(host);
      base::Address address = revision::testing::run(revision::load_current_anchor(host)).value().address;
      if (staged) address = revision::testing::run(revision::load_staged_anchor(host)).value().value_or(address);
      revision::StateRef state = revision::testing::run(revision::deserialize_state(address, *states)).value();
      seen.own = revision::testing::run(revision::read_node_in_state(state, *states, own_file)).value().flags;
      auto moved = revision::testing::run(revision::find_node_link(state, *states, "moved.txt"));
      if (moved && moved->node != revision::kNoNode) {
        seen.host_moved =
            revision::testing::run(revision::read_node_in_state(state, *states, moved->node)).value().flags;
      }
      const revision::NodeLink ext = revision::testing::run(revision::find_node_link(state, *states, "ext")).value();
      seen.pin = revision::testing::run(revision::read_node_in_state(state, *states, ext.node)).value().address.address;
      auto linked_states =
          revision::repository_states(revision::testing::run(revision::connect_repository_remote(host, linked_id)));
      revision::StateRef linked = revision::testing::run(revision::deserialize_state(seen.pin, *linked_states)).value();
      for (auto [name, flags] : {std::pair{"lib/a.txt", &seen.a}, std::pair{"lib/new.txt", &seen.added},
                                 std::pair{"lib/moved.txt", &seen.moved}}) {
        auto found = revision::testing::run(revision::find_node_link(linked, *linked_states, name));
        if (!found || found->node == revision::kNoNode) continue;
        const revision::Node record =
            revision::testing::run(revision::read_node_in_state(linked, *linked_states, found->node)).value();
        *flags = record.flags;
        if (flags == &seen.a) seen.a_size = record.size;
      }
    });
    return seen;
  }

  // The staged anchors of the host and of the linked repository.
  std::pair<std::optional<base::Address>, std::optional<base::Address>> staged_anchors() {
    std::pair<std::optional<base::Address>, std::optional<base::Address>> anchors;
    with_clone([&](revision::RepositoryRef host) {
      anchors.first = revision::testing::run(revision::load_staged_anchor(host)).value();
      revision::RepositoryRef linked = revision::testing::run(revision::connect_repository_remote(host, linked_id));
      anchors.second = revision::testing::run(revision::load_staged_anchor(linked)).value();
    });
    return anchors;
  }

  base::Address first_pin, changed_pin, changing;
  revision::NodeId own_file = revision::kNoNode;
};

}  // namespace vesk::api::repository_testing
