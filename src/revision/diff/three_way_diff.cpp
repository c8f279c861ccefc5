#include "revision/diff/three_way_diff.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/channel.h"
#include "base/runtime/spawn.h"
#include "revision/change/change_is_directory.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/conflict_merge_check.h"
#include "revision/diff/diff_sink.h"
#include "revision/diff/state_diff_paths.h"
#include "revision/diff/target_filter.h"
#include "revision/errors/internal_errors.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

using error_set::StateError;
using Action = NodeChangeAction;

constexpr std::string_view kThreeWayDiffTarget = "vesk_revision::revision";
constexpr size_t kWalkCapacity = 256;

bool no_content(const NodeChangeState& side) { return side.address.address == base::Address{}; }
bool same_change_content(const NodeChangeState& a, const NodeChangeState& b) {
  return a.address.address == b.address.address;
}

std::string three_way_hex(const base::Address& address) { return base::address32_to_hex_string(address); }

constexpr std::string_view kActionNames[] = {"Keep", "Add", "Delete", "Move", "Copy"};

std::string change_text(const NodeChange& change) {
  const size_t action = size_t(change.action);
  std::string text = fmt::format("NodeChange {{ action: {}, path: \"{}\"",
                                 action < std::size(kActionNames) ? kActionNames[action] : "Unknown",
                                 change.path.text());
  if (change.from_path) text += fmt::format(", from_path: \"{}\"", change.from_path->text());
  text += fmt::format(", flags: {:#x}, from: {} node {}, to: {} node {} }}", change.flags,
                      three_way_hex(change.from.address.address), change.from.node, three_way_hex(change.to.address.address),
                      change.to.node);
  return text;
}

std::string pair_text(const NodeChangePair& pair) {
  return fmt::format("({}, {})", change_text(pair.first), change_text(pair.second));
}

asio::awaitable<StateResult<StateRef>> load_state(base::Address address, StateRepositoryRef states) {
  co_return co_await deserialize_state(address, *states);
}

// One walk of the diff, owning its channel sink so that the sender is released when it ends.
asio::awaitable<StateResult<void>> walk_states(std::optional<RepoPath> path, RepositoryRef repository,
                                               StateRef from, StateRef to, DiffSender sender) {
  DiffSink sink = DiffSink::streaming(std::move(sender));
  RepositoryRef from_repository = repository;
  co_return co_await diff_states_at_paths(std::move(path), std::move(from_repository), std::move(from),
                                          std::move(repository), std::move(to), sink, kStreamingDiffFilters);
}

asio::awaitable<StateResult<StateRef>> joined_state(base::JoinHandle<StateResult<StateRef>> loading) {
  auto outcome = co_await loading.join();
  if (!outcome) {
    co_return std::unexpected(
        internal_error_from_join_failure<StateError>(join_failure_of(outcome.error()), "3-way diff state load failed"));
  }
  co_return std::move(*outcome);
}

// Whether the change concerns a directory, read in the repository of the side looked at.
asio::awaitable<StateResult<bool>> is_directory_in_states(const NodeChange& change, const StateRepositoryRef& states) {
  const NodeChangeState& side = directory_test_side(change);
  if (side.state == nullptr || !is_chain_node(side.node)) co_return false;
  if (side.repository != nullptr) {
    StateRepositoryRef own = repository_states(side.repository);
    co_return co_await change_is_directory(change, *own);
  }
  co_return co_await change_is_directory(change, *states);
}

bool is_plain_file(const NodeChangeState& side) {
  return (side.flags & node_flags::File) != 0 && (side.flags & node_flags::Link) == 0 && is_chain_node(side.node);
}

// Whether a change is a half of a plain file's replacement by a directory: the walk reports that
// replacement as a deletion and an addition at the path, each carrying the file and the directory.
bool replaces_file_by_directory(const NodeChange& change) {
  return (change.action == Action::Delete || change.action == Action::Add) && is_plain_file(change.from) &&
         holds_directory(change.to);
}

// Whether both sides of a change hold the same bytes. An empty file has the all-zero address, which
// also stands for a side without content, so that address counts as bytes only where both sides
// are files: an empty file kept empty holds its bytes, an addition or a deletion does not.
bool same_bytes(const NodeChange& change) {
  if (!same_change_content(change.from, change.to)) return false;
  return !no_content(change.from) || (is_plain_file(change.from) && is_plain_file(change.to));
}

// Whether a change in place keeps the path's bytes: all it can change then is the executable bit.
bool keeps_bytes(const NodeChange& change) { return change.action != Action::Move && same_bytes(change); }

asio::awaitable<StateResult<Node>> read_change_side(const NodeChangeState& side, const StateRepositoryRef& states) {
  if (side.repository == nullptr) co_return co_await read_node_in_state(side.state, *states, side.node);
  StateRepositoryRef own = repository_states(side.repository);
  co_return co_await read_node_in_state(side.state, *own, side.node);
}

// The modes of a plain file before and after a change.
struct FileModes {
  uint16_t before = 0;
  uint16_t after = 0;
  bool changed() const { return before != after; }
};

asio::awaitable<StateResult<FileModes>> file_modes(const NodeChange& change, const StateRepositoryRef& states) {
  VESK_CO_TRY(from, co_await read_change_side(change.from, states));
  VESK_CO_TRY(to, co_await read_change_side(change.to, states));
  co_return FileModes{from.mode, to.mode};
}

// Whether a change leaves the path as it was: the same bytes and, for a file, the same executable
// bit (a change of the bit alone is a change the merge carries).
asio::awaitable<StateResult<bool>> leaves_path_as_it_was(const NodeChange& change, const StateRepositoryRef& states) {
  if (!keeps_bytes(change)) co_return false;
  const bool both_files = (change.from.flags & change.to.flags & node_flags::File) != 0;
  if (!both_files || ((change.from.flags | change.to.flags) & node_flags::Link) != 0) co_return true;
  if (!is_chain_node(change.from.node) || !is_chain_node(change.to.node)) co_return true;
  VESK_CO_TRY(modes, co_await file_modes(change, states));
  co_return !modes.changed();
}

// The modes of a change that keeps a plain file's bytes in place; none for any other change.
asio::awaitable<StateResult<std::optional<FileModes>>> modes_of_kept_file(const NodeChange& change,
                                                                          const StateRepositoryRef& states) {
  if (change.action != Action::Keep || !keeps_bytes(change) || !is_plain_file(change.from) ||
      !is_plain_file(change.to)) {
    co_return std::nullopt;
  }
  VESK_CO_TRY(modes, co_await file_modes(change, states));
  co_return modes;
}

// Whether a change keeps a plain file's bytes in place and changes its executable bit.
asio::awaitable<StateResult<bool>> changes_bit_alone(const NodeChange& change, const StateRepositoryRef& states) {
  VESK_CO_TRY(modes, co_await modes_of_kept_file(change, states));
  co_return modes.has_value() && modes->changed();
}

// Whether two changes keep a plain file's bytes in place and change its executable bit alone, both
// to the same mode.
asio::awaitable<StateResult<bool>> change_bit_alike(const NodeChange& source, const NodeChange& target,
                                                    const StateRepositoryRef& states) {
  VESK_CO_TRY(source_modes, co_await modes_of_kept_file(source, states));
  if (!source_modes || !source_modes->changed()) co_return false;
  VESK_CO_TRY(target_modes, co_await modes_of_kept_file(target, states));
  co_return target_modes.has_value() && target_modes->changed() && source_modes->after == target_modes->after;
}

// Whether a change rewrites a file's bytes in place, the path staying a plain file.
bool rewrites_file(const NodeChange& change) {
  return change.action == Action::Keep && !keeps_bytes(change) && is_plain_file(change.from) &&
         is_plain_file(change.to);
}

// Whether two changes that put the same bytes at a path where the base held no plain file leave
// plain files with different executable bits: with no bit of the base to settle it, neither side's
// bit wins, and the path is a conflict. Two deletions leave nothing there: the side a deletion
// carries as its result is the entry its own replacement puts at the path, which the additions of
// that replacement meet on their own.
asio::awaitable<StateResult<bool>> adds_bytes_with_other_bit(const NodeChange& source, const NodeChange& target,
                                                            const StateRepositoryRef& states) {
  if (source.action == Action::Delete || target.action == Action::Delete) co_return false;
  if (is_plain_file(source.from) || is_plain_file(target.from)) co_return false;
  if (!is_plain_file(source.to) || !is_plain_file(target.to)) co_return false;
  VESK_CO_TRY(source_file, co_await read_change_side(source.to, states));
  VESK_CO_TRY(target_file, co_await read_change_side(target.to, states));
  co_return source_file.mode != target_file.mode;
}

// The mode a merged file takes: the source's where the source changed it since the base, else the
// target's. (Two sides that both changed the executable bit since the base agree on it.)
uint16_t merged_file_mode(const FileModes& source, const FileModes& target) {
  return source.changed() ? source.after : target.after;
}

// The change that takes the target's file to the merged one: the bytes `bytes` leads to, with the
// mode of the side that changed it; none when the target's file already is that.
asio::awaitable<StateResult<std::optional<NodeChange>>> merged_file_change(const NodeChange& bytes,
                                                                         const NodeChange& source,
                                                                         const NodeChange& target,
                                                                         const StateRepositoryRef& states) {
  VESK_CO_TRY(source_modes, co_await file_modes(source, states));
  VESK_CO_TRY(target_modes, co_await file_modes(target, states));
  const uint16_t mode = merged_file_mode(source_modes, target_modes);
  if (same_change_content(bytes.to, target.to) && mode == target_modes.after) co_return std::optional<NodeChange>();
  NodeChange change = bytes;
  change.action = Action::Keep;
  change.from = target.to;
  change.from_path.reset();
  change.merged_mode = mode;
  co_return std::optional<NodeChange>(std::move(change));
}

// The source walk: the changes from base to source that touch content or the executable bit, in
// walk order.
asio::awaitable<StateResult<std::vector<NodeChange>>> collect_source_changes(
    const RepositoryRef& repository, const std::optional<RepoPath>& path, const StateRef& base,
    const StateRef& source, std::optional<uint64_t> limit) {
  VESK_LOG_INFO(kThreeWayDiffTarget, "Diff source branch revisions (streaming)");
  const StateRepositoryRef states = repository_states(repository);
  auto [sender, receiver] = base::bounded_channel<StateResult<NodeChange>>(kWalkCapacity);
  auto walker = base::spawn(walk_states(path, repository, base, source, std::move(sender)));
  auto channel = std::make_optional(std::move(receiver));
  std::vector<NodeChange> changes;
  std::optional<error_set::Traced<StateError>> failure;
  while (auto item = co_await channel->receive()) {
    if (!*item) {
      failure = std::move(item->error());
      break;
    }
    NodeChange& change = **item;
    auto comparing = co_await leaves_path_as_it_was(change, states);
    if (!comparing) {
      failure = std::move(comparing.error());
      break;
    }
    if (*comparing) continue;
    changes.push_back(std::move(change));
    if (limit && changes.size() > *limit) {
      failure = error_set::make_traced(StateError(error_set::Oversized{
          fmt::format("source-side diff change count exceeds configured limit of {}", *limit)}));
      break;
    }
  }
  if (failure) {
    // The walker stops at its next send once the receiver is gone; its own outcome is not used.
    channel.reset();
    co_await walker.join();
    co_return std::unexpected(std::move(*failure));
  }
  auto outcome = co_await walker.join();
  if (!outcome) {
    co_return std::unexpected(internal_error_from_join_failure<StateError>(join_failure_of(outcome.error()),
                                                                         "3-way diff source walker task failed"));
  }
  if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  co_return changes;
}

// The context the target walk runs in: narrowed to the source changes' paths when there are few
// enough of them and every rule could be built, else the repository's own filter.
RepositoryRef target_walk_context(const RepositoryRef& repository, const std::vector<NodeChange>& sources) {
  FilterPairRef chosen = repository->ignore_filter();
  if (sources.size() < kTargetFilterChangeLimit) {
    if (auto filter = build_target_filter(sources)) {
      auto pair = std::make_shared<FilterPair>();
      if (chosen != nullptr) pair->ignore = chosen->ignore;
      pair->view = std::move(*filter);
      chosen = std::move(pair);
    }
  }
  return std::make_shared<RepositoryContext>(clone_with_filter(*repository, std::move(chosen)));
}

// Whether a sorted list of paths holds one below the directory `directory`.
bool holds_path_below(const std::vector<std::string>& sorted, std::string_view directory) {
  std::string prefix = std::string(directory) + "/";
  auto found = std::lower_bound(sorted.begin(), sorted.end(), prefix);
  return found != sorted.end() && found->starts_with(prefix);
}

// The paths of the directories the source deletes, sorted.
std::vector<std::string> deleted_directories(const std::vector<NodeChange>& sources) {
  std::vector<std::string> directories;
  for (const NodeChange& source : sources) {
    if (deletes_directory(source)) directories.emplace_back(source.path.text());
  }
  std::sort(directories.begin(), directories.end());
  return directories;
}

// Whether `path` lies below one of the sorted `directories`.
bool lies_below_any(const std::vector<std::string>& directories, std::string_view path) {
  for (size_t slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/')) {
    path = path.substr(0, slash);
    if (std::binary_search(directories.begin(), directories.end(), path)) return true;
  }
  return false;
}

struct Matching {
  std::vector<NodeChange> changes;
  std::vector<NodeChangePair> conflicts;
  // The source's changes at or below a path where its directory meets a file of the target as a
  // conflict: they come in only where the merge history settles that conflict for the source.
  std::vector<NodeChange> held;
};

// Whether `path` is `top` or lies below it.
bool at_or_below(std::string_view path, std::string_view top) {
  return path == top || (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

// Moves the held changes at or below `top` into `changes`.
void release_held_changes(std::vector<NodeChange>& held, std::string_view top, std::vector<NodeChange>& changes) {
  auto kept = std::stable_partition(held.begin(), held.end(),
                                    [top](const NodeChange& change) { return !at_or_below(change.path.text(), top); });
  std::move(kept, held.end(), std::back_inserter(changes));
  held.erase(kept, held.end());
}

constexpr uint8_t kMatched = 1;
constexpr uint8_t kDeletedAlike = 2;  // matched by a deletion of the target

// The source change at the target change's path, in the sorted `sources`. Where the source replaced
// what stood there (a deletion and an addition at one path), a deletion pairs with the deletion.
std::optional<size_t> source_at_path(const std::vector<NodeChange>& sources, const NodeChange& change) {
  auto by_path = [](const NodeChange& a, const NodeChange& b) { return a.path.text() < b.path.text(); };
  auto [first, after] = std::equal_range(sources.begin(), sources.end(), change, by_path);
  if (first == after) return std::nullopt;
  auto chosen = std::prev(after);
  if (change.action == Action::Delete) {
    auto deletion = std::find_if(first, after, [](const NodeChange& s) { return s.action == Action::Delete; });
    if (deletion != after) chosen = deletion;
  }
  return size_t(chosen - sources.begin());
}

// Whether the source change at `index` adds a directory in place of a file, with the source's
// deletion of that file beside it at the path.
bool replaces_file_deleted_beside(const std::vector<NodeChange>& sources, size_t index) {
  const NodeChange& addition = sources[index];
  if (addition.action != Action::Add || !replaces_file_by_directory(addition)) return false;
  auto by_path = [](const NodeChange& a, const NodeChange& b) { return a.path.text() < b.path.text(); };
  auto [first, after] = std::equal_range(sources.begin(), sources.end(), addition, by_path);
  return std::any_of(first, after, [](const NodeChange& s) {
    return s.action == Action::Delete && replaces_file_by_directory(s);
  });
}

// Whether an unmatched source change belongs to a conflict between a directory of the source and a
// file of the target at one of the sorted `paths`: it lies below such a path, or it is the source's
// deletion of the file its directory replaced there.
bool held_by_conflict(const std::vector<std::string>& paths, const NodeChange& source) {
  const std::string_view at = source.path.text();
  if (lies_below_any(paths, at)) return true;
  return source.action == Action::Delete && replaces_file_by_directory(source) &&
         std::binary_search(paths.begin(), paths.end(), at);
}

// The source's addition of a file or a link at the path of its directory deletion at `index`: the
// other half of its replacement of that directory.
std::optional<size_t> entry_added_in_place(const std::vector<NodeChange>& sources, size_t index) {
  auto by_path = [](const NodeChange& a, const NodeChange& b) { return a.path.text() < b.path.text(); };
  auto [first, after] = std::equal_range(sources.begin(), sources.end(), sources[index], by_path);
  auto found = std::find_if(first, after, [](const NodeChange& s) {
    return s.action == Action::Add && is_chain_node(s.to.node) && !holds_directory(s.to);
  });
  if (found == after) return std::nullopt;
  return size_t(found - sources.begin());
}

// The directory that `revision` holds at `path`, as a side of a conflict, read in the repository
// of `repository` (none for this one).
asio::awaitable<StateResult<NodeChangeState>> directory_side_at(const RepoPath& path, const RepositoryRef& repository,
                                                                const StateRef& revision,
                                                                const StateRepositoryRef& states) {
  VESK_CO_TRY(link, co_await find_node_link(revision, *states, path.text()));
  NodeChangeState side;
  side.repository = repository;
  side.state = revision;
  const StateRepositoryRef holder = side.repository != nullptr ? repository_states(side.repository) : states;
  if (link.state_address != revision_state_address(*revision)) {
    VESK_CO_TRY(linked, co_await deserialize_state(link.state_address, *holder));
    side.state = std::move(linked);
  }
  VESK_CO_TRY(node, co_await read_node_in_state(side.state, *holder, link.node));
  side.address = node.address;
  side.node = link.node;
  side.flags = node.flags;
  co_return side;
}

// The target's directory at the path of the source's directory deletion `deletion`, which stays
// there because the target put entries below it since the base.
asio::awaitable<StateResult<NodeChangeState>> kept_directory_side(const NodeChange& deletion, const StateRef& target,
                                                                  const StateRepositoryRef& states) {
  co_return co_await directory_side_at(deletion.path, deletion.from.repository, target, states);
}

// Whether a change of the target puts a plain file where the base held a directory.
bool replaces_directory_by_file(const NodeChange& change) {
  return change.action == Action::Add && holds_directory(change.from) && is_plain_file(change.to);
}

// Whether an unmatched source change other than a deletion lies below `top`.
bool brings_entries_below(const std::vector<NodeChange>& sources, const std::vector<uint8_t>& matched,
                          std::string_view top) {
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string_view at = sources[i].path.text();
    if (!matched[i] && sources[i].action != Action::Delete && at != top && at_or_below(at, top)) return true;
  }
  return false;
}

// Whether a conflict lies below `top` where the target deleted what the source changed: the target's
// deletion belongs to its replacement of the directory at `top` by a file.
bool meets_removal_below(const NodeChangePair& pair, std::string_view top) {
  const std::string_view at = pair.first.path.text();
  return pair.second.action == Action::Delete && at != top && at_or_below(at, top) &&
         at_or_below(pair.second.path.text(), top);
}

// Takes the conflicts below `top` where the target deleted what the source changed out of
// `out.conflicts`, and holds the source's changes of them: they belong to the one conflict between
// the source's directory and the target's file at `top`.
void fold_removal_conflicts(const std::vector<NodeChange>& sources, std::string_view top, Matching& out) {
  auto by_path = [](const NodeChange& a, const NodeChange& b) { return a.path.text() < b.path.text(); };
  std::erase_if(out.conflicts, [&](const NodeChangePair& pair) {
    if (!meets_removal_below(pair, top)) return false;
    // The source's change as the walk gave it, without the conflict's marks.
    auto [first, after] = std::equal_range(sources.begin(), sources.end(), pair.first, by_path);
    auto own = std::find_if(first, after, [&pair](const NodeChange& s) { return s.action == pair.first.action; });
    out.held.push_back(own != after ? *own : pair.first);
    return true;
  });
}

// The target walk, each change matched by path against the sorted source changes.
asio::awaitable<StateResult<void>> match_target_changes(const RepositoryRef& walk_context,
                                                        const StateRepositoryRef& states,
                                                        const std::optional<RepoPath>& path, const StateRef& base,
                                                        const StateRef& source, const StateRef& target,
                                                        const std::vector<NodeChange>& sources,
                                                        bool include_identical, Matching& out) {
  VESK_LOG_INFO(kThreeWayDiffTarget, "Diff target branch revisions (streaming)");
  auto [sender, receiver] = base::bounded_channel<StateResult<NodeChange>>(kWalkCapacity);
  auto walker = base::spawn(walk_states(path, walk_context, base, target, std::move(sender)));
  std::vector<uint8_t> matched(sources.size(), 0);
  // Per source change, the target's change of the executable bit alone at its path.
  std::vector<std::optional<NodeChange>> bit_keepers(sources.size());
  const std::vector<std::string> deleted = deleted_directories(sources);
  // What the target put below a directory the source deletes since the base.
  std::vector<std::string> grown_entries;
  // The paths where a file of the target meets, as a conflict, a directory of the source.
  std::vector<std::string> file_over_directory;
  // Where in `out.changes` the target's files stand that replaced a directory the source left alone.
  std::vector<size_t> files_over_directories;
  while (auto item = co_await receiver.receive()) {
    // The walker is left to end by itself: its next send finds the receiver gone.
    if (!*item) co_return std::unexpected(std::move(item->error()));
    NodeChange& change = **item;
    const std::optional<size_t> found = source_at_path(sources, change);
    if (same_bytes(change)) {
      // The target changed the executable bit alone: where the source rewrote the file's bytes,
      // the merge takes them with the target's bit; where the source deleted the file (or put a
      // directory in its place), the change of the bit meets the deletion as a conflict.
      const bool source_deletes =
          found && (sources[*found].action == Action::Delete || replaces_file_deleted_beside(sources, *found));
      bool meets_deletion = false;
      if (found && (rewrites_file(sources[*found]) || source_deletes)) {
        VESK_CO_TRY(bit_changed, co_await changes_bit_alone(change, states));
        meets_deletion = bit_changed && source_deletes;
        if (bit_changed && !source_deletes) bit_keepers[*found] = std::move(change);
      } else if (found) {
        // Both sides changed the executable bit alone, to the same mode: the target holds the
        // source's change already, which the merge would otherwise stage as a change of its own.
        VESK_CO_TRY(alike, co_await change_bit_alike(sources[*found], change, states));
        if (alike) {
          matched[*found] = kMatched;
          if (include_identical) out.changes.push_back(sources[*found]);
        }
      }
      if (!meets_deletion) continue;
    }
    const std::string_view at = change.path.text();
    if (!found) {
      // The target already holds its own change; below a deleted directory it only keeps the
      // directory, and the staged state, a copy of the target, has it without writing it again.
      if (!lies_below_any(deleted, at)) {
        if (replaces_directory_by_file(change)) files_over_directories.push_back(out.changes.size());
        out.changes.push_back(std::move(change));
      } else if (change.action != Action::Delete) {
        grown_entries.emplace_back(at);
      }
      continue;
    }
    const size_t index = *found;
    const NodeChange& source = sources[index];
    // Both sides removed what stood here, and the target put something else in its place: that
    // is the target's own change. Below a directory the source deletes, it keeps that directory
    // as any entry the target put there does.
    if (source.action == Action::Delete && change.action != Action::Delete && matched[index] == kDeletedAlike) {
      if (lies_below_any(deleted, at)) grown_entries.emplace_back(at);
      out.changes.push_back(std::move(change));
      continue;
    }
    matched[index] = kMatched;
    // A change of the executable bit alone gives way to whatever else the target did to the path,
    // but for a deletion, which it meets as a conflict; where the target rewrote the file, its bytes
    // come with the source's bit.
    bool bit_meets_deletion = false;
    if (change.action == Action::Delete) {
      VESK_CO_TRY(bit_changed, co_await changes_bit_alone(source, states));
      bit_meets_deletion = bit_changed;
    }
    if (keeps_bytes(source) && !bit_meets_deletion) {
      if (!rewrites_file(change)) continue;
      auto carried = co_await merged_file_change(change, source, change, states);
      if (!carried) co_return std::unexpected(std::move(carried.error()));
      if (*carried) out.changes.push_back(std::move(**carried));
      continue;
    }
    bool identical = false;
    if (source.action == Action::Delete && change.action == Action::Delete) {
      identical = true;
      matched[index] = kDeletedAlike;
    } else {
      auto source_directory = co_await is_directory_in_states(source, states);
      if (!source_directory) co_return std::unexpected(std::move(source_directory.error()));
      auto target_directory = co_await is_directory_in_states(change, states);
      if (!target_directory) co_return std::unexpected(std::move(target_directory.error()));
      if (*source_directory != *target_directory) {
        identical = false;
      } else if (*source_directory) {
        identical = true;
      } else {
        // A deletion's result is no content, and so is an empty file's address: the two results
        // are alike only where both changes leave the path present or both leave it absent.
        const bool same_presence = (source.action == Action::Delete) == (change.action == Action::Delete);
        identical = same_presence && same_change_content(source.to, change.to);
      }
    }
    if (identical) {
      VESK_CO_TRY(bits_apart, co_await adds_bytes_with_other_bit(source, change, states));
      identical = !bits_apart;
    }
    if (identical && rewrites_file(source) && rewrites_file(change)) {
      // The same bytes on both sides, and the executable bit as the side that changed it has it.
      auto carried = co_await merged_file_change(source, source, change, states);
      if (!carried) co_return std::unexpected(std::move(carried.error()));
      if (*carried) {
        out.changes.push_back(std::move(**carried));
        continue;
      }
    }
    if (identical) {
      if (include_identical && (out.changes.empty() || out.changes.back().path.text() != source.path.text())) {
        out.changes.push_back(source);
      }
      continue;
    }
    // Where the source put a directory at the path and the target a file, the conflict keeps the
    // target's file there: the entries the source put below the path, and its deletion of a file
    // the directory replaced, are no changes of their own.
    if (holds_directory(source.to) && is_plain_file(change.to)) file_over_directory.emplace_back(at);
    NodeChange first = source;
    first.flags = change_flags::kConflict;
    change.flags = change_flags::kConflict;
    out.conflicts.emplace_back(std::move(first), std::move(change));
  }
  auto outcome = co_await walker.join();
  if (!outcome) {
    co_return std::unexpected(internal_error_from_join_failure<StateError>(join_failure_of(outcome.error()),
                                                                         "3-way diff target walker task failed"));
  }
  if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  // A directory the source deletes stays where the target put something into it since the base, or
  // changed an entry below it that the source's deletion meets as a conflict; the source's deletions
  // of the other entries below it still apply one by one.
  for (const NodeChangePair& pair : out.conflicts) {
    const std::string_view kept = pair.second.path.text();
    if (pair.second.action != Action::Delete && lies_below_any(deleted, kept)) grown_entries.emplace_back(kept);
  }
  std::sort(grown_entries.begin(), grown_entries.end());
  // Where the target replaced a directory by a file and the source put entries below the directory
  // or changed entries there since the base, the source's directory, which it kept, meets the
  // target's file as a conflict that keeps the file; the source's changes below it are held with it,
  // those the target's deletions met as conflicts of their own too.
  std::vector<bool> taken(out.changes.size(), false);
  for (const size_t at : files_over_directories) {
    NodeChange& replacement = out.changes[at];
    const std::string_view top = replacement.path.text();
    auto removal_below = [top](const NodeChangePair& pair) { return meets_removal_below(pair, top); };
    const bool changed_below = std::any_of(out.conflicts.begin(), out.conflicts.end(), removal_below);
    if (!changed_below && !brings_entries_below(sources, matched, top)) continue;
    VESK_CO_TRY(directory, co_await directory_side_at(replacement.path, replacement.from.repository, source, states));
    if (!holds_directory(directory)) continue;
    fold_removal_conflicts(sources, top, out);
    NodeChange first;
    first.flags = change_flags::kConflict;
    first.path = replacement.path;
    first.from = replacement.from;
    first.to = std::move(directory);
    file_over_directory.emplace_back(replacement.path.text());
    replacement.flags = change_flags::kConflict;
    out.conflicts.emplace_back(std::move(first), std::move(replacement));
    taken[at] = true;
  }
  for (size_t at = taken.size(); at-- > 0;) {
    if (taken[at]) out.changes.erase(out.changes.begin() + ptrdiff_t(at));
  }
  std::sort(file_over_directory.begin(), file_over_directory.end());
  // Where the source replaced such a directory by a file (or a link), that file meets the target's
  // directory as a conflict; the source's deletion of the directory comes in only where the merge
  // history settles the conflict for the source.
  for (size_t i = 0; i < sources.size(); ++i) {
    if (matched[i] || !deletes_directory(sources[i]) || !holds_path_below(grown_entries, sources[i].path.text())) {
      continue;
    }
    const std::optional<size_t> addition = entry_added_in_place(sources, i);
    if (!addition || matched[*addition]) continue;
    VESK_CO_TRY(directory, co_await kept_directory_side(sources[i], target, states));
    NodeChange first = sources[*addition];
    first.flags = change_flags::kConflict;
    NodeChange second;
    second.flags = change_flags::kConflict;
    second.from = sources[i].from;
    second.to = std::move(directory);
    second.path = sources[i].path;
    out.conflicts.emplace_back(std::move(first), std::move(second));
    out.held.push_back(sources[i]);
    matched[i] = kMatched;
    matched[*addition] = kMatched;
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    if (matched[i]) continue;
    if (held_by_conflict(file_over_directory, sources[i])) {
      out.held.push_back(sources[i]);
      continue;
    }
    if (deletes_directory(sources[i]) && holds_path_below(grown_entries, sources[i].path.text())) continue;
    if (!bit_keepers[i]) {
      out.changes.push_back(sources[i]);
      continue;
    }
    auto carried = co_await merged_file_change(sources[i], sources[i], *bit_keepers[i], states);
    if (!carried) co_return std::unexpected(std::move(carried.error()));
    if (*carried) out.changes.push_back(std::move(**carried));
  }
  co_return StateResult<void>{};
}

// The change that takes the target's version of the path to the source's.
NodeChange source_version_change(const NodeChangePair& pair) {
  NodeChange change = pair.first;
  change.from = pair.second.to;
  if (pair.first.action == Action::Add && pair.second.action != Action::Delete) change.action = Action::Keep;
  return change;
}

// Whether the source's side of a conflict is the base's directory, kept and grown below: the entries
// the source left alone in it are in no change, so settling the conflict for the source would bring
// in a directory without them. Such a conflict stays for the user to resolve.
bool keeps_base_directory(const NodeChangePair& pair) {
  return pair.first.action == Action::Keep && holds_directory(pair.first.from) && holds_directory(pair.first.to);
}

asio::awaitable<StateResult<void>> send_item(ThreeWayDiffSender& sender, ThreeWayDiffItem item) {
  const bool sent = co_await sender.send(StateResult<ThreeWayDiffItem>(std::move(item)));
  if (!sent) co_return std::unexpected(internal_error_from_text<StateError>("3-way diff receiver dropped"));
  co_return StateResult<void>{};
}

}  // namespace

void drop_conflicted_directory_deletions(std::vector<NodeChange>& changes,
                                         const std::vector<NodeChangePair>& conflicts) {
  std::erase_if(changes, [&conflicts](const NodeChange& change) {
    if (change.action != Action::Delete) return false;
    if ((change.from.flags & (node_flags::File | node_flags::Link)) != 0) return false;
    return std::any_of(conflicts.begin(), conflicts.end(), [&change](const NodeChangePair& pair) {
      return paths_overlap(change.path.text(), pair.first.path.text());
    });
  });
}

asio::awaitable<StateResult<ThreeWayRevisions>> three_way_diff(
    RepositoryRef repository, base::Address base, base::Address source, base::Address target,
    std::optional<RepoPath> path, std::optional<uint64_t> source_change_limit,
    std::optional<size_t> history_walk_limit, bool include_identical, ThreeWayDiffSender sender,
    bool settle_by_history) {
  const StateRepositoryRef states = repository_states(repository);
  auto base_loading = base::spawn(load_state(base, states));
  auto source_loading = base::spawn(load_state(source, states));
  auto target_loading = base::spawn(load_state(target, states));
  auto base_loaded = co_await joined_state(std::move(base_loading));
  auto source_loaded = co_await joined_state(std::move(source_loading));
  auto target_loaded = co_await joined_state(std::move(target_loading));
  if (!base_loaded) co_return std::unexpected(std::move(base_loaded.error()));
  if (!source_loaded) co_return std::unexpected(std::move(source_loaded.error()));
  if (!target_loaded) co_return std::unexpected(std::move(target_loaded.error()));
  const StateRef base_state = std::move(*base_loaded);
  const StateRef source_state = std::move(*source_loaded);
  const StateRef target_state = std::move(*target_loaded);

  auto source_fields = co_await load_state_metadata(source_state, *states);
  if (!source_fields) co_return std::unexpected(std::move(source_fields.error()));
  auto target_fields = co_await load_state_metadata(target_state, *states);
  if (!target_fields) co_return std::unexpected(std::move(target_fields.error()));
  const base::Id16 source_branch = source_fields->branch;
  const base::Id16 target_branch = target_fields->branch;

  VESK_LOG_INFO(kThreeWayDiffTarget, "Calculating 3-way diff between\n  base {} -> {}\n  source {} -> {}\n  target {} -> {}",
                state_revision_number(*base_state), three_way_hex(revision_state_address(*base_state)),
                state_revision_number(*source_state), three_way_hex(revision_state_address(*source_state)),
                state_revision_number(*target_state), three_way_hex(revision_state_address(*target_state)));

  auto collected = co_await collect_source_changes(repository, path, base_state, source_state, source_change_limit);
  if (!collected) co_return std::unexpected(std::move(collected.error()));
  std::vector<NodeChange> sources = std::move(*collected);
  match_moved_changes(sources);
  VESK_LOG_INFO(kThreeWayDiffTarget, "Sorting {} source changes", sources.size());
  sort_changes_by_path(sources);

  const RepositoryRef walk_context = target_walk_context(repository, sources);
  Matching matching;
  auto matched = co_await match_target_changes(walk_context, states, path, base_state, source_state, target_state,
                                               sources, include_identical, matching);
  if (!matched) co_return std::unexpected(std::move(matched.error()));
  sources.clear();
  std::vector<NodeChange>& changes = matching.changes;
  std::vector<NodeChangePair>& conflicts = matching.conflicts;
  pair_move_conflicts(changes, conflicts);

  std::vector<NodeChangePair> remaining;
  if (!conflicts.empty()) drop_conflicted_directory_deletions(changes, conflicts);
  if (!settle_by_history) {
    remaining = std::move(conflicts);
  } else if (!conflicts.empty()) {
    VESK_LOG_DEBUG(kThreeWayDiffTarget, "Identify resolved conflicts through merges");
    auto checked = co_await check_conflicts_in_history(*repository, states, conflicts, base_state, source_branch,
                                                       target_branch,
                                                       history_walk_limit.value_or(kDefaultHistoryWalkLimit));
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    for (const ConflictMergeAnswer& answer : *checked) {
      NodeChangePair& pair = conflicts[answer.index];
      if (answer.target_merged) {
        VESK_LOG_DEBUG(kThreeWayDiffTarget, "Conflict resolved, source change merged: {}", pair_text(pair));
      } else if (answer.source_merged && !keeps_base_directory(pair)) {
        VESK_LOG_DEBUG(kThreeWayDiffTarget, "Conflict resolved: {}", pair_text(pair));
        changes.push_back(source_version_change(pair));
        release_held_changes(matching.held, pair.first.path.text(), changes);
      } else {
        VESK_LOG_DEBUG(kThreeWayDiffTarget, "Conflict remains: {}", pair_text(pair));
        remaining.push_back(std::move(pair));
      }
    }
    if (!remaining.empty()) VESK_LOG_DEBUG(kThreeWayDiffTarget, "Final {} conflicts", remaining.size());
  }

  for (NodeChange& change : changes) {
    auto sent = co_await send_item(sender, ThreeWayDiffItem(std::move(change)));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
  }
  for (NodeChangePair& pair : remaining) {
    auto sent = co_await send_item(sender, ThreeWayDiffItem(std::make_unique<NodeChangePair>(std::move(pair))));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
  }
  co_return ThreeWayRevisions{base, source, target};
}

asio::awaitable<StateResult<ThreeWayDiff>> collect_three_way_diff(RepositoryRef repository, base::Address base,
                                                                  base::Address source, base::Address target,
                                                                  std::optional<RepoPath> path,
                                                                  bool include_identical) {
  auto producer = [&](ThreeWayDiffSender sender) {
    return three_way_diff(repository, base, source, target, path, std::nullopt, std::nullopt, include_identical,
                          std::move(sender));
  };
  auto collecting = collect_stream<ThreeWayDiffItem, StateError>(producer);
  auto collected = co_await std::move(collecting);
  if (!collected) co_return std::unexpected(std::move(collected.error()));
  co_return split_three_way_diff_items(collected->value, std::move(collected->items));
}

}  // namespace vesk::revision
