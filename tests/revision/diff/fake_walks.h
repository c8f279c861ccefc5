// State walks for the diff tests: each path walks a script (changes to send, an error item, a
// result, an exception); the walks record which paths were walked and count the changes sent.
// The working-tree scan appends the changes scripted for its path. Thread-safe.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "error_set/convert.h"
#include "revision/diff/diff_walks.h"

namespace vesk::revision::testing {

// A state walk plays the script in a fixed order: changes, then the exception, then the error item
// with its trailing changes, then the result. An exception therefore hides the item and result
// errors, while an item error still lets the walk return success.
struct PathScript {
  std::vector<std::string> changes;
  std::optional<std::string> item_error;    // sent as an item after the changes
  size_t trailing = 0;                      // changes sent after the error item
  std::optional<std::string> result_error;  // the walk's result
  bool throws = false;                      // the walk ends with an exception

  // Callable on temporaries only, so a script is built in one expression; returning by value keeps
  // the result valid after the temporary is gone.
  PathScript failing_with(std::string text) && {
    result_error = std::move(text);
    return std::move(*this);
  }
  PathScript sending_error(std::string text, size_t after = 0) && {
    item_error = std::move(text);
    trailing = after;
    return std::move(*this);
  }
  PathScript throwing() && {
    throws = true;
    return std::move(*this);
  }
};

inline PathScript sends(std::vector<std::string> changes) {
  PathScript script;
  script.changes = std::move(changes);
  return script;
}

inline NodeChange change_at(std::string_view path) {
  NodeChange change;
  change.action = NodeChangeAction::Add;
  change.path = repo_path_from_str(path);
  return change;
}

inline error_set::Traced<error_set::StateError> state_failure(std::string_view text) {
  return error_set::internal_from_text<error_set::StateError>(text);
}

class FakeWalks final : public RevisionDiffWalks {
 public:
  void script(std::string path, PathScript script) {
    std::lock_guard guard(mutex_);
    scripts_[std::move(path)] = std::move(script);
  }
  std::vector<std::string> walked() const {
    std::lock_guard guard(mutex_);
    return walked_;
  }
  // Counts scripted changes that the channel accepted. Error items and trailing changes are not
  // included.
  size_t sent() const { return sent_.load(); }
  std::optional<ScanOptions> scan_options() const {
    std::lock_guard guard(mutex_);
    return scan_options_;
  }

  asio::awaitable<StateResult<void>> diff_states_at_paths(RevisionDiffInputs, std::optional<RepoPath> path,
                                                          WalkerSender sink) override {
    // Works on a copy, so the mutex is not held while the coroutine is suspended in a send.
    const PathScript script = take(path);
    for (const auto& change : script.changes) {
      WalkerItem item = change_at(change);
      if (!co_await sink.send(std::move(item))) co_return std::unexpected(state_failure("Diff receiver dropped"));
      sent_.fetch_add(1);
    }
    if (script.throws) throw std::runtime_error("walk crashed");
    if (script.item_error) {
      WalkerItem failure = std::unexpected(state_failure(*script.item_error));
      // The result of this send is ignored. If the receiver has gone, a trailing send reports it;
      // with no trailing changes the walk goes on to its scripted result.
      co_await sink.send(std::move(failure));
      for (size_t i = 0; i < script.trailing; ++i) {
        WalkerItem late = change_at("late");
        if (!co_await sink.send(std::move(late))) co_return std::unexpected(state_failure("Diff receiver dropped"));
      }
    }
    if (script.result_error) co_return std::unexpected(state_failure(*script.result_error));
    co_return StateResult<void>{};
  }

  asio::awaitable<StateResult<void>> scan_filesystem_deltas(std::shared_ptr<RepositoryContext>, StateRef,
                                                            std::optional<RepoPath> path, ScanOptions options,
                                                            std::vector<NodeChange>& sink) override {
    {
      // The inner scope releases the mutex before take() locks it again; std::mutex is not
      // recursive, so holding it across that call would deadlock.
      std::lock_guard guard(mutex_);
      scan_options_ = options;
    }
    // The scan uses only the changes and the result error of the script; an item error or
    // exception set for the path has no effect here.
    const PathScript script = take(path);
    for (const auto& change : script.changes) sink.push_back(change_at(change));
    if (script.result_error) co_return std::unexpected(state_failure(*script.result_error));
    co_return StateResult<void>{};
  }

 private:
  PathScript take(const std::optional<RepoPath>& path) {
    std::lock_guard guard(mutex_);
    // An absent path is recorded as "<whole tree>" and an empty one as "", although both use the
    // script stored under "". Tests can thus tell whether the root path was turned into no path.
    walked_.push_back(path ? std::string(path->text()) : "<whole tree>");
    // Looking up an unscripted path inserts an empty script, so that walk sends nothing and
    // succeeds.
    return scripts_[path ? std::string(path->text()) : ""];
  }

  mutable std::mutex mutex_;
  std::map<std::string, PathScript> scripts_;
  std::vector<std::string> walked_;
  std::optional<ScanOptions> scan_options_;
  std::atomic<size_t> sent_{0};
};

}  // namespace vesk::revision::testing
