/*
 * Answers the questions a realization asks about files on disk. Plain status comes from the
 * filesystem provider, content is checked by way of the repository and its stored addresses, and
 * changes below a directory come from a scan against a state. The object keeps only the references
 * it was built with; the repository is the fallback for changes that name none, whereas a given
 * current state takes precedence over the one in the change.
 */
#include "revision/realize/working_tree_checks.h"

#include <utility>

#include "revision/content/remote_session_source.h"
#include "revision/content/state_content_access.h"
#include "revision/realize/filesystem_operations.h"
#include "revision/scan/working_file.h"
#include "revision/scan/working_tree_scan.h"
#include "revision/state/node_blocks.h"
#include "storage/write/hash_file.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kCheckFilesystemOperation = "Failed during internal filesystem operation";
constexpr uint16_t kBothFilters = 3;
constexpr uint16_t kCheckedExecutableBit = 0x1;

// Filled by position, so the values must stay in the order of the fields of WorkingEntry.
WorkingEntry entry_of(const ProviderFileStatus& status) {
  return WorkingEntry{status.size, status.modified_ms, status.exists, status.is_file, status.is_dir,
                      status.is_executable};
}

class WorkingTreeChecks final : public RealizeChecks {
 public:
  WorkingTreeChecks(RepositoryRef repository, std::shared_ptr<const FilesystemProvider> provider, StateRef current)
      : repository_(std::move(repository)), provider_(std::move(provider)), current_(std::move(current)) {}

  asio::awaitable<RealizeResult<WorkingEntry>> stat_working_path(const RepoPath& path) override {
    auto status = co_await file_status(*provider_, path);
    VESK_CO_TRY(found, forward(std::move(status), kCheckFilesystemOperation));
    co_return entry_of(found);
  }

  asio::awaitable<RealizeResult<WorkingEntry>> working_entry_info(const RepoPath& path) override {
    co_return co_await stat_working_path(path);
  }

  // A modified answer can come without an address. If the file is executable and from.mode is 0,
  // the bits differ and the check ends before any content is looked at.
  asio::awaitable<StateResult<FileModification>> check_working_file_modified(const RepoPath& path,
                                                                             const Node& from) override {
    auto status = co_await file_status(*provider_, path);
    // A failed status query is reported as an error and never taken as a sign of modification.
    if (!status) {
      co_return std::unexpected(
          forward<error_set::StateError>(std::move(status), kCheckFilesystemOperation).error());
    }
    // A change of the executable bit alone is a local change too.
    if (status->is_executable != ((from.mode & kCheckedExecutableBit) != 0)) co_return FileModification{true, {}};
    // Reached only when the executable bits agree, so the content alone decides. The stamp comes
    // from the same status query as the bit.
    auto checked = co_await store_working_file(repository_, from, path, status->stamp, false);
    VESK_CO_TRY(check, std::move(checked));
    co_return FileModification{check.modified, check.address};
  }

  // The plain bool carries no error, so the caller cannot learn from a false answer why the
  // comparison did not hold.
  asio::awaitable<bool> compare_working_file_content(const RepoPath& path, const Node& to) override {
    std::filesystem::path full = provider_absolute_path(*provider_, path);
    co_return co_await working_file_matches_stored(to.address, std::move(full), repository_, to.size);
  }

  asio::awaitable<std::optional<base::Address>> working_file_content_address(const RepoPath& path) override {
    std::string full = provider_absolute_path(*provider_, path).native();
    // Left empty: the hashing is given no earlier version of the file.
    storage::PreviousVersion previous{};
    auto hashing = storage::hash_file(repository_->immutable_store(), repository_->repository_id().bytes,
                                      std::move(full), std::move(previous), make_remote_session_source(repository_));
    auto hashed = co_await std::move(hashing);
    // Any hashing failure gives an empty result, so an empty result does not prove that the file
    // is absent.
    if (!hashed) co_return std::nullopt;
    co_return *hashed;
  }

  asio::awaitable<RealizeResult<std::vector<NodeChange>>> diff_working_tree_below(const NodeChange& change) override {
    RepositoryRef repository = change.from.repository != nullptr ? change.from.repository : repository_;
    // The precedence is the reverse of the line above: the object's own state wins, and the
    // change's state serves only when there is none. This may refer into `change`, which the
    // caller must keep alive until the scan ends.
    const StateRef& state = current_ != nullptr ? current_ : change.from.state;
    // The same repository and state are passed for both sides, so the scan has a single basis of
    // comparison.
    auto scanned = co_await scan_filesystem_deltas(change.path, repository, state, repository, state, nullptr,
                                                   kBothFilters, 0);
    VESK_CO_TRY(result, forward<error_set::RealizeError>(std::move(scanned), "Failed to diff filesystem"));
    co_return std::move(result.changes);
  }

  asio::awaitable<StateResult<Node>> read_node(const NodeChangeState& side) override {
    // Only the repository has a fallback; side.state is used as it is, so the caller must have set
    // it.
    StateRepositoryRef states = repository_states(side.repository != nullptr ? side.repository : repository_);
    co_return co_await read_node_in_state(side.state, *states, side.node);
  }

 private:
  RepositoryRef repository_;
  std::shared_ptr<const FilesystemProvider> provider_;
  // May be null; diff_working_tree_below then takes the state from the change.
  StateRef current_;
};

}  // namespace

std::shared_ptr<RealizeChecks> working_tree_checks(RepositoryRef repository,
                                                   std::shared_ptr<const FilesystemProvider> provider,
                                                   StateRef current) {
  return std::make_shared<WorkingTreeChecks>(std::move(repository), std::move(provider), std::move(current));
}

}  // namespace vesk::revision
