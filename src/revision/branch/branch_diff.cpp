#include "revision/branch/branch_diff.h"

#include <mutex>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/channel.h"
#include "base/runtime/spawn.h"
#include "revision/branch/merge_base.h"
#include "revision/branch/remote_branch.h"
#include "revision/diff/three_way_diff.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;

constexpr std::string_view kTarget = "vesk_revision::branch";
constexpr std::string_view kFailedToCalculateBranchDiff = "Failed to calculate branch diff";

std::mutex diff_mutex;
ThreeWayDiffHook& installed_diff() {
  static ThreeWayDiffHook diff;
  return diff;
}
ThreeWayDiffHook& engine_diff() {
  static ThreeWayDiffHook diff;
  return diff;
}

ThreeWayDiffHook current_diff() {
  std::lock_guard lock(diff_mutex);
  return installed_diff() ? installed_diff() : engine_diff();
}

std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// Runs the three-way difference in a frame that owns it, so that it outlives the task it runs in.
asio::awaitable<BranchResult<void>> run_three_way(ThreeWayDiffHook diff, RepositoryRef repository, BranchDiffSender sender,
                                                  base::Address base, base::Address source, base::Address target,
                                                  ThreeWayDiffOptions options) {
  auto running = diff(std::move(repository), std::move(sender), base, source, target, std::move(options));
  co_return co_await std::move(running);
}

// Hands one item on; fails when the receiving side is gone.
asio::awaitable<BranchResult<void>> forward_diff_item(BranchDiffItem item, BranchDiffSender& output) {
  Result<BranchDiffItem, BranchError> forwarded(std::move(item));
  const bool sent = co_await output.send(std::move(forwarded));
  if (!sent) co_return std::unexpected(error_set::internal_from_text<BranchError>("diff3 channel closed"));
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
                                             options.include_identical, std::move(engine_sender)));
  while (auto item = co_await receiver.receive()) {
    if (!*item) {
      producer.abort();
      co_return std::unexpected(error_set::convert_into<BranchError>(std::move(item->error())));
    }
    Result<BranchDiffItem, BranchError> forwarded(std::move(**item));
    if (!co_await sender.send(std::move(forwarded))) {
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
  // Conflicts are forwarded as they come: the automatic text merge needs the node contents written
  // out, which the realization component provides, so `auto_resolve` resolves nothing yet.
  static_cast<void>(auto_resolve);
  ThreeWayDiffHook three_way = current_diff();
  if (!three_way) {
    co_return std::unexpected(error_set::new_traced<BranchError>(error_set::NotSupported{"three-way diff"}));
  }
  VESK_CO_TRY(base, co_await choose_merge_base(repository, source.branch, source.revision, target.branch,
                                                target.revision));
  VESK_LOG_INFO(kTarget, "Revision diff base {} source {} target {}", hex(base), hex(source.revision),
                hex(target.revision));

  auto [sender, receiver] = base::bounded_channel<Result<BranchDiffItem, BranchError>>(kStreamCapacity);
  auto running = run_three_way(std::move(three_way), repository, std::move(sender), base, source.revision,
                               target.revision, std::move(options));
  auto producer = base::spawn(std::move(running));
  while (auto item = co_await receiver.receive()) {
    if (!*item) {
      producer.abort();
      co_return std::unexpected(error_set::add_context(std::move(item->error()), kFailedToCalculateBranchDiff));
    }
    auto forwarding = forward_diff_item(std::move(**item), output);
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
