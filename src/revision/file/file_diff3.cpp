/*
 * Turns the branch difference of two revisions into diff events that preview a merge. diff3_paths
 * describes both states as branch revisions, collects their difference, opens the base state it
 * names and puts the three states in a Sides that the helpers borrow. Single changes go to
 * report_merged_change, and pairs of changes to one path go to report_conflict. Both read a base,
 * a source and a target text, merge them where needed and pass the result to the event senders. A
 * text without a value marks binary content, while an empty one stands for a missing or empty
 * file.
 */
#include "revision/file/file_diff3.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_diff.h"
#include "revision/content/state_content_access.h"
#include "revision/file/file_pair_diff.h"
#include "revision/file/file_side.h"
#include "revision/node/node_flags.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/text/libgit2_setup.h"
#include "revision/text/merge.h"
#include "revision/util/collect_branch_stream.h"

namespace vesk::revision {
namespace {

using error_set::FileInfoError;
using Text = std::optional<std::string>;
template <class T>
using Diff3Result = Result<T, FileInfoError>;

constexpr std::string_view kTarget = "vesk_revision::file::diff";
constexpr std::string_view kOpenState = "Failed deserializing revision state";

// The three sides of the run: the states (a null target: the working tree) and their labels.
struct Sides {
  RepositoryRef repository;
  StateRef base;
  StateRef source;
  StateRef target;
  DiffTextOptions options;
};

// Tests the File bit alone, so whatever lacks it on a side counts as no file there.
bool is_file(const NodeChangeState& side) { return (side.flags & node_flags::File) != 0; }

// Compares whole path texts. A move is picked by either its new or its old path, so asking for the
// old name still finds it.
bool selected(const NodeChange& change, const std::vector<RepoPath>& paths) {
  if (paths.empty()) return true;
  return std::any_of(paths.begin(), paths.end(), [&](const RepoPath& path) {
    return change.path.text() == path.text() ||
           (change.action == NodeChangeAction::Move && change.from_path && change.from_path->text() == path.text());
  });
}

// A side's text; the empty text where that side has no file.
asio::awaitable<Diff3Result<Text>> side_text(const Sides& sides, StateRef state, const RepoPath& path, bool present) {
  // The empty text, not an empty optional: the latter would make Texts::binary() true and turn an
  // added or deleted file into a binary report.
  if (!present) co_return Text(std::string());
  DiffSide side{sides.repository, std::move(state), path};
  auto read = co_await diff_one_file(std::move(side));
  co_return read;
}

// The source's text of a path the source may not have: a file missing there counts as empty.
asio::awaitable<Diff3Result<Text>> source_text(const Sides& sides, const RepoPath& path) {
  DiffSide side{sides.repository, sides.source, path};
  auto read = co_await diff_one_file(std::move(side));
  // Only FileNotFound is turned into an empty text; other read errors still end the run.
  if (!read && read.error().inner.kind() == error_set::ErrorKind::FileNotFound) co_return Text(std::string());
  co_return read;
}

std::string target_label(const Sides& sides, std::string_view path) { return diff_side_label(path, sides.target.get()); }

struct Texts {
  Text base;
  Text source;
  Text target;
  bool binary() const { return !base || !source || !target; }
};

// Reports a change that the branch difference lists as needing no conflict handling. The kind is
// worked out from base and target alone: a file in the base but not in the target is Deleted, the
// reverse is Added, and a file in both is Modified.
asio::awaitable<FileInfoResult> report_merged_change(const Sides& sides, const NodeChange& change) {
  if (change.action == NodeChangeAction::Move && change.from_path) {
    // A move is diffed from the old path in the base to the new path in the target; the source's
    // text is not read for it.
    auto moved = co_await diff_moved_file(*change.from_path, change.path, sides.base, sides.target, sides.repository,
                                          sides.options);
    co_return moved;
  }
  const bool older = is_file(change.from);
  const bool newer = is_file(change.to);
  // Neither side is a file, so there is no text to compare and no event.
  if (!older && !newer) co_return FileInfoResult{};
  const DiffFileKind kind = older && newer ? DiffFileKind::Modified : older ? DiffFileKind::Deleted : DiffFileKind::Added;
  Texts texts;
  auto base_read = co_await side_text(sides, sides.base, change.path, older);
  VESK_CO_TRY(base_text, std::move(base_read));
  texts.base = std::move(base_text);
  auto target_read = co_await side_text(sides, sides.target, change.path, newer);
  VESK_CO_TRY(target_text, std::move(target_read));
  texts.target = std::move(target_text);
  auto source_read = co_await source_text(sides, change.path);
  VESK_CO_TRY(source, std::move(source_read));
  texts.source = std::move(source);
  const std::string_view path = change.path.text();
  // This test must stay ahead of the code below, which dereferences all three optionals.
  if (texts.binary()) {
    send_binary_diff_event(path, kind);
    co_return FileInfoResult{};
  }
  // Awaited before both the plain diff and the merge below, so keep it ahead of them; the exits
  // above need neither.
  co_await set_up_libgit2_off_workers();
  // The source did not touch the text, so the merge result would be the target's text and a plain
  // diff from base to target is enough. For an added file base and source are both empty, which
  // leads here as well and gives the old side the missing label.
  if (*texts.source == *texts.base) {
    const std::string old_label = older ? diff_side_label(path, sides.base.get()) : std::string(kMissingSideLabel);
    const std::string new_label = newer ? target_label(sides, path) : std::string(kMissingSideLabel);
    co_return send_file_diff_event(*texts.base, *texts.target, old_label, new_label, path, kind, sides.options);
  }
  auto merged = merge_text_with_markers(*texts.base, *texts.source, *texts.target);
  if (!merged) co_return std::unexpected(error_set::internal_from_owned_text<FileInfoError>(std::move(merged.error())));
  // The branch difference listed this change as resolved, so conflicts here are unexpected. The
  // file is left out with a warning and the run goes on with the next change.
  if (merged->conflicts) {
    VESK_LOG_WARN(kTarget, "Unexpected merge conflict for auto-resolved file {}: skipping", path);
    VESK_LOG_DEBUG(kTarget, "Conflict output: {}", merged->merged);
    co_return FileInfoResult{};
  }
  co_return send_file_diff_event(*texts.source, merged->merged, diff_side_label(path, sides.source.get()),
                                 fmt::format("{} (merged)", target_label(sides, path)), path, kind, sides.options);
}

// Reports a path changed on both sides by merging the three texts. Each read depends on the File
// flags of the pair, so a side that deleted the file takes part with an empty text.
asio::awaitable<FileInfoResult> report_conflict(const Sides& sides, const NodeChangePair& pair) {
  // The pair's order follows the argument order of diff_branches in diff3_paths, where the target
  // revision comes first. Swapping those arguments would swap the two sides here.
  const NodeChange& target_side = pair.first;
  const NodeChange& source_side = pair.second;
  if (!is_file(target_side.from) && !is_file(target_side.to) && !is_file(source_side.from) &&
      !is_file(source_side.to)) {
    co_return FileInfoResult{};
  }
  const RepoPath& path = target_side.path;
  Texts texts;
  // The base side of the target's change tells whether the common base had the file.
  auto base_read = co_await side_text(sides, sides.base, path, is_file(target_side.from));
  VESK_CO_TRY(base_text, std::move(base_read));
  texts.base = std::move(base_text);
  auto target_read = co_await side_text(sides, sides.target, path, is_file(target_side.to));
  VESK_CO_TRY(target_text, std::move(target_read));
  texts.target = std::move(target_text);
  auto source_read = co_await side_text(sides, sides.source, path, is_file(source_side.to));
  VESK_CO_TRY(source, std::move(source_read));
  texts.source = std::move(source);
  if (texts.binary()) {
    send_binary_diff_event(path.text(), DiffFileKind::Modified);
    co_return FileInfoResult{};
  }
  co_await set_up_libgit2_off_workers();
  // These labels name the sides in the conflict markers, and the source label also heads the
  // unified diff. With source revision 12 it reads "source@12"; a working tree target has no
  // number and is plain "target".
  const std::string source_label = fmt::format("source@{}", state_revision_number(*sides.source));
  const std::string target_text_label =
      sides.target ? fmt::format("target@{}", state_revision_number(*sides.target)) : std::string("target");
  const std::string base_label = fmt::format("base@{}", state_revision_number(*sides.base));
  auto merged = merge_text_with_markers(*texts.base, *texts.source, *texts.target,
                                        MergeLabels{source_label, base_label, target_text_label});
  if (!merged) co_return std::unexpected(error_set::internal_from_owned_text<FileInfoError>(std::move(merged.error())));
  if (merged->conflicts) {
    // The marked text fills the event's diff field as it is, so the diff options have no effect on
    // it.
    send_diff_text_event(path.text(), std::move(merged->merged), DiffFileKind::Modified);
    co_return FileInfoResult{};
  }
  // The two changes merged after all. If the merged text equals the source's, for example because
  // the source already holds the target's edit, the diff is empty and no event is sent.
  co_return send_file_diff_event(*texts.source, merged->merged, source_label, target_text_label + " (merged)",
                                 path.text(), DiffFileKind::Modified, sides.options);
}

asio::awaitable<Diff3Result<BranchRevision>> branch_revision_of(const RepositoryRef& repository, const StateRef& state) {
  StateRepositoryRef states = repository_states(repository);
  auto fields = co_await load_state_metadata(state, *states);
  // Only the success of the load matters here. The branch id is read in a separate step that
  // returns a plain value.
  VESK_CO_TRY_VOID(forward<FileInfoError>(std::move(fields), kOpenState));
  const base::Id16 branch = co_await state_metadata_branch(state, *states);
  co_return BranchRevision{branch, revision_state_address(*state)};
}

// Without a target state the anchor supplies branch and address, so the list of changes comes from
// that recorded revision, while Sides keeps the null target for reading texts and choosing labels.
asio::awaitable<Diff3Result<BranchRevision>> target_revision_of(const RepositoryRef& repository, const StateRef& target) {
  if (target) {
    auto described = co_await branch_revision_of(repository, target);
    co_return described;
  }
  auto anchor = co_await load_current_anchor(repository);
  VESK_CO_TRY(current, forward<FileInfoError>(std::move(anchor), kOpenState));
  co_return BranchRevision{current.branch, current.address};
}

}  // namespace

asio::awaitable<FileInfoResult> diff3_paths(std::vector<RepoPath> paths, DiffTextOptions options,
                                            RepositoryRef repository, StateRef source, StateRef target) {
  auto source_described = co_await branch_revision_of(repository, source);
  VESK_CO_TRY(source_revision, std::move(source_described));
  auto target_described = co_await target_revision_of(repository, target);
  VESK_CO_TRY(target_revision, std::move(target_described));
  // The target's changes are what the merge brings into the source: the target is the side that
  // is merged in, the source the side merged into.
  auto collecting = collect_branch_stream<error_set::BranchError>(
      [&repository, &source_revision, &target_revision](BranchDiffSender sender) {
        return diff_branches(repository, target_revision, source_revision, ThreeWayDiffOptions{}, true,
                             std::move(sender));
      });
  auto collected = co_await std::move(collecting);
  VESK_CO_TRY(difference, forward<FileInfoError>(std::move(collected), "Failed to calculate diff"));
  StateRepositoryRef states = repository_states(repository);
  // The collected value is the address of the common base state, which supplies the base texts.
  auto base_opened = co_await deserialize_state(difference.value, *states);
  VESK_CO_TRY(base, forward<FileInfoError>(std::move(base_opened), kOpenState));
  // Source and target are moved from here on; use sides.source and sides.target below.
  Sides sides{repository, std::move(base), std::move(source), std::move(target), options};
  // Single changes are reported before pairs. The first failure ends the run, and events already
  // sent are not taken back.
  for (const NodeChange& change : difference.changes) {
    if (!selected(change, paths)) continue;
    auto reported = co_await report_merged_change(sides, change);
    VESK_CO_TRY_VOID(std::move(reported));
  }
  for (const NodeChangePair& pair : difference.pairs) {
    // A pair is selected by the target's change only, so the old name counts if the target moved
    // the file.
    if (!selected(pair.first, paths)) continue;
    auto reported = co_await report_conflict(sides, pair);
    VESK_CO_TRY_VOID(std::move(reported));
  }
  co_return FileInfoResult{};
}

}  // namespace vesk::revision
