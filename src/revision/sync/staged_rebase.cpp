#include "revision/sync/staged_rebase.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/commit/dirty_path_list.h"
#include "revision/commit/dirty_reapply.h"
#include "revision/content/state_content_access.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::RealizeError;

// A failure of reading the old staged state, passed on as it is.
template <class T, class E>
RealizeResult<T> as_realize_result(Result<T, E>&& result) {
  if (result) return error_set::pass_success<T, RealizeError>(result);
  return std::unexpected(error_set::convert_into<RealizeError>(std::move(result.error())));
}

// `paths` without those at which `state` holds a node.
asio::awaitable<RealizeResult<std::vector<std::string>>> paths_without_node(const StateRef& state,
                                                                           const StateRepositoryRef& states,
                                                                           std::vector<std::string> paths) {
  std::vector<std::string> kept;
  for (std::string& path : paths) {
    auto finding = co_await find_node_link(state, *states, path);
    if (finding) continue;
    if (!finding.error().inner.is<error_set::NodeNotFound>()) {
      co_return std::unexpected(error_set::convert_into<RealizeError>(std::move(finding.error())));
    }
    kept.push_back(std::move(path));
  }
  co_return kept;
}

// What a state holds at a path: nothing, a directory, a file or a link, or what lies in a linked
// repository, which is not looked into; with the node's record where the state holds one of its own.
enum class HeldKind { Nothing, Directory, FileOrLink, Linked };

struct Held {
  HeldKind kind = HeldKind::Nothing;
  Node record;
};

asio::awaitable<RealizeResult<Held>> held_at(const StateRef& state, const StateRepositoryRef& states,
                                             const std::string& path) {
  auto finding = co_await find_node_link(state, *states, path);
  if (!finding) {
    if (finding.error().inner.is<error_set::NodeNotFound>()) co_return Held{};
    co_return std::unexpected(error_set::convert_into<RealizeError>(std::move(finding.error())));
  }
  if (finding->repository_id != states->repository_id()) co_return Held{HeldKind::Linked, Node{}};
  auto reading = co_await read_node_in_state(state, *states, finding->node);
  VESK_CO_TRY(record, as_realize_result(std::move(reading)));
  const bool leaf = (record.flags & (node_flags::File | node_flags::Link)) != 0;
  co_return Held{leaf ? HeldKind::FileOrLink : HeldKind::Directory, record};
}

// Whether a sync wrote the target's entry whole at a path the working tree had deleted: it writes
// what the target holds otherwise than the revision the working copy left, an entry of another kind
// or a file of other bytes or another executable bit, where nothing stands in its way (a file the
// two hold alike under another file id is left deleted). A directory of the same kind is written
// only in part, so its deletion still tells what the sync left out.
bool rewritten_by_sync(const Held& before, const Held& after) {
  if (after.kind == HeldKind::Nothing || after.kind == HeldKind::Linked || before.kind == HeldKind::Linked) {
    return false;
  }
  if (after.kind != before.kind) return true;
  if (after.kind != HeldKind::FileOrLink) return false;
  if ((after.record.mode & 1) != (before.record.mode & 1)) return true;
  const bool files = (after.record.flags & before.record.flags & node_flags::File) != 0;
  if (files) return after.record.address.address != before.record.address.address;
  return after.record.address != before.record.address;
}

// `paths` without the deletion marks of `old_staged` at which the sync wrote `target`'s entry whole
// (`rewritten_by_sync`): the deletion no longer tells a change there; nor do the marks of an
// untracked directory the sync replaced by the target's file or link, and of what lay below it.
asio::awaitable<RealizeResult<std::vector<std::string>>> without_rewritten_deletions(
    const StateRef& old_staged, const StateRef& target, const StateRepositoryRef& states,
    std::vector<std::string> paths) {
  const base::Address left = state_parent(*old_staged);
  if (left == base::Address{}) co_return paths;
  auto loading = deserialize_state(left, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(old_current, as_realize_result(std::move(loaded)));
  std::vector<std::string> kept;
  std::vector<std::string> replaced;  // untracked directories the sync wrote a file or link over
  for (std::string& path : paths) {
    const bool below_replaced = std::any_of(replaced.begin(), replaced.end(), [&path](const std::string& directory) {
      return path.size() > directory.size() && path.starts_with(directory) && path[directory.size()] == '/';
    });
    if (below_replaced) continue;
    VESK_CO_TRY(marked, co_await held_at(old_staged, states, path));
    if (marked.kind == HeldKind::Directory && (marked.record.flags & node_flags::Staged) == 0 &&
        has_all(marked.record.flags, node_flags::DirtyAdd)) {
      // An untracked directory holding no file goes where the target brings a file or a link: the
      // sync removed it and wrote the target's entry, which its mark would tell as changed.
      VESK_CO_TRY(before, co_await held_at(old_current, states, path));
      VESK_CO_TRY(after, co_await held_at(target, states, path));
      if (before.kind == HeldKind::Nothing && after.kind == HeldKind::FileOrLink) {
        replaced.push_back(std::move(path));
        continue;
      }
    }
    if (marked.kind == HeldKind::Nothing || !is_unstaged_dirty_delete(marked.record.flags)) {
      kept.push_back(std::move(path));
      continue;
    }
    VESK_CO_TRY(before, co_await held_at(old_current, states, path));
    VESK_CO_TRY(after, co_await held_at(target, states, path));
    if (!rewritten_by_sync(before, after)) kept.push_back(std::move(path));
  }
  co_return kept;
}

}  // namespace

// The staged changes follow the working copy to its new revision as dirty marks: the staged anchor
// is cleared and every dirty path of the old staged state, staged or not, is marked dirty again in
// the state now in effect. A staged anchor that cannot be read or cleared does not stop the caller.
asio::awaitable<RealizeResult<void>> rebase_staged_state(RepositoryRef repository, base::Address new_state,
                                                         CarriedMarks carried) {
  auto anchor = co_await load_staged_anchor(repository);
  if (!anchor || !*anchor || **anchor == base::Address{} || **anchor == new_state) co_return RealizeResult<void>{};
  const StateRepositoryRef states = repository_states(repository);
  auto loading = deserialize_state(**anchor, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(state, as_realize_result(std::move(loaded)));
  auto finding = co_await find_dirty_child(state, *states, kRootNode);
  VESK_CO_TRY(has_dirty, as_realize_result(std::move(finding)));
  const base::Address cleared{};
  static_cast<void>(co_await store_staged_anchor(repository, cleared));
  if (!has_dirty) co_return RealizeResult<void>{};
  auto collecting = collect_repository_dirty_paths(state, states, *repository, StagedDirtyPaths::Keep);
  auto collected = co_await std::move(collecting);
  VESK_CO_TRY(collected_paths, as_realize_result(std::move(collected)));
  std::vector<std::string> paths = std::move(collected_paths);
  if (carried != CarriedMarks::All && !paths.empty()) {
    auto loading_new = deserialize_state(new_state, *states);
    auto loaded_new = co_await std::move(loading_new);
    VESK_CO_TRY(target, as_realize_result(std::move(loaded_new)));
    if (carried == CarriedMarks::UntrackedOnly) {
      auto narrowing = paths_without_node(target, states, std::move(paths));
      VESK_CO_TRY(untracked, co_await std::move(narrowing));
      paths = std::move(untracked);
    } else {
      auto narrowing = without_rewritten_deletions(state, target, states, std::move(paths));
      VESK_CO_TRY(still_changed, co_await std::move(narrowing));
      paths = std::move(still_changed);
    }
  }
  if (paths.empty()) co_return RealizeResult<void>{};
  auto marking = reapply_dirty_paths(std::move(repository), std::move(paths));
  auto marked = co_await std::move(marking);
  co_return forward<RealizeError>(std::move(marked), "Failed to apply dirty paths during staged rebase");
}

}  // namespace vesk::revision
