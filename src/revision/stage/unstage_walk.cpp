/*
 * Takes staged marks off nodes, following a path down through directories and into linked
 * repositories. A path is filtered and looked up in the staged state, then the node found is
 * restored from the current state, compared with the file on disk, and its ancestors' marks are
 * cleared as far as nothing below needs them. Directories send their children through the same
 * walk, and a link starts a second walker on the linked repository's states. The walkers share the
 * counters, the link map and the discard queue, so the caller sees one combined result.
 */
#include "revision/stage/unstage_walk.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/filter/filter.h"
#include "revision/filter/filter_event.h"
#include "revision/node/child_walk_check.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/scan/working_file.h"
#include "revision/stage/change_node_record.h"
#include "revision/stage/path_metadata.h"
#include "revision/stage/unstage_links.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/util/case_variation.h"
#include "revision/util/hashing.h"
#include "revision/util/time.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::UnstageError;

constexpr std::string_view kUnstageWalkTarget = "vesk_revision::file::unstage";
constexpr std::string_view kNodeBlockFailed = "Failed deserializing state node block";
// Clears bit 4 and bits 10 to 14 and keeps the others: 0x35 becomes 0x25.
constexpr NodeFlags kDirtyKeptMask = 0x83EF;
// Used with `has_all`, so bits 0, 4 and 5 must be set together: 0x33 matches, 0x21 does not
// because bit 4 is missing.
constexpr NodeFlags kStagedFileModify = 0x31;

// Drops the dirty mark along with the staged ones, unlike `unstaged_flags`. `clear_ancestors` uses
// it above a discarded link.
NodeFlags kind_bits(NodeFlags flags) { return NodeFlags(flags & kUnmarkedBits); }

void send_unstaged_event(std::string_view path, uint32_t kind) {
  auto text = std::make_shared<std::string>(path);
  VeskFileUnstageNodeEventData data{};
  // The event data points into the shared string, which is handed over with the event so that the
  // characters stay alive until it is delivered. The walk sends kind 0 for files and 2 for links.
  data.path = VeskCString{text->c_str(), text->size()};
  data.kind = kind;
  base::send_call_event_data(VESK_EVENT_FILE_UNSTAGE_PATH, data, std::move(text));
}

UnstageResult<std::filesystem::path> unstage_tree_root(const RepositoryContext& context) {
  auto root = working_tree_path(context);
  if (root) return std::move(*root);
  return std::unexpected(error_set::make_traced(
      UnstageError(error_set::InvalidArguments{"repository context has no working-tree path"})));
}

bool filtered(const UnstageRun& run, const RepoPath& path) {
  // `force` switches the filters off, and a repository without an ignore filter excludes nothing
  // here.
  if (run.force || run.context->ignore_filter() == nullptr) return false;
  return filter_pair_matches_reported(*run.context->ignore_filter(), path, true, kIgnoreFilterBit | kViewFilterBit);
}

// Works on one repository: `run_` holds its staged state, the state to compare with and the path
// it is mounted at. A linked repository gets an instance of its own. Without a link map, links and
// whatever lies below them are left alone.
class Unstager {
 public:
  explicit Unstager(UnstageRun run) : run_(std::move(run)), repository_(repository_states(run_.context)) {}

  asio::awaitable<UnstageResult<void>> walk(RepoPath path) {
    const std::string_view name = file_name_of_path(path);
    // The root has no name and ends here. Callers that want the whole tree use `children` on the
    // root node instead.
    if (name.empty() || name == ".") co_return UnstageResult<void>{};
    if (name == ".zub" || name == ".vesk") {
      VESK_LOG_DEBUG(kUnstageWalkTarget, "Ignore dot directory {}", name);
      co_return UnstageResult<void>{};
    }
    if (filtered(run_, path)) {
      VESK_LOG_DEBUG(kUnstageWalkTarget, "Node excluded by filter: {}", path.text());
      co_return UnstageResult<void>{};
    }
    co_return co_await locate(std::move(path));
  }

  // Unstages the node the path leads to in this repository's staged state, or below a link.
  asio::awaitable<UnstageResult<void>> locate(RepoPath path) {
    const std::string text = lookup_text(path);
    auto looked_up = co_await find_node_link(run_.staged, *repository_, text);
    // A path the staged state does not know is skipped without an error, while a failed read ends
    // the walk.
    if (!looked_up && looked_up.error().inner.kind() != error_set::ErrorKind::NodeNotFound) {
      co_return std::unexpected(forward<UnstageError>(std::move(looked_up), "Failed to find subnode").error());
    }
    if (!looked_up || !is_chain_node(looked_up->node)) {
      VESK_LOG_DEBUG(kUnstageWalkTarget, "Node {} with path {} not valid", file_name_of_path(path), path.text());
      co_return UnstageResult<void>{};
    }
    // The lookup follows links, so the node may belong to another repository. Its id means nothing
    // in this staged state and must not be used with it.
    if (looked_up->repository_id != repository_->repository_id()) {
      if (!run_.link_map) {
        VESK_LOG_DEBUG(kUnstageWalkTarget, "Path {} lies in a linked repository, left as it is", path.text());
        co_return UnstageResult<void>{};
      }
      co_return co_await unstage_linked(*looked_up, std::move(path));
    }
    co_return co_await unstage_node(looked_up->node, std::move(path));
  }

  // The first link node on the way down `text` in this repository's staged state, and its record.
  asio::awaitable<UnstageResult<std::pair<NodeId, Node>>> outermost_link(std::string_view text) {
    NodeId node = kRootNode;
    // Descends one name at a time. Names are hashed casefolded, so a path spelled in another case
    // still leads to the node. Running out of names without meeting a link is an error, as the
    // caller already knows that the path crosses one.
    for (RepoPath rest = repo_path_from_str(text); !rest.is_root();) {
      const std::string component(pop_first_component(rest));
      auto finding = co_await find_child_node(run_.staged, *repository_, hash_name_casefolded(component), node);
      VESK_CO_TRY(child, forward<UnstageError>(std::move(finding), "Failed to find subnode"));
      auto reading = co_await read_node_in_state(run_.staged, *repository_, child);
      VESK_CO_TRY(record, forward<UnstageError>(std::move(reading), kNodeBlockFailed));
      if (record.flags & node_flags::Link) co_return std::pair{child, record};
      node = child;
    }
    co_return std::unexpected(internal_error_from_text<UnstageError>("Failed to find subnode"));
  }

  // A node the path lookup found inside a linked repository: the outermost link on the path is
  // entered, its linked staged state shared by the run and compared with the revision the link
  // holds in this repository's current state, and the path is unstaged from there; links inside
  // the linked repository are entered the same way, one level at a time.
  asio::awaitable<UnstageResult<void>> unstage_linked(NodeLink found, RepoPath path) {
    VESK_LOG_DEBUG(kUnstageWalkTarget, "Transition into linked repository: from {} to {}, node={}",
                   base::id16_to_hex_string(repository_->repository_id()),
                   base::id16_to_hex_string(found.repository_id), found.node);
    // The lookup may have passed through several links, but its result names only the final
    // repository. The way down is therefore repeated to find the first link, which this repository
    // holds itself.
    auto finding = co_await outermost_link(lookup_text(path));
    VESK_CO_TRY(link, std::move(finding));
    const auto& [link_node, record] = link;
    const base::Id16 linked_id = record.address.id;
    RepositoryRef linked = co_await connect_repository_remote(run_.context, linked_id);
    StateRepositoryRef linked_states = repository_states(linked);
    const std::string opening = fmt::format("Failed to deserialize revision state {}",
                                            base::address32_to_hex_string(record.address.address));
    auto naming = co_await node_path_in_state(run_.staged, *repository_, link_node);
    const std::string link_text = naming ? *naming : std::string();
    // The link's path is kept relative to the outermost working tree: a link `sub/b` in a
    // repository mounted at `libs/a` gets `libs/a/sub/b`.
    const RepoPath link_path = run_.mount.is_root() ? repo_path_from_str(link_text) : child_path(run_.mount, link_text);
    LinkParentEntry entry{link_path, nullptr, linked_id, repository_->repository_id(), link_node};
    // The entry goes in without a state. What comes back is the state held for the run, so several
    // paths below one link change the same object rather than separate copies.
    auto loading = share_linked_state(*run_.link_map, std::move(entry), *linked_states, record.address.address);
    auto sharing = co_await std::move(loading);
    VESK_CO_TRY(staged, forward<UnstageError>(std::move(sharing), opening));
    // The reference is the revision the link holds in the current state; a link the current state
    // does not hold yet is compared with its own staged state.
    auto committed = co_await find_link_entry(run_.current, *repository_, linked_id, link_node);
    auto reference_loading = co_await deserialize_state(committed ? committed->signature : record.address.address,
                                                        *linked_states);
    VESK_CO_TRY(reference, forward<UnstageError>(std::move(reference_loading), opening));
    // The committed revision takes the place of the current state, and the link's path becomes the
    // mount. Counters, options, link map and discard queue are passed on from this run.
    UnstageRun inner_run{std::move(linked), std::move(reference), std::move(staged), run_.counters, run_.options,
                         run_.force, run_.link_map, link_path, run_.discards};
    Unstager unstager(std::move(inner_run));
    // Goes to `locate` and not `walk`, since the name and filter checks were already made for this
    // path. The path stays complete; `lookup_text` cuts the mount off.
    co_return co_await unstager.locate(std::move(path));
  }

  // The path's text inside the repository being unstaged.
  std::string lookup_text(const RepoPath& path) const {
    const std::string_view mount = run_.mount.text();
    const std::string_view text = path.text();
    if (mount.empty()) return std::string(text);
    // With the mount `libs/a`, `libs/a/src/x.c` becomes `src/x.c` and `libs/a` itself becomes
    // empty. The test for the slash keeps `libs/ab/x` from being taken for a path below the mount.
    if (text.size() > mount.size() && text.starts_with(mount) && text[mount.size()] == '/') {
      return std::string(text.substr(mount.size() + 1));
    }
    return text == mount ? std::string() : std::string(text);
  }

  asio::awaitable<UnstageResult<void>> children(NodeId node, RepoPath path) {
    auto loaded = co_await load_node_state(run_.staged, *repository_, node);
    VESK_CO_TRY(listed, forward<UnstageError>(std::move(loaded), "Failed to list directory node children"));
    // The ids were listed before the first child is walked. Each child goes through the whole walk
    // by path, with its own filter check and lookup, and the first error stops the rest.
    for (NodeId child : listed.ids) {
      auto named = co_await node_name_clone(run_.staged, *repository_, child);
      VESK_CO_TRY(name, forward<UnstageError>(std::move(named), "Failed to get node name"));
      auto walking = unstage_walk(run_, child_path(path, name));
      auto walked = co_await std::move(walking);
      VESK_CO_TRY_VOID(std::move(walked));
    }
    co_return UnstageResult<void>{};
  }

  asio::awaitable<UnstageResult<void>> subtree(NodeId directory) {
    auto read = co_await read_node_in_state(run_.staged, *repository_, directory);
    VESK_CO_TRY(record, forward<UnstageError>(std::move(read), kNodeBlockFailed));
    // Every level has its own check, which fails on a child naming another parent instead of
    // following a broken chain.
    ChildWalkCheck check = ChildWalkCheck::for_directory(directory);
    for (NodeId child = record.child; is_chain_node(child);) {
      auto child_read = co_await read_node_in_state(run_.staged, *repository_, child);
      VESK_CO_TRY(child_record, forward<UnstageError>(std::move(child_read), kNodeBlockFailed));
      auto parent_ok = check_child_parent(child_record, child, directory, check);
      VESK_CO_TRY_VOID(forward<UnstageError>(std::move(parent_ok), "Invalid node hierarchy in unstage walk"));
      // Marks are taken off whether or not the child was staged. Filters and the working tree are
      // not consulted.
      auto written = co_await write_flags(child, unstaged_flags);
      VESK_CO_TRY_VOID(std::move(written));
      if (is_directory_node(child_record)) {
        run_.counters->values[0].fetch_add(1);
        auto below = co_await subtree(child);
        VESK_CO_TRY_VOID(std::move(below));
      } else {
        run_.counters->values[2].fetch_add(1);
        auto path = co_await node_path_in_state(run_.staged, *repository_, child);
        send_unstaged_event(path ? *path : std::string(), 0);
      }
      // The record was read before its flags were written. That write leaves the sibling alone, so
      // the copy still leads to the next child.
      child = child_record.sibling;
    }
    co_return UnstageResult<void>{};
  }

 private:
  asio::awaitable<UnstageResult<void>> write_flags(NodeId node, NodeFlags (*flags_of)(NodeFlags)) {
    std::function<NodeFlags(NodeFlags)> step = flags_of;
    auto changing = change_node_flags(run_.staged, repository_, node, std::move(step));
    auto changed = co_await std::move(changing);
    mark_link_changed();
    co_return forward<UnstageError>(std::move(changed), kNodeBlockFailed);
  }

  asio::awaitable<UnstageResult<void>> write_record(NodeId node, Node wanted) {
    NodeRecordChange change = [wanted](NodeBlockData&, Node& record) {
      // Copies just these five fields into the record as it stands, so its links to parent and
      // sibling are not overwritten with older values. `wanted` is captured by value because the
      // change runs later.
      record.flags = wanted.flags;
      record.address = wanted.address;
      record.mode = wanted.mode;
      record.child = wanted.child;
      record.size = wanted.size;
    };
    auto changing = change_node_record(run_.staged, repository_, node, std::move(change));
    auto changed = co_await std::move(changing);
    mark_link_changed();
    co_return forward<UnstageError>(std::move(changed), kNodeBlockFailed);
  }

  // A change inside a linked repository makes the operation store that repository's staged state.
  void mark_link_changed() {
    if (run_.link_map) run_.link_map->mark_link_parent_changed(repository_->repository_id());
  }

  // Unstages one node and repairs the marks around it. The node's own flags are written first,
  // because the searches that decide about its ancestors look at its new marks.
  asio::awaitable<UnstageResult<void>> unstage_node(NodeId node, RepoPath path) {
    VESK_LOG_DEBUG(kUnstageWalkTarget, "Unstaging node {} in repository {}", node,
                   base::id16_to_hex_string(repository_->repository_id()));
    auto read = co_await read_node_in_state(run_.staged, *repository_, node);
    VESK_CO_TRY(record, forward<UnstageError>(std::move(read), kNodeBlockFailed));
    VESK_LOG_DEBUG(kUnstageWalkTarget, "Found node {}", node);
    if (!(record.flags & node_flags::Staged) && !run_.force) {
      VESK_LOG_DEBUG(kUnstageWalkTarget, "Node {} is not staged", node);
      co_return UnstageResult<void>{};
    }
    if ((record.flags & node_flags::Link) && !run_.link_map) {
      VESK_LOG_DEBUG(kUnstageWalkTarget, "Link node {} at path '{}' is left as it is", node, path.text());
      co_return UnstageResult<void>{};
    }
    // Stands in as the comparison record. It stays the node's own record for a staged add and is
    // replaced by the current state's record in the other case.
    Node reference = record;
    if (has_all(record.flags, node_flags::StagedAdd) && (record.flags & node_flags::Link)) {
      co_return co_await discard_added_link(node, record, std::move(path));
    }
    // Taken from the record as first read, since the writes below remove the marks this test
    // needs.
    const bool staged_delete = has_all(record.flags, node_flags::StagedDelete);
    if (has_all(record.flags, node_flags::StagedAdd)) {
      VESK_LOG_DEBUG(kUnstageWalkTarget, "Unstaging staged add {}: keep as dirty add", node);
      // The file stays in the tree as an unstaged addition. Descendants of an added directory lose
      // their staged marks directly, without a lookup in the current state.
      auto written = co_await write_flags(node, unstaged_flags);
      VESK_CO_TRY_VOID(std::move(written));
      if (is_directory_node(record)) {
        auto below = co_await subtree(node);
        VESK_CO_TRY_VOID(std::move(below));
      }
    } else {
      auto restored = co_await restore_from_current(node, record, path);
      VESK_CO_TRY(current_record, std::move(restored));
      reference = current_record;
    }
    // Must precede the two ancestor passes: a file found clean here can let its directories become
    // clean too.
    auto cleaned = co_await clean_if_unchanged(node, reference, path);
    VESK_CO_TRY_VOID(std::move(cleaned));
    auto cleared = co_await clear_ancestors(record.parent, true);
    VESK_CO_TRY_VOID(std::move(cleared));
    auto dirt = co_await clear_dirty_ancestors(node, record.parent);
    VESK_CO_TRY_VOID(std::move(dirt));
    // Links leave before `dispatch`, which would otherwise treat them by their own directory kind
    // instead of entering the linked repository.
    if (record.flags & node_flags::Link) co_return co_await enter_link(node, reference, staged_delete, std::move(path));
    co_return co_await dispatch(node, record, std::move(path));
  }

  StagedLinkNode staged_link(NodeId node, const Node& record, const Node& reference, const RepoPath& path) const {
    return StagedLinkNode{run_.context, run_.staged, run_.current, node, record, reference, path, lookup_text(path)};
  }

  // A link whose staged addition is undone: its entry and directory go, and the node is queued to
  // leave the staged state.
  asio::awaitable<UnstageResult<void>> discard_added_link(NodeId node, const Node& record, RepoPath path) {
    VESK_LOG_DEBUG(kUnstageWalkTarget, "Discarding staged-add link {}", node);
    // The node's own record also serves as the reference record, since an added link is not
    // compared with the current state.
    auto resetting = co_await reset_staged_add_link(staged_link(node, record, record, path));
    VESK_CO_TRY_VOID(forward<UnstageError>(std::move(resetting), "Failed to reset staged-add link"));
    run_.counters->values[3].fetch_add(1);
    send_unstaged_event(path.text(), 2);
    auto written = co_await write_flags(node, unstaged_flags);
    VESK_CO_TRY_VOID(std::move(written));
    // Removal waits until the walks are over, so node ids and child lists they hold are not pulled
    // away from under them. Only the marks are taken off now.
    run_.discards->push(repository_->repository_id(), node);
    // Passing false clears the dirty marks of the ancestors as well, up to the first one with
    // another staged child.
    co_return co_await clear_ancestors(record.parent, false);
  }

  // A staged link after its own record was unstaged: a staged removal is undone, and what is staged
  // inside the linked repository is unstaged there against the link's committed revision.
  asio::awaitable<UnstageResult<void>> enter_link(NodeId node, const Node& reference, bool staged_delete,
                                                  RepoPath path) {
    constexpr std::string_view kFailed = "Failed to unstage link nodes";
    VESK_LOG_DEBUG(kUnstageWalkTarget, "Processing link node {} at path '{}' in repository {}", node, path.text(),
                   base::id16_to_hex_string(repository_->repository_id()));
    // Read again because `restore_from_current` may have put back the committed pin. The earlier
    // record could name the wrong linked revision.
    auto reading = co_await read_node_in_state(run_.staged, *repository_, node);
    VESK_CO_TRY(record, forward<UnstageError>(std::move(reading), kNodeBlockFailed));
    RepositoryRef linked = co_await connect_repository_remote(run_.context, record.address.id);
    StateRepositoryRef linked_states = repository_states(linked);
    LinkParentEntry entry{path, nullptr, record.address.id, repository_->repository_id(), node};
    auto loading = share_linked_state(*run_.link_map, std::move(entry), *linked_states, record.address.address);
    auto sharing = co_await std::move(loading);
    VESK_CO_TRY(linked_staged, forward<UnstageError>(std::move(sharing), kFailed));
    if (staged_delete) {
      auto restoring = co_await reset_staged_remove_link(staged_link(node, record, reference, path));
      VESK_CO_TRY_VOID(forward<UnstageError>(std::move(restoring), "Failed to reset staged-remove link"));
      // The restored directory has just been synced to the reference entry, so the link is no
      // longer dirty.
      auto cleaned = co_await write_flags(node, without_dirty_mark);
      VESK_CO_TRY_VOID(std::move(cleaned));
    }
    if (run_.options.single_node) {
      VESK_LOG_DEBUG(kUnstageWalkTarget, "Single node option set, skipping link directory processing");
      co_return UnstageResult<void>{};
    }
    // If the reference is not a link, there is no committed revision to compare the linked content
    // with.
    if (!(reference.flags & node_flags::Link)) co_return UnstageResult<void>{};
    auto referencing = co_await deserialize_state(reference.address.address, *linked_states);
    VESK_CO_TRY(linked_reference, forward<UnstageError>(std::move(referencing), kFailed));
    UnstageRun inner_run{std::move(linked), std::move(linked_reference), std::move(linked_staged), run_.counters,
                         run_.options, run_.force, run_.link_map, path, run_.discards};
    Unstager inner(std::move(inner_run));
    // The walk starts at `record.child`, the mounted directory inside the linked repository, and
    // keeps the outer path so that events and filters see working-tree paths.
    auto walking = co_await inner.children(record.child, path);
    VESK_CO_TRY_VOID(std::move(walking));
    run_.counters->values[0].fetch_add(1);
    co_return UnstageResult<void>{};
  }

  // Writes the unstaged value, and for a staged file modification the current mode and size.
  asio::awaitable<UnstageResult<Node>> restore_from_current(NodeId node, const Node& record, const RepoPath& path) {
    // A failed block load is not an error. The node's own record then serves as reference and only
    // its marks are removed.
    auto loaded = co_await find_node_block(run_.current, *repository_, node_block_of(node));
    Node reference = record;
    if (loaded) reference = (*loaded)->read_node(node_slot_of(node));
    Node wanted = record;
    if (loaded && has_all(record.flags, kStagedFileModify)) {
      wanted.mode = reference.mode;
      wanted.child = reference.child;
      wanted.size = reference.size;
    } else if (loaded && run_.link_map && (record.flags & node_flags::Link)) {
      const StagedLinkNode link = staged_link(node, record, reference, path);
      auto asking = co_await link_staged_pin_changed(link);
      VESK_CO_TRY(pin_only, forward<UnstageError>(std::move(asking), "Failed to check link staged pin change"));
      // Files and list entry are reset before the record is written, so a failure leaves the
      // record with its staged pin. When something is staged inside the linked repository, the pin
      // is not touched here.
      if (pin_only) {
        auto resetting = co_await reset_staged_update_link(link);
        VESK_CO_TRY_VOID(forward<UnstageError>(std::move(resetting), "Failed to reset staged-update link"));
        wanted.address.address = reference.address.address;
        wanted.child = reference.child;
        wanted.flags = NodeFlags(wanted.flags | node_flags::Link);
      }
    }
    // Applied last, after the flags may have gained `Link`, and on every way through this
    // function.
    wanted.flags = unstaged_flags(wanted.flags);
    auto written = co_await write_record(node, wanted);
    VESK_CO_TRY_VOID(std::move(written));
    // The caller gets the current state's record, not the one just written, to compare the file on
    // disk with it.
    co_return reference;
  }

  // A file still marked dirty loses the mark when its content and executable bit equal `reference`'s
  // again.
  asio::awaitable<UnstageResult<void>> clean_if_unchanged(NodeId node, const Node& reference, const RepoPath& path) {
    // The flags have just been rewritten, so the caller's earlier record no longer tells whether
    // the dirty mark survived.
    auto reread = co_await read_node_in_state(run_.staged, *repository_, node);
    VESK_CO_TRY(now, forward<UnstageError>(std::move(reread), kNodeBlockFailed));
    if (!has_all(now.flags, NodeFlags(node_flags::File | node_flags::Dirty))) co_return UnstageResult<void>{};
    VESK_CO_TRY(root, unstage_tree_root(*run_.context));
    const std::filesystem::path file = root / std::string(path.text());
    std::optional<struct stat> metadata = co_await query_path_metadata(file);
    // A file that is gone or has another executable bit stays dirty. This is settled from metadata
    // before the content is examined.
    if (!metadata || executable_bit_differs(reference, *metadata)) co_return UnstageResult<void>{};
    auto checking = store_working_file(run_.context, reference, path, file_stamp_of(*metadata), false);
    auto checked = co_await std::move(checking);
    VESK_CO_TRY(check, forward<UnstageError>(std::move(checked), "Failed to check if file was modified"));
    if (check.modified) co_return UnstageResult<void>{};
    co_return co_await write_flags(node, without_dirty_mark);
  }

  // Climbs while no child of the ancestor is staged. After unstaging `a/b/f` with `a/c` still
  // staged, `b` loses its mark and the climb stops at `a`. The root is handled too and ends the
  // loop.
  asio::awaitable<UnstageResult<void>> clear_ancestors(NodeId start, bool keep_dirty) {
    for (NodeId current = start; current != kNoNode;) {
      auto staged_child = co_await find_staged_child(run_.staged, *repository_, current);
      VESK_CO_TRY(has_staged, forward<UnstageError>(std::move(staged_child), "Failed to check node children"));
      if (has_staged) break;
      auto read = co_await read_node_in_state(run_.staged, *repository_, current);
      VESK_CO_TRY(record, forward<UnstageError>(std::move(read), kNodeBlockFailed));
      // An added directory keeps its staged mark even when nothing below it is staged any more,
      // because its own addition is still staged. With `keep_dirty` false this stop does not
      // apply.
      if (keep_dirty && has_all(record.flags, node_flags::StagedAdd)) break;
      NodeFlags (*step)(NodeFlags) = keep_dirty ? unstaged_flags : kind_bits;
      auto written = co_await write_flags(current, step);
      VESK_CO_TRY_VOID(std::move(written));
      if (current == kRootNode) break;
      current = record.parent;
    }
    co_return UnstageResult<void>{};
  }

  asio::awaitable<UnstageResult<void>> clear_dirty_ancestors(NodeId node, NodeId parent) {
    auto reread = co_await read_node_in_state(run_.staged, *repository_, node);
    VESK_CO_TRY(now, forward<UnstageError>(std::move(reread), kNodeBlockFailed));
    // A node that is still dirty needs its ancestors to stay dirty, so nothing is cleared above
    // it.
    if (now.flags & node_flags::Dirty) co_return UnstageResult<void>{};
    for (NodeId current = parent; is_chain_node(current);) {
      // The search sees marks cleared at the previous level, which is why the climb goes upward
      // one parent at a time.
      auto dirty_child = co_await find_dirty_child(run_.staged, *repository_, current);
      VESK_CO_TRY(has_dirty, forward<UnstageError>(std::move(dirty_child), "Failed to check node children"));
      if (has_dirty) break;
      auto read = co_await read_node_in_state(run_.staged, *repository_, current);
      VESK_CO_TRY(record, forward<UnstageError>(std::move(read), kNodeBlockFailed));
      auto written = co_await write_flags(current, without_dirty_mark);
      VESK_CO_TRY_VOID(std::move(written));
      current = record.parent;
    }
    co_return UnstageResult<void>{};
  }

  asio::awaitable<UnstageResult<void>> dispatch(NodeId node, const Node& record, RepoPath path) {
    if (!is_directory_node(record)) {
      run_.counters->values[2].fetch_add(1);
      send_unstaged_event(path.text(), 0);
      co_return UnstageResult<void>{};
    }
    // With `single_node` a directory's children are left as they are.
    if (run_.options.single_node) co_return UnstageResult<void>{};
    auto walked = co_await children(node, std::move(path));
    VESK_CO_TRY_VOID(std::move(walked));
    // Counted only after the children succeeded, so an error below leaves the directory out of the
    // count.
    run_.counters->values[0].fetch_add(1);
    co_return UnstageResult<void>{};
  }

  // Must stay declared before `repository_`, whose initializer reads `run_.context`. The
  // constructor argument has been moved from by then.
  UnstageRun run_;
  StateRepositoryRef repository_;
};

}  // namespace

// Nodes are grouped by repository through a linear search, and a node pushed twice is kept twice.
// The lock lets walks in different tasks share the queue.
void DiscardQueue::push(const base::Id16& repository_id, NodeId node) {
  std::lock_guard lock(mutex_);
  for (auto& [id, nodes] : nodes_) {
    if (id == repository_id) {
      nodes.push_back(node);
      return;
    }
  }
  nodes_.emplace_back(repository_id, std::vector<NodeId>{node});
}

std::vector<std::pair<base::Id16, std::vector<NodeId>>> DiscardQueue::take() {
  std::lock_guard lock(mutex_);
  // Returns the groups and leaves the queue empty under the same lock, so a second call does not
  // return the same nodes again.
  return std::exchange(nodes_, {});
}

// The dirty mark decides how much survives: a dirty node passes through the wider
// `kDirtyKeptMask`, others keep just `kUnmarkedBits`. Applying it again changes nothing further
// for a node without the dirty mark.
NodeFlags unstaged_flags(NodeFlags flags) {
  return NodeFlags(flags & ((flags & node_flags::Dirty) ? kDirtyKeptMask : kUnmarkedBits));
}

asio::awaitable<UnstageResult<void>> unstage_path_task(UnstageRun run, std::string path_text) {
  const auto& configured = run.context->working_tree_root();
  VESK_LOG_DEBUG(kUnstageWalkTarget, "Unstaging path: {}/{}", configured ? configured->string() : "<unset>", path_text);
  VESK_CO_TRY(root, unstage_tree_root(*run.context));
  std::filesystem::path fs_path = root;
  if (!path_text.empty()) {
    auto relative = repo_path_from_relative(path_text);
    // Holds the path as spelled on disk, so `SRC/x.c` can stand for `src/x.c`. If no such spelling
    // is found, for instance for a deleted file, the text given is used.
    std::optional<std::string> spelled;
    if (relative) {
      auto found = co_await find_path_case_variation(root, *relative);
      if (found) spelled = std::move(*found);
    }
    fs_path = root / (spelled ? *spelled : path_text);
  }
  auto made = repo_path_from_fs_path(root.string(), fs_path.string());
  VESK_CO_TRY(path, forward<UnstageError>(std::move(made), fmt::format("Invalid path {}", path_text)));
  // Checked here for the root as well, which does not pass through `walk`.
  if (filtered(run, path)) co_return UnstageResult<void>{};
  if (!path.is_root()) co_return co_await unstage_walk(std::move(run), std::move(path));
  // The root with `single_node` has nothing to do, since its children are the only thing unstaged
  // below.
  if (run.options.single_node) co_return UnstageResult<void>{};
  VESK_LOG_DEBUG(kUnstageWalkTarget, "Unstaging the repository from root");
  Unstager unstager(std::move(run));
  co_return co_await unstager.children(kRootNode, empty_repo_path());
}

asio::awaitable<UnstageResult<void>> unstage_walk(UnstageRun run, RepoPath path) {
  // The walker is a local of this coroutine, so the walk has to be awaited here. Returning its
  // awaitable directly would leave it with a destroyed object.
  Unstager unstager(std::move(run));
  co_return co_await unstager.walk(std::move(path));
}

// Clears the marks below `directory` but not on the directory itself, whose record the caller has
// to handle.
asio::awaitable<UnstageResult<void>> unstage_subtree(UnstageRun run, NodeId directory) {
  Unstager unstager(std::move(run));
  co_return co_await unstager.subtree(directory);
}

}  // namespace vesk::revision
