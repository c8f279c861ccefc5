/*
 * Adds a link to another repository: it resolves the repository and a branch revision, checks the
 * link path, stages the link and then clones the linked directory into the working tree. The
 * checks on the source directory, the disk and the staged state all come before the first
 * directory is made or node staged. The link is stored twice in the staged state, as a node in the
 * tree and as an entry in the link list, and both must name the same repository, revision and
 * node. The staged state is stored after the clone has succeeded, and the link event goes out
 * last.
 */
#include "revision/link/link_add.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_resolution.h"
#include "revision/clone/clone_events.h"
#include "revision/clone/clone_pass.h"
#include "revision/clone/clone_tree.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/link/link_branch.h"
#include "revision/link/link_entries.h"
#include "revision/link/link_event.h"
#include "revision/link/link_staged_state.h"
#include "revision/node/node_flags.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/repository_locator.h"
#include "revision/stage/stage_path.h"
#include "revision/stage/stage_single_path.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/util/unlinked_target.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::LinkError;

constexpr std::string_view kAddTarget = "vesk_revision::link::add";
constexpr std::string_view kStagingFailure = "Failed staging the link node";
// A node with neither of these bits is a directory, which is how both the source path and the link
// path are tested below.
constexpr NodeFlags kKindBits = node_flags::File | node_flags::Link;

// What the working tree holds at the link path.
struct LinkDirectoryCheck {
  // When this stays false and neither text below is set, the path is free and the directory still
  // has to be created. True without either text means an empty directory, which is used as it
  // stands.
  bool exists = false;
  std::optional<std::string> refusal;  // a refusal of the link check
  std::optional<std::string> failure;  // a failure while listing the directory
};

LinkDirectoryCheck check_link_directory(const fs::path& directory) {
  LinkDirectoryCheck check;
  std::error_code error;
  // symlink_status reports on the link itself; a status that followed it would hide the case
  // refused below.
  const fs::file_status status = fs::symlink_status(directory, error);
  // A missing path is the normal case for a new link and may be reported through the error code,
  // so it is let through here and handled by the next test.
  if (error && error != std::errc::no_such_file_or_directory) {
    check.refusal = fmt::format("Failed to check link path: {}", error.message());
    return check;
  }
  if (error || status.type() == fs::file_type::not_found) return check;
  check.exists = true;
  // Files written below a symbolic link would land wherever it points, outside the working tree.
  if (status.type() == fs::file_type::symlink) {
    check.refusal = fmt::format("Failed to check link path: {} is a symbolic link", directory.native());
    return check;
  }
  // A regular file at the path also ends up here: it cannot be opened as a directory, so the
  // system's message becomes a failure and not a refusal.
  fs::directory_iterator entries(directory, error);
  if (error) {
    check.failure = error.message();
    return check;
  }
  // One entry is enough to refuse, so the directory is not read to its end. Hidden files count as
  // well, since the iterator skips only the dot and dot-dot entries.
  if (entries != fs::directory_iterator()) check.refusal = fmt::format("Link path already has children {}", directory.native());
  return check;
}

// Makes `directory` (and what leads to it); the system's complaint when that fails.
asio::awaitable<std::optional<std::string>> create_link_directory(fs::path directory) {
  VESK_LOG_DEBUG(kAddTarget, "Creating directory {}", directory.native());
  auto creating = [directory] {
    std::error_code error;
    fs::create_directories(directory, error);
    // The error code decides and not the return value, because create_directories also returns
    // false when the directory already existed, which is fine here.
    return error ? std::optional<std::string>(error.message()) : std::nullopt;
  };
  auto running = base::run_blocking(std::move(creating));
  co_return co_await std::move(running);
}

LinkResult<void> directory_failure(const std::string& complaint, const fs::path& directory) {
  return std::unexpected(error_set::trace_error_with_message<LinkError>(
      error_set::new_string_error(complaint), fmt::format("Failed to create directory {}", directory.native())));
}

// The link's target node in the linked state: a directory of the linked repository itself.
asio::awaitable<LinkResult<NodeId>> find_link_target(StateRef linked_state, StateRepository& linked_states,
                                                     const base::Id16& link_id, const RepoPath& source_path) {
  VESK_LOG_DEBUG(kAddTarget, "Find link target node for {}", source_path.text());
  auto resolving_call = find_node_link(linked_state, linked_states, source_path.text());
  auto resolving = co_await std::move(resolving_call);
  VESK_CO_TRY(found, forward<LinkError>(std::move(resolving), "Invalid path"));
  VESK_LOG_DEBUG(kAddTarget, "Link target node is {}", found.node);
  if (found.node == kNoNode) {
    co_return std::unexpected(error_set::new_traced<LinkError>(error_set::InvalidPath{std::string(source_path.text())}));
  }
  // Resolution follows link nodes, so a different repository id means that the source path leads
  // through a link of the linked repository. Such a node id would belong to another state than the
  // one the new link pins.
  if (found.repository_id != link_id) {
    co_return std::unexpected(link_internal_error("Link path is a link itself, link to the target repository directly"));
  }
  auto reading_call = read_node_in_state(linked_state, linked_states, found.node);
  auto reading = co_await std::move(reading_call);
  VESK_CO_TRY(record, forward<LinkError>(std::move(reading), "Failed deserializing state"));
  if ((record.flags & kKindBits) != 0) {
    co_return std::unexpected(link_internal_error("Link path must be a directory in the target repository"));
  }
  co_return found.node;
}

// Refuses a link path that the staged state already uses: inside a linked repository, a file or
// link, or a directory with a child. A path that does not resolve or is staged for deletion is free.
asio::awaitable<LinkResult<void>> check_staged_link_path(StateRef staged, StateRepository& states,
                                                         const base::Id16& host_id, const RepoPath& link_path,
                                                         const fs::path& directory) {
  auto resolving_call = find_node_link(staged, states, link_path.text());
  auto resolving = co_await std::move(resolving_call);
  // The link path normally does not resolve yet, so a failed lookup is the expected answer and not
  // an error to pass on.
  if (!resolving || resolving->node == kNoNode) co_return LinkResult<void>{};
  // The path runs through an existing link, so its node belongs to another repository, and the
  // host's staged state has no place for it.
  if (resolving->repository_id != host_id) {
    co_return std::unexpected(link_internal_error("Link path cannot be in a linked repository: Nested link"));
  }
  auto reading_call = read_node_in_state(staged, states, resolving->node);
  auto reading = co_await std::move(reading_call);
  // This test comes before the kind test, so that a link removed in the same staged state can be
  // replaced by a new one at the same path.
  if (!reading || has_all(reading->flags, node_flags::StagedDelete)) co_return LinkResult<void>{};
  if ((reading->flags & kKindBits) != 0) {
    co_return std::unexpected(link_internal_error(fmt::format("Link path is already a link {}", directory.native())));
  }
  auto listing_call = load_node_state(staged, states, resolving->node);
  auto listing = co_await std::move(listing_call);
  VESK_CO_TRY(children, forward<LinkError>(std::move(listing), "Failed deserializing state node block"));
  if (!children.ids.empty()) {
    // The child is read through the state and repository that the listing returned, as its id is
    // valid there.
    auto first_call = read_node_in_state(children.state, *children.repository, children.ids.front());
    auto first = co_await std::move(first_call);
    if (first) {
      co_return std::unexpected(
          link_internal_error(fmt::format("Link path already has children {}", directory.native())));
    }
  }
  co_return LinkResult<void>{};
}

// Staging a link where a link node staged for deletion still stands reuses that node, which keeps
// the mounted node of the removed link. The node is given the new link's mounted node and is staged
// as changed, so that the commit pins what was added rather than what was removed.
asio::awaitable<LinkResult<void>> remount_reused_link_node(StateRef staged, StateRepository& states, NodeId node,
                                                           NodeId target) {
  auto loading = co_await get_node_block(staged, states, node_block_of(node));
  VESK_CO_TRY(block, forward<LinkError>(std::move(loading), kStagingFailure));
  // A node staged as added was made from the link template, which already carries the right
  // mounted node, so there is nothing to correct.
  if (has_all(block->read_node(node_slot_of(node)).flags, node_flags::StagedAdd)) co_return LinkResult<void>{};
  // The node is read, changed and set again as a whole, so its flags and address stay as the
  // staging left them. If the old link mounted node 12 and the new one mounts node 40, only
  // `child` goes from 12 to 40.
  change_node_block(*staged, block, node_block_of(node), [&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(node));
    record.child = target;
    data.set_node(node_slot_of(node), record);
  });
  auto marking = co_await set_node_staged_flags(staged, states, node, node_flags::StagedModify, false);
  co_return forward<LinkError>(std::move(marking), kStagingFailure);
}

}  // namespace

// The order of steps matters: a revision must be chosen before the source directory can be found
// in it, and the link node must be staged before the link list can refer to it. A failure returns
// at once, so a step that comes later, such as storing the staged state, does not happen.
asio::awaitable<LinkResult<void>> add_link(LinkAddRequest request) {
  const RepositoryRef& repository = request.repository;
  auto parsed = parse_repository_locator(request.link);
  VESK_CO_TRY(locator, forward_with<LinkError>(std::move(parsed), [&] {
    return fmt::format("Invalid repository URL or ID: {}", request.link);
  }));
  auto resolving = resolve_repository(std::move(locator), repository, request.open_server);
  auto resolved = co_await std::move(resolving);
  VESK_CO_TRY(link_id, forward_with<LinkError>(std::move(resolved), [&] {
    return fmt::format("Repository not found: {}", request.link);
  }));
  // The comparison uses the resolved id, so a self-link is caught whether the request named the
  // repository by URL or by ID.
  if (link_id == repository->repository_id()) {
    co_return std::unexpected(link_internal_error("Invalid link, a link cannot link to itself"));
  }

  StateRepositoryRef states = repository_states(repository);
  auto loading_call = load_link_states(repository, *states);
  auto loading = co_await std::move(loading_call);
  VESK_CO_TRY(working, std::move(loading));
  const StateRef current = working.current;
  const StateRef staged = working.staged;
  VESK_LOG_DEBUG(kAddTarget, "Resolve link {} {}", base::id16_to_hex_string(link_id), request.source_path.text());

  // The anchor supplies the host's current branch, which goes into the choice of the linked branch
  // below.
  auto anchored_call = load_current_anchor(repository);

  auto anchored = co_await std::move(anchored_call);
  if (!anchored) co_return std::unexpected(into_link_error(std::move(anchored.error())));
  auto connecting = connect_repository_remote(repository, link_id);
  const RepositoryRef linked = co_await std::move(connecting);
  auto reaching = get_remote_connection(*linked);
  auto reached = co_await std::move(reaching);
  VESK_CO_TRY(connection, forward<LinkError>(std::move(reached), "Not connected"));

  LinkBranchRequest choosing{repository, anchored->branch, linked, connection, request.pin, request.disable_branching};
  auto choice_call = choose_link_branch(std::move(choosing));
  auto choice = co_await std::move(choice_call);
  VESK_CO_TRY(chosen, std::move(choice));
  auto syncing = sync_branch_metadata(linked, chosen.branch);
  auto synced = co_await std::move(syncing);
  VESK_CO_TRY(branch_metadata, forward<LinkError>(std::move(synced), "Failed getting branch metadata"));
  VESK_CO_TRY(branch_name, forward<LinkError>(read_branch_name(branch_metadata), "Failed getting branch metadata"));

  VESK_LOG_DEBUG(kAddTarget, "Load link revision state");
  StateRepositoryRef linked_states = repository_states(linked);
  // The state is opened at the chosen revision, the same one that later goes into the link node
  // and the link entry, so the target node's id fits the revision the link pins.
  auto opening_call = deserialize_state(chosen.revision, *linked_states);
  auto opening = co_await std::move(opening_call);
  VESK_CO_TRY(linked_state, forward<LinkError>(std::move(opening), "Failed deserializing state"));
  auto targeting_call = find_link_target(linked_state, *linked_states, link_id, request.source_path);
  auto targeting = co_await std::move(targeting_call);
  VESK_CO_TRY(target_node, std::move(targeting));

  // Everything below needs a path on disk, so a context without a working tree is refused before
  // the root is dereferenced.
  if (!repository->working_tree_root()) {
    co_return std::unexpected(
        error_set::new_traced<LinkError>(error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  const fs::path root = *repository->working_tree_root();
  // Nothing is made or written through a symbolic link on the way to the link directory.
  auto probing = base::run_blocking([&root, &request] { return unlinked_target(root, request.link_path); });
  auto placing = co_await std::move(probing);
  if (!placing) co_return directory_failure(placing.error().text(), join_repo_path(root, request.link_path));
  const fs::path directory = std::move(*placing);
  // The root always holds the repository directory, and can never become a link node.
  if (request.link_path.text().empty()) {
    co_return std::unexpected(link_internal_error(fmt::format("Link path already has children {}", directory.native())));
  }
  // The disk is checked as well as the staged state, because files that were never staged are
  // unknown to the state and the clone would write among them.
  auto checking_disk = base::run_blocking([directory] { return check_link_directory(directory); });
  const LinkDirectoryCheck on_disk = co_await std::move(checking_disk);
  if (on_disk.refusal) co_return std::unexpected(link_internal_error(*on_disk.refusal));
  if (on_disk.failure) co_return std::unexpected(error_set::internal_from_text<LinkError>(*on_disk.failure));
  // The opposite case: a path can be absent on disk and still be in use in the staged state, for
  // example when a tracked directory was deleted without staging that.
  auto checking_call = check_staged_link_path(staged, *states, repository->repository_id(), request.link_path,
                                                  directory);
  auto checking = co_await std::move(checking_call);
  VESK_CO_TRY_VOID(std::move(checking));

  const StageTarget stage_target = stage_target_of(repository, staged);
  // One run is shared by the parent's staging and the link node's staging, so both count as parts
  // of the same operation.
  const StageRunRef run = new_stage_run(false);
  // For libs/math the parent is libs, which must be staged before a node can stand below it. For a
  // link directly under the root there is no parent to stage, and the block is skipped.
  const std::optional<std::string_view> parent_text = parent_text_of_path(request.link_path);
  if (parent_text && !parent_text->empty()) {
    const RepoPath parent = repo_path_from_str(*parent_text);
    const fs::path parent_directory = join_repo_path(root, parent);
    auto probing = base::run_blocking([parent_directory] {
      std::error_code ignored;
      // An error here reads as a missing directory; the creation that follows then reports the
      // real reason if the path cannot be made.
      return fs::is_directory(parent_directory, ignored);
    });
    const bool parent_exists = co_await std::move(probing);
    if (!parent_exists) {
      auto creating = create_link_directory(parent_directory);
      if (auto complaint = co_await std::move(creating)) co_return directory_failure(*complaint, parent_directory);
    }
    VESK_LOG_DEBUG(kAddTarget, "Staging link parent path");
    StageOptions alone;
    // Without this, staging the parent would also stage the user's other changes beside the link.
    alone.no_children = true;
    auto staging_call = stage_path(root, empty_repo_path(), parent, stage_target, alone, kRootNode, run);
    auto staging = co_await std::move(staging_call);
    VESK_CO_TRY_VOID(forward<LinkError>(std::move(staging), kStagingFailure));
  }
  // An empty directory that was already there is used as it is.
  if (!on_disk.exists) {
    auto creating = create_link_directory(directory);
    if (auto complaint = co_await std::move(creating)) co_return directory_failure(*complaint, directory);
  }

  VESK_LOG_DEBUG(kAddTarget, "Staging link node");
  // The template ties the node to one revision of the linked repository and to the directory
  // mounted from it. `child` is therefore an id in the linked state and not one in the host's
  // state.
  Node link_template;
  link_template.flags = node_flags::Link;
  link_template.address = base::AddressWithId{chosen.revision, link_id};
  link_template.child = target_node;
  auto staging_call = stage_single_path(stage_target, request.link_path, link_template, run, 0);
  auto staging = co_await std::move(staging_call);
  VESK_CO_TRY(link_ref, forward<LinkError>(std::move(staging), kStagingFailure));
  const NodeId link_node = static_cast<NodeId>(link_ref.node);
  // Staging may have returned an existing node that was marked for deletion, so the mounted node
  // is set right before the list entry is written.
  auto remounting = co_await remount_reused_link_node(staged, *states, link_node, target_node);
  VESK_CO_TRY_VOID(std::move(remounting));

  // Zero leaves auto-follow on; the flag is set only when the request turns branching off.
  uint32_t flags = 0;
  if (request.disable_branching) {
    VESK_LOG_DEBUG(kAddTarget, "Disabled auto-follow for link {}", base::id16_to_hex_string(link_id));
    flags = kLinkDisableAutoFollow;
  }
  // The entry repeats the revision and the node id of the staged node, and a later lookup by
  // repository and node depends on that match.
  auto inserting_call = insert_link_entry(staged, *states,
                                              LinkEntry{link_id, chosen.branch, chosen.revision, link_node, flags, 0});
  auto inserting = co_await std::move(inserting_call);
  VESK_CO_TRY_VOID(forward<LinkError>(std::move(inserting), "Failed to add link"));

  VESK_LOG_DEBUG(kAddTarget, "Connecting remote storage");
  // Outside a call that carries settings, the id comes from a default CallSettings, so the session
  // can start either way.
  const std::string call_id = current_call_settings().value_or(CallSettings{}).call_id;
  auto starting = connection->start_session(call_id, link_id);
  auto started = co_await std::move(starting);
  VESK_CO_TRY_VOID(forward<LinkError>(std::move(started), "Not connected"));

  // The session is started before this point because the clone fetches the linked repository's
  // content.
  VESK_LOG_DEBUG(kAddTarget, "Clone link in {}", request.link_path.text());
  send_clone_begin(link_id, branch_name, chosen.revision, root);
  const ClonePassRef pass = new_file_inflight_limiter();
  // The linked view rules see the mounted directory's own path in the linked repository.
  CloneTreeRequest fetch{linked, linked_state, target_node, request.source_path, request.link_path, pass,
                         CloneFileSettings{}};
  // The result is kept and not checked at once, so that the end event and the modification times
  // below are handled for a failed clone too. A begin event is thus followed by its end event, and
  // files written before the failure still have their times recorded.
  auto fetching_call = clone_linked_repository_tree(std::move(fetch));
  auto fetching = co_await std::move(fetching_call);
  send_clone_end(branch_name, *pass);
  co_await record_clone_mtimes(*pass, repository->mutable_store());
  // From here on a failed clone returns its error, and the staged state with the new link is not
  // stored.
  VESK_CO_TRY_VOID(forward<LinkError>(std::move(fetching), "Failed cloning target link"));

  set_state_revision_number(*staged, 0);
  // `current` is passed along with the changed staged state, so the store has the state that the
  // staged one is based on.
  auto storing_call = store_link_staged_state(repository, staged, states, current, "Failed to serialize anchor");
  auto storing = co_await std::move(storing_call);
  VESK_CO_TRY_VOID(std::move(storing));
  // The event is sent only after the store succeeded, so a listener does not hear of a link that
  // was not kept.
  send_link_event(new_link_event_data(request.link_path.text(), link_id, chosen.branch, chosen.revision,
                                      LinkAction::Added));
  co_return LinkResult<void>{};
}

}  // namespace vesk::revision
