#include "revision/realize/merge_conflict.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/spawn.h"
#include "base/utf8.h"
#include "error_set/error_log.h"
#include "error_set/messages/context.h"
#include "revision/content/state_content_access.h"
#include "revision/infer/content_type.h"
#include "revision/realize/realize_item.h"
#include "revision/realize/write_node_file.h"
#include "revision/realize/realize_staging.h"
#include "revision/realize/working_tree_checks.h"
#include "revision/stage/change_node_record.h"
#include "revision/state/node_blocks.h"
#include "revision/text/merge.h"
#include "revision/util/blocking_steps.h"
#include "revision/util/fs.h"

namespace vesk::revision {
namespace {

namespace msg = error_set::msg::fs_realize;
using error_set::RealizeError;

constexpr std::string_view kMergeConflictTarget = "vesk_revision::fs::realize";
constexpr std::string_view kConflictFilesystemOperation = "Failed during internal filesystem operation";
constexpr std::string_view kFailedToResolveNode = "Failed to resolve node in merge revisions";
constexpr std::string_view kInvalidChangeData = "Invalid change data";
constexpr size_t kTextProbeBytes = 4096;

bool is_file(const Node& node) { return (node.flags & node_flags::File) != 0; }
bool is_conflict_directory(const Node& node) { return (node.flags & (node_flags::File | node_flags::Link)) == 0; }

RepoPath with_suffix(const RepoPath& path, std::string_view suffix) {
  return repo_path_from_buffers(append_to_path(path, suffix));
}

struct SidePaths {
  RepoPath theirs;
  RepoPath base;
  RepoPath mine;
};

SidePaths side_paths_of(const RepoPath& path) {
  return SidePaths{with_suffix(path, kTheirsSuffix), with_suffix(path, kBaseSuffix), with_suffix(path, kMineSuffix)};
}

error_set::Traced<RealizeError> invalid_change_data(std::source_location loc = std::source_location::current()) {
  return error_set::internal_from_text<RealizeError>(kInvalidChangeData, loc);
}

// The working values of one conflict.
struct ConflictState {
  bool conflicted = true;
  bool auto_merged = false;
  bool theirs_written = false;
  uint64_t incoming_size = 0;
  std::optional<uint16_t> merged_mode;  // the mode of a file merged as text
  // The length of the merged text a clean merge wrote over the working file: the staged record
  // takes it, as staging the file would, so that the path reads as staged and not as changed since.
  std::optional<uint64_t> merged_size;
  // The merge left the file as the local side's node holds it, bytes and executable bit: it brings
  // nothing to the path, which keeps the node the target revision has there.
  bool local_node_kept = false;
};

// The state a side's node is read from: the merge's own when given, else the one the change carries.
StateRef state_of(const StateRef& given, const NodeChangeState& side) { return given != nullptr ? given : side.state; }

asio::awaitable<RealizeResult<Node>> read_side(RepositoryRef repository, StateRef state, NodeId node,
                                               std::string_view message) {
  if (state == nullptr) co_return std::unexpected(error_set::internal_from_text<RealizeError>(message));
  StateRepositoryRef states = repository_states(std::move(repository));
  auto loaded = co_await get_node_block(std::move(state), *states, node_block_of(node));
  VESK_CO_TRY(block, forward<RealizeError>(std::move(loaded), message));
  co_return block->read_node(node_slot_of(node));
}

// The base's node of a conflict change, read from the merge's base state when given.
asio::awaitable<RealizeResult<Node>> read_base(const MergeConflictInputs& inputs, const NodeChange& source,
                                               std::string_view message) {
  co_return co_await read_side(inputs.repository, state_of(inputs.base, source.from), source.from.node, message);
}

// The incoming side's node of a conflict change, read from the merge's source state when given.
asio::awaitable<RealizeResult<Node>> read_incoming(const MergeConflictInputs& inputs, const NodeChange& source,
                                                   std::string_view message) {
  co_return co_await read_side(inputs.repository, state_of(inputs.source, source.to), source.to.node, message);
}

// The local side's node of a conflict change, read from the state the change carries when it has one.
asio::awaitable<RealizeResult<Node>> read_local(const MergeConflictInputs& inputs, const NodeChange& target,
                                                std::string_view message) {
  StateRef state = target.to.state != nullptr ? target.to.state : inputs.source;
  co_return co_await read_side(inputs.repository, std::move(state), target.to.node, message);
}

// A file written for the conflict alone: it never counts in the pass's progress.
asio::awaitable<RealizeResult<void>> write_conflict_file(const MergeConflictInputs& inputs, RepoPath path, Node node) {
  auto written = co_await write_node_file(inputs.repository, inputs.provider, std::move(path), new_realize_progress(),
                                          node);
  if (!written) co_return std::unexpected(std::move(written).error());
  co_return RealizeResult<void>{};
}

asio::awaitable<void> remove_side_files(const FilesystemProvider& provider, const SidePaths& sides) {
  auto base_removed = co_await remove_path(provider, sides.base);
  auto theirs_removed = co_await remove_path(provider, sides.theirs);
  auto mine_removed = co_await remove_path(provider, sides.mine);
  (void)base_removed, (void)theirs_removed, (void)mine_removed;
}

bool probe_is_text(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string head(kTextProbeBytes, '\0');
  size_t filled = 0;
  bool failed = false;
  while (filled < head.size()) {
    const ssize_t n = ::read(fd, head.data() + filled, head.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  ::close(fd);
  head.resize(filled);
  return !failed && is_text_content(head);
}

asio::awaitable<bool> local_file_is_text(std::filesystem::path file) {
  auto step = [file = std::move(file)] { return probe_is_text(file); };
  auto probed = co_await run_blocking_in_context(base::try_current_task_context(), std::move(step));
  co_return probed && *probed;
}

IoResult<std::string> read_whole_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      IoError error = IoError::last_os_error();
      ::close(fd);
      return std::unexpected(std::move(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

using TextRead = std::expected<std::string, std::string>;

// The file's bytes as they are: the merge takes them byte for byte, so bytes that are not UTF-8
// (a file in another encoding) come through unchanged.
asio::awaitable<TextRead> read_file_bytes(std::filesystem::path file) {
  auto step = [file = std::move(file)] { return read_whole_file(file); };
  auto read = co_await run_blocking_in_context(base::try_current_task_context(), std::move(step));
  if (!read) co_return std::unexpected(std::string("background task failed"));
  if (!*read) co_return std::unexpected(read->error().text());
  co_return std::move(**read);
}

asio::awaitable<TextRead> joined_text(base::JoinHandle<TextRead> task) {
  auto joined = co_await task.join();
  if (!joined) co_return std::unexpected(std::string("background task failed"));
  co_return std::move(*joined);
}

struct TextFiles {
  std::filesystem::path base;
  std::filesystem::path mine;
  std::filesystem::path theirs;
  std::filesystem::path working;
};

struct TextMergeOutcome {
  bool conflicts = false;  // conflict blocks remain
  bool unchanged = false;  // the merged bytes are the local file's own
  std::optional<uint64_t> written_size;  // the length of the merged bytes, when written over the file
};

// The three-way merge into the working file, or why it failed. A merge that gives back the local
// file's bytes leaves the file as it is.
asio::awaitable<std::expected<TextMergeOutcome, std::string>> merge_as_text(TextFiles files, bool stage_only) {
  auto base_task = base::spawn(read_file_bytes(files.base));
  auto mine_task = base::spawn(read_file_bytes(files.mine));
  auto theirs_task = base::spawn(read_file_bytes(files.theirs));
  TextRead base_text = co_await joined_text(std::move(base_task));
  TextRead mine_text = co_await joined_text(std::move(mine_task));
  TextRead theirs_text = co_await joined_text(std::move(theirs_task));
  if (!base_text) co_return std::unexpected(std::move(base_text).error());
  if (!mine_text) co_return std::unexpected(std::move(mine_text).error());
  if (!theirs_text) co_return std::unexpected(std::move(theirs_text).error());
  // On the blocking pool: the first merge sets libgit2 up, which reads files. The resolution's scan
  // for markers stops at a line that is not UTF-8, so conflict blocks among such bytes could pass for
  // resolved: such a conflict stays a binary one, the local file as it is.
  auto merging = [&base_text, &mine_text, &theirs_text]() -> std::expected<TextMerge, std::string> {
    auto merged = merge_text_with_markers(*base_text, *mine_text, *theirs_text);
    if (merged && merged->conflicts && !base::is_valid_utf8(merged->merged)) {
      return std::unexpected(std::string("conflict blocks among bytes that are not UTF-8"));
    }
    return merged;
  };
  auto merged = co_await base::run_blocking(std::move(merging));
  if (!merged) co_return std::unexpected(std::move(merged).error());
  TextMergeOutcome outcome{merged->conflicts, !merged->conflicts && merged->merged == *mine_text, std::nullopt};
  if (!stage_only && !outcome.unchanged) {
    std::vector<uint8_t> bytes(merged->merged.begin(), merged->merged.end());
    auto written = co_await write_file_with_metadata(files.working, std::move(bytes), false);
    if (!written) co_return std::unexpected(std::string("background task failed"));
    if (!*written) co_return std::unexpected(written->error().text());
    outcome.written_size = merged->merged.size();
  }
  co_return outcome;
}

asio::awaitable<RealizeResult<void>> copy_local_to_mine(std::filesystem::path working, std::filesystem::path mine,
                                                        const RepoPath& mine_path) {
  auto step = [working = std::move(working), mine = std::move(mine)]() -> IoResult<void> {
    // Whatever stands at the copy's name goes first, a link as a link: the copy never writes through one.
    if (auto cleared = remove_path_forced_blocking(mine); !cleared) return cleared;
    std::error_code code;
    std::filesystem::copy_file(working, mine, std::filesystem::copy_options::overwrite_existing, code);
    if (code) return std::unexpected(IoError{code, {}});
    return {};
  };
  auto copied = co_await run_blocking_in_context(base::try_current_task_context(), std::move(step));
  const std::string context = fmt::format(fmt::runtime(msg::kFailedToSyncFile), mine_path.text());
  if (!copied) {
    co_return std::unexpected(error_set::trace_error_with_message<RealizeError>(
        error_set::new_string_error("background task failed"), context));
  }
  if (!*copied) {
    co_return std::unexpected(
        error_set::trace_error_with_message<RealizeError>(error_set::new_string_error(copied->error().text()), context));
  }
  co_return RealizeResult<void>{};
}

// The mode of a file merged as text: the incoming side's where it changed the mode since the base,
// else the local side's (two sides that both changed the executable bit agree on it). None when
// the base holds no file.
asio::awaitable<RealizeResult<std::optional<uint16_t>>> text_merge_mode(const MergeConflictInputs& inputs,
                                                                       const NodeChangePair& conflict) {
  const NodeChange& source = conflict.first;
  const NodeChange& target = conflict.second;
  if (!conflict_side_present(source.from)) co_return std::optional<uint16_t>();
  VESK_CO_TRY(base_node, co_await read_base(inputs, source, msg::kFailedDeserializingStateNodeBlock));
  if (!is_file(base_node)) co_return std::optional<uint16_t>();
  VESK_CO_TRY(incoming, co_await read_incoming(inputs, source, msg::kFailedDeserializingStateNodeBlock));
  if (incoming.mode != base_node.mode) co_return std::optional<uint16_t>(incoming.mode);
  VESK_CO_TRY(local, co_await read_local(inputs, target, msg::kFailedDeserializingStateNodeBlock));
  co_return std::optional<uint16_t>(local.mode);
}

// The working file, written over the local one, takes the merged executable bit.
asio::awaitable<RealizeResult<void>> set_working_file_mode(const FilesystemProvider& provider, const RepoPath& path,
                                                           uint16_t mode) {
  constexpr uint16_t kExecutableMode = 0x1;
  auto status = co_await file_status(provider, path);
  VESK_CO_TRY(found, forward(std::move(status), kConflictFilesystemOperation));
  const bool executable = (mode & kExecutableMode) != 0;
  if (found.is_executable == executable) co_return RealizeResult<void>{};
  if (executable) {
    auto made = co_await make_executable(provider, path);
    co_return forward(std::move(made), kConflictFilesystemOperation);
  }
  auto cleared = co_await make_not_executable(provider, path);
  co_return forward(std::move(cleared), kConflictFilesystemOperation);
}

// Whether a clean text merge that gave back the local file's bytes leaves the path as the local
// side's node holds it: the merged executable bit is the node's, and the working file (which a
// cherry-pick may have found changed locally) holds the node's content.
asio::awaitable<RealizeResult<bool>> keeps_local_node(const MergeConflictInputs& inputs, const NodeChangePair& conflict,
                                                      const ConflictState& state) {
  const NodeChange& target = conflict.second;
  VESK_CO_TRY(local, co_await read_local(inputs, target, msg::kFailedDeserializingStateNodeBlock));
  if (!is_file(local) || (state.merged_mode && *state.merged_mode != local.mode)) co_return false;
  const auto checks = working_tree_checks(inputs.repository, inputs.provider);
  auto checking = co_await checks->check_working_file_modified(target.path, local);
  VESK_CO_TRY(check, forward<RealizeError>(std::move(checking), kConflictFilesystemOperation));
  co_return !check.modified;
}

// Whether the two sides, both files, hold different executable bits that no file of the base
// settles: a clean text merge then settles the bytes only, and taking either bit would drop the
// other side's without a word, so the path stays a conflict.
asio::awaitable<RealizeResult<bool>> bits_stand_apart(const MergeConflictInputs& inputs, const NodeChangePair& conflict,
                                                      const std::optional<Node>& base_file) {
  const NodeChange& source = conflict.first;
  const NodeChange& target = conflict.second;
  if (base_file || !conflict_side_present(source.to) || !conflict_side_present(target.to)) co_return false;
  VESK_CO_TRY(incoming, co_await read_incoming(inputs, source, msg::kFailedDeserializingStateNodeBlock));
  VESK_CO_TRY(local, co_await read_local(inputs, target, msg::kFailedDeserializingStateNodeBlock));
  co_return is_file(incoming) && is_file(local) && incoming.mode != local.mode;
}

// Step 5 of a same-path conflict: the base, the local copy and the merge attempt.
asio::awaitable<RealizeResult<void>> settle_text(const MergeConflictInputs& inputs, const NodeChangePair& conflict,
                                                 const SidePaths& sides, const std::filesystem::path& root,
                                                 ConflictState& state) {
  const NodeChange& source = conflict.first;
  const NodeChange& target = conflict.second;
  // The base text is the base's file; where the base held no file at the path (nothing, or a
  // directory both sides replaced with a file), the merge starts from no text. A directory's
  // address names its listing, not bytes a file could be written from.
  std::optional<Node> base_file;
  if (conflict_side_present(source.from)) {
    VESK_CO_TRY(base_node, co_await read_base(inputs, source, msg::kFailedDeserializingStateNodeBlock));
    if (is_file(base_node)) base_file = base_node;
  }
  if (base_file) {
    VESK_CO_TRY_VOID(co_await write_conflict_file(inputs, sides.base, *base_file));
  } else {
    VESK_CO_TRY_VOID(co_await create_empty_file(*inputs.provider, sides.base));
  }
  if (!inputs.stage_only && !inputs.repository->write_token()) {
    co_return std::unexpected(error_set::make_traced(RealizeError(error_set::WriteRequired{})));
  }
  TextFiles files{join_repo_path(root, sides.base), join_repo_path(root, sides.mine),
                  join_repo_path(root, sides.theirs), join_repo_path(root, target.path)};
  VESK_CO_TRY_VOID(co_await copy_local_to_mine(files.working, files.mine, sides.mine));
  auto merged = co_await merge_as_text(files, inputs.stage_only);
  bool bits_apart = false;
  if (merged && !merged->conflicts) {
    VESK_CO_TRY(apart, co_await bits_stand_apart(inputs, conflict, base_file));
    bits_apart = apart;
  }
  if (merged) {
    VESK_CO_TRY(mode, co_await text_merge_mode(inputs, conflict));
    state.merged_mode = mode;
  }
  if (merged && state.merged_mode && !inputs.stage_only) {
    VESK_CO_TRY_VOID(co_await set_working_file_mode(*inputs.provider, target.path, *state.merged_mode));
  }
  if (!merged) {
    VESK_LOG_DEBUG(kMergeConflictTarget, "Merge as text failed base {}, mine {}, theirs {} - fallback to binary file conflict to {}: {}",
                   sides.base.text(), target.path.text(), sides.theirs.text(), files.working.native(), merged.error());
  } else if (bits_apart) {
    VESK_LOG_DEBUG(kMergeConflictTarget, "Merged as text, executable bits of mine {} and theirs {} differ: {}",
                   target.path.text(), sides.theirs.text(), files.working.native());
  } else if (!merged->conflicts) {
    state.auto_merged = true;
    state.conflicted = false;
    state.merged_size = merged->written_size;
    co_await remove_side_files(*inputs.provider, sides);
    if (merged->unchanged) {
      VESK_CO_TRY(kept, co_await keeps_local_node(inputs, conflict, state));
      state.local_node_kept = kept;
    }
  } else {
    VESK_LOG_DEBUG(kMergeConflictTarget, "Merged as text with conflict markers, base {}, mine {}, theirs {}: {}",
                   sides.base.text(), target.path.text(), sides.theirs.text(), files.working.native());
  }
  co_return RealizeResult<void>{};
}

asio::awaitable<RealizeResult<void>> settle_binary(const MergeConflictInputs& inputs, const NodeChange& source,
                                                   const SidePaths& sides, const std::filesystem::path& working) {
  VESK_LOG_DEBUG(kMergeConflictTarget, "Merge identified binary file for unresolved conflict: {}", working.native());
  if (!conflict_side_present(source.from)) co_return RealizeResult<void>{};
  VESK_CO_TRY(base_node, co_await read_base(inputs, source, msg::kFailedDeserializingStateNodeBlock));
  if (!is_file(base_node)) co_return RealizeResult<void>{};
  co_return co_await write_conflict_file(inputs, sides.base, base_node);
}

// The node to stage: the local side's when it has one, else the incoming side's.
asio::awaitable<RealizeResult<Node>> node_to_stage(const MergeConflictInputs& inputs, const NodeChangePair& conflict) {
  const NodeChange& source = conflict.first;
  const NodeChange& target = conflict.second;
  if (conflict_side_present(target.to)) {
    co_return co_await read_local(inputs, target, kFailedToResolveNode);
  }
  co_return co_await read_incoming(inputs, source, kFailedToResolveNode);
}

asio::awaitable<RealizeResult<void>> stage_conflict_node(const MergeConflictInputs& inputs, RepoPath path, Node record,
                                                         NodeFlags flags) {
  record.flags = flags;
  co_return co_await stage_realized_node(inputs.repository, inputs.staged, std::move(path), record,
                                         kConflictFilterSelection, inputs.links);
}

// The staged node at `path` takes back the flags `record` has in the target revision: the conflict's
// staging of its paths marked it as merged before the merge was known to bring nothing there.
asio::awaitable<RealizeResult<void>> restore_local_flags(const MergeConflictInputs& inputs, RepoPath path,
                                                         const Node& record) {
  auto finding = co_await find_realized_node(inputs.repository, inputs.staged, std::move(path), false, inputs.links);
  VESK_CO_TRY(holder, std::move(finding));
  if (!holder || !is_chain_node(holder->root)) co_return RealizeResult<void>{};
  const NodeFlags flags = record.flags;
  std::function<NodeFlags(NodeFlags)> flags_of = [flags](NodeFlags) { return flags; };
  auto changing = change_node_flags(holder->target.state, holder->target.repository, holder->root, std::move(flags_of));
  auto changed = co_await std::move(changing);
  co_return forward<RealizeError>(std::move(changed), msg::kFailedToStageChange);
}

error_set::Traced<RealizeError> both_sides_deleted() {
  VESK_LOG_ERROR(kMergeConflictTarget, "Unexpected merge conflict of deleted file in both incoming revisions");
  return invalid_change_data();
}

asio::awaitable<RealizeResult<void>> stage_same_path(const MergeConflictInputs& inputs, const NodeChangePair& conflict,
                                                     const ConflictState& state) {
  const NodeChange& source = conflict.first;
  const NodeChange& target = conflict.second;
  if (!conflict_side_present(target.to) && !conflict_side_present(source.to)) {
    co_return std::unexpected(both_sides_deleted());
  }
  VESK_CO_TRY(record, co_await node_to_stage(inputs, conflict));
  if (state.local_node_kept) co_return co_await restore_local_flags(inputs, target.path, record);
  if (state.merged_mode) record.mode = *state.merged_mode;
  if (state.merged_size) record.size = *state.merged_size;
  // The local side removed the path, so what stands there goes; an incoming directory stays, as it
  // holds the files the incoming side's own changes have just written below it.
  if (state.conflicted && !conflict_side_present(target.to) && !inputs.stage_only && !is_conflict_directory(record)) {
    auto removed = co_await remove_path(*inputs.provider, target.path);
    VESK_CO_TRY_VOID(forward(std::move(removed), kConflictFilesystemOperation));
  }
  NodeFlags flags = NodeFlags((record.flags & kConflictKindBits) |
                              (state.conflicted ? node_flags::StagedMergeConflict : node_flags::StagedMerge));
  if (state.auto_merged) flags |= node_flags::StagedMergeResolved;
  if (target.action == NodeChangeAction::Move) flags = NodeFlags((flags & ~0x40) | node_flags::StagedMove);
  VESK_CO_TRY_VOID(co_await stage_conflict_node(inputs, target.path, record, flags));
  if (!state.conflicted) co_return RealizeResult<void>{};
  co_return mark_state_conflicted_by_kind(*inputs.staged, inputs.kind);
}

// The side files and the merge attempt of a same-path conflict in the working tree.
asio::awaitable<RealizeResult<void>> settle_in_working_tree(const MergeConflictInputs& inputs,
                                                            const NodeChangePair& conflict, ConflictState& state) {
  const NodeChange& source = conflict.first;
  const NodeChange& target = conflict.second;
  const SidePaths sides = side_paths_of(source.path);
  if (conflict_side_present(source.to)) {
    VESK_CO_TRY(incoming, co_await read_incoming(inputs, source, msg::kFailedDeserializingStateNodeBlock));
    if (is_file(incoming)) {
      VESK_CO_TRY_VOID(co_await write_conflict_file(inputs, sides.theirs, incoming));
      state.theirs_written = true;
      state.incoming_size = incoming.size;
    }
  }
  if (conflict_side_present(target.to)) {
    auto root_path = working_tree_path(*inputs.repository);
    if (!root_path) co_return std::unexpected(error_set::convert_into<RealizeError>(std::move(root_path).error()));
    const std::filesystem::path working = join_repo_path(*root_path, target.path);
    bool text = false;
    if (state.theirs_written) text = co_await local_file_is_text(working);
    if (text) {
      VESK_CO_TRY_VOID(co_await settle_text(inputs, conflict, sides, *root_path, state));
    } else {
      VESK_CO_TRY_VOID(co_await settle_binary(inputs, source, sides, working));
    }
  }
  if (inputs.stage_only) co_await remove_side_files(*inputs.provider, sides);
  co_return RealizeResult<void>{};
}

// A linked repository reached through its host has no working tree at its own paths (they lie below
// the link's path in the host's), so its staging-only pass stages the conflict without touching
// the files; the host writes them below the link afterwards.
asio::awaitable<RealizeResult<void>> realize_same_path(const MergeConflictInputs& inputs,
                                                       const NodeChangePair& conflict, ConflictState& state) {
  if (!(inputs.stage_only && inputs.repository->is_linked())) {
    VESK_CO_TRY_VOID(co_await settle_in_working_tree(inputs, conflict, state));
  }
  if (inputs.staged == nullptr) co_return RealizeResult<void>{};
  co_return co_await stage_same_path(inputs, conflict, state);
}

asio::awaitable<RealizeResult<void>> realize_overlapping(const MergeConflictInputs& inputs,
                                                         const NodeChangePair& conflict) {
  const NodeChange& source = conflict.first;
  const NodeChange& target = conflict.second;
  VESK_LOG_INFO(kMergeConflictTarget, "Merge overlapping paths {} and {}", source.path.text(), target.path.text());
  if (inputs.staged == nullptr) co_return RealizeResult<void>{};
  if (!conflict_side_present(target.to) && !conflict_side_present(source.to)) {
    co_return std::unexpected(both_sides_deleted());
  }
  VESK_CO_TRY(record, co_await node_to_stage(inputs, conflict));
  const NodeFlags flags = NodeFlags(record.flags | node_flags::StagedMergeConflict);
  VESK_CO_TRY_VOID(co_await stage_conflict_node(inputs, target.path, record, flags));
  co_return mark_state_conflicted_by_kind(*inputs.staged, inputs.kind);
}

asio::awaitable<RealizeResult<void>> realize_divergent_move(const MergeConflictInputs& inputs,
                                                            const NodeChangePair& conflict) {
  const NodeChange& source = conflict.first;
  VESK_LOG_DEBUG(kMergeConflictTarget, "Merge divergent move conflict: source {} vs target {}", source.path.text(),
                 conflict.second.path.text());
  if (inputs.staged == nullptr) co_return RealizeResult<void>{};
  if (!conflict_side_present(source.to)) {
    VESK_LOG_DEBUG(kMergeConflictTarget, "Divergent move conflict with no valid source node");
    co_return std::unexpected(invalid_change_data());
  }
  VESK_CO_TRY(record, co_await read_incoming(inputs, source, kFailedToResolveNode));
  if (is_file(record) && !inputs.stage_only) {
    VESK_CO_TRY_VOID(co_await write_conflict_file(inputs, source.path, record));
  }
  const NodeFlags flags = NodeFlags((record.flags & kConflictKindBits) | node_flags::StagedMergeConflict);
  VESK_CO_TRY_VOID(co_await stage_conflict_node(inputs, source.path, record, flags));
  co_return mark_state_conflicted_by_kind(*inputs.staged, inputs.kind);
}

asio::awaitable<RealizeResult<void>> settle_conflict(const MergeConflictInputs& inputs, const NodeChangePair& conflict,
                                                     ConflictState& state) {
  const RepoPath& source_path = conflict.first.path;
  const RepoPath& target_path = conflict.second.path;
  if (source_path == target_path) co_return co_await realize_same_path(inputs, conflict, state);
  if (paths_overlap(source_path.text(), target_path.text())) co_return co_await realize_overlapping(inputs, conflict);
  co_return co_await realize_divergent_move(inputs, conflict);
}

}  // namespace

RealizeResult<void> mark_state_conflicted_by_kind(State& state, MergeKind kind) {
  switch (kind) {
    case MergeKind::Merge: mark_state_merge_conflicted(state); return {};
    case MergeKind::CherryPick: mark_state_cherry_pick_conflicted(state); return {};
    case MergeKind::Revert: mark_state_revert_conflicted(state); return {};
    case MergeKind::Invalid: break;
  }
  return std::unexpected(invalid_change_data());
}

asio::awaitable<RealizeResult<void>> realize_merge_conflict(NodeChangePair conflict, MergeConflictInputs inputs) {
  ConflictState state;
  VESK_CO_TRY_VOID(co_await settle_conflict(inputs, conflict, state));
  if (state.conflicted) {
    inputs.progress->conflicts_unresolved.fetch_add(1, std::memory_order_relaxed);
  } else {
    inputs.progress->conflicts_merged.fetch_add(1, std::memory_order_relaxed);
  }
  send_realize_entry_event(conflict.second.path, state.incoming_size, conflict.second.action, true);
  co_return RealizeResult<void>{};
}

}  // namespace vesk::revision
