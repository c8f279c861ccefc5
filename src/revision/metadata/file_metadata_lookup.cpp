/*
 * Looks a path up in one state and, when that state does not hold it, in the state's direct
 * parents, then loads the metadata blob of the node found. The state that held the path travels
 * with the node id to the slot lookup, because the id belongs to that state. A user-facing read
 * first chooses the state's address and converts the file-system path, then goes through the same
 * lookup.
 */
#include "revision/metadata/file_metadata_lookup.h"

#include <array>
#include <string_view>
#include <utility>

#include "error_set/traced_text.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/metadata/node_metadata_slot.h"
#include "revision/metadata/node_of_path.h"
#include "revision/path/resolve.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::MetadataOpError;

// The two fields belong together: using the node id with the state first opened instead of the
// parent that held the path would read another record or none.
struct HeldNode {
  StateRef state;
  NodeId node = 0;
};

// The state among the parents of `state` that holds `path`: its own parent, then its merge parent.
// A parent that cannot be loaded fails the lookup; a zero parent holds nothing.
asio::awaitable<MetadataOpResult<std::optional<HeldNode>>> find_in_parents(StateRef state, StateRepositoryRef states,
                                                                           std::string path) {
  const auto parents = state_parents(*state);
  // Each address is paired with the context its load error is reported under, so a failure tells
  // which of the two parents could not be opened.
  const std::array<std::pair<base::Address, std::string_view>, 2> tried{
      std::pair{parents.first, std::string_view("deserializing parent self state")},
      std::pair{parents.second, std::string_view("deserializing parent other state")}};
  for (const auto& [address, context] : tried) {
    if (is_zero_address(address)) continue;
    auto opening = deserialize_state(address, *states);
    auto opened = co_await std::move(opening);
    VESK_CO_TRY(parent, forward<MetadataOpError>(std::move(opened), context));
    auto finding = node_of_path(parent, states, path);
    auto found = co_await std::move(finding);
    // A lookup that fails counts the same as a path that is not there, and the search goes on to
    // the next parent. Only opening a parent can fail this function.
    if (found && *found) co_return std::optional<HeldNode>(HeldNode{std::move(parent), **found});
  }
  co_return std::optional<HeldNode>();
}

// Goes one generation back and no further. For a file deleted in the opened state but present in
// its parent, the parent's node is returned, so its metadata can still be read; a file last held
// by a grandparent ends in `FileNotFound`.
asio::awaitable<MetadataOpResult<HeldNode>> find_holder(StateRef state, StateRepositoryRef states, std::string path) {
  auto finding = node_of_path(state, states, path);
  auto found = co_await std::move(finding);
  // The first holder wins even when its node has no metadata; the parents are asked about a
  // missing path, not about a missing blob.
  if (found && *found) co_return HeldNode{std::move(state), **found};
  auto searching = find_in_parents(std::move(state), std::move(states), path);
  VESK_CO_TRY(held, co_await std::move(searching));
  if (!held) co_return std::unexpected(error_set::new_traced<MetadataOpError>(error_set::FileNotFound{path}));
  co_return std::move(*held);
}

}  // namespace

asio::awaitable<MetadataOpResult<std::optional<MetadataBlob>>> find_file_metadata(RepositoryRef repository,
                                                                                  base::Address address,
                                                                                  std::string path) {
  StateRepositoryRef states = repository_states(std::move(repository));
  auto opening = deserialize_state(address, *states);
  auto opened = co_await std::move(opening);
  VESK_CO_TRY(state, forward<MetadataOpError>(std::move(opened), "deserializing state"));
  auto finding = find_holder(std::move(state), states, std::move(path));
  VESK_CO_TRY(held, co_await std::move(finding));
  // The slot is loaded from the state that held the path, which may be a parent of the one opened
  // above.
  auto loading = load_node_metadata_slot(held.state, *states, held.node);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(slot, forward<MetadataOpError>(std::move(loaded), "deserializing metadata block"));
  const base::Address metadata = read_node_metadata_address(slot);
  // A node without metadata is a success with an empty result, unlike a path that nothing holds,
  // which has already failed by now.
  if (is_zero_address(metadata)) co_return std::optional<MetadataBlob>();
  auto reading = load_metadata_blob(states->objects(), metadata);
  auto blob = co_await std::move(reading);
  VESK_CO_TRY(found, forward<MetadataOpError>(std::move(blob), "deserializing metadata"));
  co_return std::optional<MetadataBlob>(std::move(found));
}

asio::awaitable<MetadataOpResult<std::optional<MetadataBlob>>> read_file_metadata(RepositoryRef repository,
                                                                                  std::optional<std::string> revision,
                                                                                  RevisionLookup lookup,
                                                                                  std::string path) {
  auto choosing = metadata_read_address(repository, std::move(revision), lookup);
  VESK_CO_TRY(address, co_await std::move(choosing));
  auto root = working_tree_path(*repository);
  if (!root) {
    co_return std::unexpected(error_set::new_traced<MetadataOpError>(
        error_set::InvalidArguments{error_set::traced_to_string(root.error())}));
  }
  auto converted = repo_path_from_fs_path(root->string(), path);
  VESK_CO_TRY(repo_path, forward<MetadataOpError>(std::move(converted), "resolving user path"));
  // From here on the path is in repository form, so a `FileNotFound` from the lookup carries that
  // form and not the path the user gave.
  auto finding = find_file_metadata(std::move(repository), address, std::string(repo_path.text()));
  co_return co_await std::move(finding);
}

}  // namespace vesk::revision
