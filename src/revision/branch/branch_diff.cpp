#include "revision/branch/branch_diff.h"

#include <mutex>
#include <utility>

#include "base/runtime/blocking.h"
#include "base/log/log.h"
#include "base/runtime/channel.h"
#include "base/runtime/spawn.h"
#include "revision/branch/merge_base.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/immutable_read.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/diff/three_way_diff.h"
#include "revision/infer/content_type.h"
#include "revision/node/node_flags.h"
#include "revision/state/node_blocks.h"
#include "revision/text/libgit2_setup.h"
#include "revision/text/merge.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;

constexpr std::string_view kBranchDiffTarget = "vesk_revision::branch";
constexpr std::string_view kFailedToCalculateBranchDiff = "Failed to calculate branch diff";

std::mutex diff_mutex;
ThreeWayDiffHook& installed_diff() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* diff = new ThreeWayDiffHook;
  return *diff;
}
ThreeWayDiffHook& engine_diff() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* diff = new ThreeWayDiffHook;
  return *diff;
}

ThreeWayDiffHook current_diff() {
  std::lock_guard lock(diff_mutex);
  return installed_diff() ? installed_diff() : engine_diff();
}

std::string branch_diff_hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// Runs the three-way difference in a frame that owns it, so that it outlives the task it runs in.
asio::awaitable<BranchResult<void>> run_three_way(ThreeWayDiffHook diff, RepositoryRef repository, BranchDiffSender sender,
                                                  base::Address base, base::Address source, base::Address target,
                                                  ThreeWayDiffOptions options) {
  auto running = diff(std::move(repository), std::move(sender), base, source, target, std::move(options));
  co_return co_await std::move(running);
}

// The change flags a conflict settled by the text merge carries (read by the merge code).
constexpr uint16_t kAutoResolvedFlags = 0x16;

bool names_node(const NodeChangeState& side) { return side.node != 0 && side.node != kNoNode; }

// One version of a conflicted file: its bytes (empty without a node), or none when the node is no
// file and the text merge cannot take it.
asio::awaitable<BranchResult<std::optional<std::string>>> version_bytes(const RepositoryRef& repository,
                                                                        const NodeChangeState& side) {
  if (!names_node(side)) co_return std::optional<std::string>(std::string());
  if (!side.state) {
    co_return std::unexpected(error_set::add_context(
        error_set::internal_from_text<BranchError>("missing revision state"), "Failed to deserialize revisions state"));
  }
  const RepositoryRef holder = side.repository ? side.repository : repository;
  StateRepositoryRef states = repository_states(holder);
  auto reading = co_await read_node_in_state(side.state, *states, side.node);
  VESK_CO_TRY(node, forward<BranchError>(std::move(reading), "Failed to deserialize revisions state"));
  if ((node.flags & node_flags::File) == 0) co_return std::optional<std::string>();
  if (node.size == 0) co_return std::optional<std::string>(std::string());
  auto content = co_await read_immutable_content(std::nullopt, make_store_options(*holder), holder, node.address);
  VESK_CO_TRY(bytes, forward<BranchError>(std::move(content), "Failed to auto resolve file"));
  co_return std::optional<std::string>(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The executable bit of one side of a conflict where it holds a plain file, else none.
asio::awaitable<BranchResult<std::optional<uint16_t>>> plain_file_mode(const RepositoryRef& repository,
                                                                       const NodeChangeState& side) {
  if (!names_node(side) || (side.flags & node_flags::File) == 0 || (side.flags & node_flags::Link) != 0 ||
      !side.state) {
    co_return std::optional<uint16_t>();
  }
  const RepositoryRef holder = side.repository ? side.repository : repository;
  StateRepositoryRef states = repository_states(holder);
  auto reading = co_await read_node_in_state(side.state, *states, side.node);
  VESK_CO_TRY(node, forward<BranchError>(std::move(reading), "Failed to deserialize revisions state"));
  co_return std::optional<uint16_t>(node.mode);
}

// Whether both sides end at plain files with different executable bits that the base cannot settle,
// having no plain file at the path: the text merge settles the bytes only, and taking either bit
// would drop the other side's without a word.
asio::awaitable<BranchResult<bool>> bits_stand_apart(const RepositoryRef& repository, const NodeChange& source,
                                                     const NodeChange& target) {
  VESK_CO_TRY(base_mode, co_await plain_file_mode(repository, source.from));
  if (base_mode) co_return false;
  VESK_CO_TRY(theirs_mode, co_await plain_file_mode(repository, source.to));
  VESK_CO_TRY(mine_mode, co_await plain_file_mode(repository, target.to));
  co_return theirs_mode && mine_mode && *theirs_mode != *mine_mode;
}

}  // namespace

asio::awaitable<BranchResult<std::optional<NodeChange>>> auto_resolve_conflict(RepositoryRef repository,
                                                                               const NodeChangePair& conflict) {
  using Resolved = std::optional<NodeChange>;
  const NodeChange& source = conflict.first;
  const NodeChange& target = conflict.second;
  if (source.path.text() != target.path.text()) co_return Resolved{};
  VESK_CO_TRY(bits_apart, co_await bits_stand_apart(repository, source, target));
  if (bits_apart) co_return Resolved{};
  // Theirs first: a version that is not text ends the attempt before the other two are read.
  VESK_CO_TRY(theirs, co_await version_bytes(repository, source.to));
  if (!theirs) co_return Resolved{};
  constexpr size_t kTextProbe = 4096;
  if (!is_text_content(std::string_view(*theirs).substr(0, kTextProbe))) co_return Resolved{};
  VESK_CO_TRY(base, co_await version_bytes(repository, source.from));
  if (!base) co_return Resolved{};
  VESK_CO_TRY(mine, co_await version_bytes(repository, target.to));
  if (!mine) co_return Resolved{};
  const std::string path(target.path.text());
  // On the blocking pool: the first merge sets libgit2 up, which reads files. The bytes go in as
  // they are, as the merge itself takes them: decoding would make unlike bytes alike.
  auto merging = [&base, &mine, &theirs] {
    return merge_text_with_markers(*base, *mine, *theirs);
  };
  const std::expected<TextMerge, std::string> merged = co_await base::run_blocking(std::move(merging));
  // Without its library the merge cannot run at all: that fails the diff. Any other failure of the
  // merge leaves the conflict as it is.
  if (auto ready = set_up_libgit2(); !ready) {
    co_return std::unexpected(error_set::internal_from_owned_text<BranchError>(std::move(ready.error())));
  }
  if (!merged) {
    VESK_LOG_DEBUG(kBranchDiffTarget, "Auto resolve failed for base {}, mine {}, theirs {} - conflict remains: {}", path, path,
                   path, merged.error());
    co_return Resolved{};
  }
  if (merged->conflicts) {
    VESK_LOG_DEBUG(kBranchDiffTarget, "Auto resolved with conflict markers for base {}, mine {}, theirs {} - conflict remains",
                   path, path, path);
    co_return Resolved{};
  }
  NodeChange resolved = target;
  resolved.flags = uint16_t(resolved.flags | kAutoResolvedFlags);
  co_return Resolved{std::move(resolved)};
}

namespace {

asio::awaitable<bool> send_item(BranchDiffSender& output, BranchDiffItem item) {
  Result<BranchDiffItem, BranchError> forwarded(std::move(item));
  co_return co_await output.send(std::move(forwarded));
}

// Hands one item on, a conflict that the text merge settles as the resolved change when
// `auto_resolve` asks for it; fails when the receiving side is gone.
asio::awaitable<BranchResult<void>> forward_diff_item(const RepositoryRef& repository, BranchDiffItem item,
                                                      bool auto_resolve, BranchDiffSender& output) {
  if (auto_resolve) {
    if (auto* conflict = std::get_if<std::unique_ptr<NodeChangePair>>(&item); conflict && *conflict) {
      auto resolving = auto_resolve_conflict(repository, **conflict);
      VESK_CO_TRY(resolved, co_await std::move(resolving));
      if (resolved) item = BranchDiffItem(std::move(*resolved));
    }
  }
  const bool sent = co_await send_item(output, std::move(item));
  if (!sent) {
    co_return std::unexpected(error_set::internal_from_text<BranchError>("diff3 channel closed"));
  }
  co_return BranchResult<void>{};
}

}  // namespace

void install_three_way_diff(ThreeWayDiffHook diff) {
  std::lock_guard lock(diff_mutex);
  installed_diff() = std::move(diff);
}

void install_engine_three_way_diff() {
  std::lock_guard lock(diff_mutex);
  engine_diff() = &stream_three_way_diff;
}

asio::awaitable<BranchResult<void>> stream_three_way_diff(RepositoryRef repository, BranchDiffSender sender,
                                                          base::Address base, base::Address source,
                                                          base::Address target, ThreeWayDiffOptions options) {
  auto [engine_sender, receiver] = base::bounded_channel<StateResult<ThreeWayDiffItem>>(kStreamCapacity);
  auto producer = base::spawn(three_way_diff(std::move(repository), base, source, target, std::move(options.path),
                                             options.source_change_limit, options.history_walk_limit,
                                             options.include_identical, std::move(engine_sender),
                                             options.settle_by_history));
  while (auto item = co_await receiver.receive()) {
    if (!*item) {
      producer.abort();
      co_return std::unexpected(error_set::convert_into<BranchError>(std::move(item->error())));
    }
    Result<BranchDiffItem, BranchError> forwarded(std::move(**item));
    const bool sent = co_await sender.send(std::move(forwarded));
    if (!sent) {
      producer.abort();
      co_return std::unexpected(error_set::internal_from_text<BranchError>("3-way diff receiver dropped"));
    }
  }
  auto outcome = co_await producer.join();
  if (!outcome) co_return std::unexpected(error_set::internal_from_text<BranchError>("3-way diff task failed"));
  if (!*outcome) co_return std::unexpected(error_set::convert_into<BranchError>(std::move(outcome->error())));
  co_return BranchResult<void>{};
}

asio::awaitable<BranchResult<void>> run_three_way_diff(RepositoryRef repository, BranchDiffSender output,
                                                       base::Address base, base::Address source,
                                                       base::Address target, ThreeWayDiffOptions options) {
  ThreeWayDiffHook three_way = current_diff();
  if (!three_way) {
    co_return std::unexpected(error_set::new_traced<BranchError>(error_set::NotSupported{"three-way diff"}));
  }
  auto running = run_three_way(std::move(three_way), std::move(repository), std::move(output), base, source, target,
                               std::move(options));
  co_return co_await std::move(running);
}

asio::awaitable<BranchResult<base::Address>> diff_branches(RepositoryRef repository, BranchRevision source,
                                                           BranchRevision target, ThreeWayDiffOptions options,
                                                           bool auto_resolve, BranchDiffSender output) {
  ThreeWayDiffHook three_way = current_diff();
  if (!three_way) {
    co_return std::unexpected(error_set::new_traced<BranchError>(error_set::NotSupported{"three-way diff"}));
  }
  VESK_CO_TRY(base, co_await choose_merge_base(repository, source.branch, source.revision, target.branch,
                                                target.revision));
  VESK_LOG_INFO(kBranchDiffTarget, "Revision diff base {} source {} target {}", branch_diff_hex(base), branch_diff_hex(source.revision),
                branch_diff_hex(target.revision));

  auto [sender, receiver] = base::bounded_channel<Result<BranchDiffItem, BranchError>>(kStreamCapacity);
  auto running = run_three_way(std::move(three_way), repository, std::move(sender), base, source.revision,
                               target.revision, std::move(options));
  auto producer = base::spawn(std::move(running));
  while (auto item = co_await receiver.receive()) {
    if (!*item) {
      producer.abort();
      co_return std::unexpected(error_set::add_context(std::move(item->error()), kFailedToCalculateBranchDiff));
    }
    auto forwarding = forward_diff_item(repository, std::move(**item), auto_resolve, output);
    auto forwarded = co_await std::move(forwarding);
    if (!forwarded) {
      producer.abort();
      co_return std::unexpected(std::move(forwarded.error()));
    }
  }
  auto outcome = co_await producer.join();
  if (!outcome) co_return std::unexpected(error_set::internal_from_text<BranchError>(kFailedToCalculateBranchDiff));
  if (!*outcome) co_return std::unexpected(error_set::add_context(std::move(outcome->error()), kFailedToCalculateBranchDiff));
  co_return base;
}

asio::awaitable<base::Address> load_remote_branch_latest(RemoteConnectionRef connection, base::Id16 repository_id,
                                                         bool from_server, base::Id16 branch,
                                                         base::Address record_latest) {
  if (from_server) co_return record_latest;
  auto head = co_await ensure_remote_branch_exists(std::move(connection), repository_id, branch);
  co_return head ? *head : base::Address{};
}

}  // namespace vesk::revision
