/*
 * Adds up file bytes under a path by recursion, either over the disk or over the node tree of a
 * stored state. At each level a filtered entry yields 0, a file yields its own size, and a
 * directory spawns one task per child into a JoinSet that sum_tasks drains. Disk access runs on
 * the blocking pool and unreadable entries there count 0, whereas a bad node in a stored state
 * fails the whole count.
 */
#include "revision/file/file_sizes.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/blocking.h"
#include "base/runtime/join_set.h"
#include "error_set/convert.h"
#include "error_set/error_replacement.h"
#include "revision/content/state_content_access.h"
#include "revision/filter/filter.h"
#include "revision/filter/filter_event.h"
#include "revision/node/child_walk_check.h"
#include "revision/node/node_flags.h"
#include "revision/node/node_id.h"
#include "revision/state/node_blocks.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

using error_set::FileInfoError;

constexpr uint16_t kAllFilters = kIgnoreFilterBit | kViewFilterBit;
constexpr std::string_view kInvalidNode = "Failed to calculate filtered size, encountered an invalid node";

// A null filter pair excludes nothing. Both callers skip this test for the root, which is
// therefore counted whatever the patterns say.
bool filtered_out(const RepositoryContext& repository, const RepoPath& path, bool is_directory) {
  const FilterPairRef& filters = repository.ignore_filter();
  return filters != nullptr && filter_pair_matches_reported(*filters, path, is_directory, kAllFilters);
}

// Adds up the tasks' sizes; the first error is kept and returned once every task has ended.
asio::awaitable<SizeResult64> sum_tasks(base::JoinSet<SizeResult64>& tasks) {
  uint64_t total = 0;
  std::optional<error_set::Traced<FileInfoError>> first_error;
  while (true) {
    // The result has three layers: an empty optional means no task is left, the outer error means
    // a task did not complete, and the inner layer is the size or error the task returned. Hence
    // the triple dereference for the total below.
    auto next = co_await tasks.join_next();
    if (!next) break;
    if (!*next) {
      if (!first_error) {
        first_error = error_set::trace_error_with_message<FileInfoError>(join_failure_of(next->error()),
                                                                         "Internal task failure");
      }
    } else if (!**next) {
      if (!first_error) first_error = std::move(**next).error();
    } else {
      total += ***next;
    }
  }
  // Sizes of 10 and 5 beside one failed task give the error, not 15.
  if (first_error) co_return std::unexpected(std::move(*first_error));
  co_return total;
}

struct LocalEntry {
  bool readable = false;
  bool is_directory = false;
  bool is_file = false;
  uint64_t size = 0;
  struct stat metadata {};
};

LocalEntry local_entry_at(const std::filesystem::path& full) {
  struct stat metadata {};
  // stat follows symbolic links, so a link to a directory is reported as a directory and can be
  // walked, which is why the caller needs the ancestry check. A dangling link fails here and stays
  // unreadable.
  if (::stat(full.c_str(), &metadata) != 0) return {};
  return LocalEntry{true, S_ISDIR(metadata.st_mode), S_ISREG(metadata.st_mode), uint64_t(metadata.st_size), metadata};
}

std::vector<std::string> list_directory_entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overloads keep a directory that cannot be opened from throwing. A failure
  // midway ends the loop, and the names gathered so far are still used.
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

bool is_repository_directory(const RepoPath& path) { return path.text() == ".vesk" || path.text() == ".zub"; }

}  // namespace

asio::awaitable<SizeResult64> compute_local_size(RepositoryRef repository, RepoPath path, WalkAncestry above) {
  if (is_repository_directory(path)) co_return uint64_t{0};
  auto root = working_tree_path(*repository);
  if (!root) {
    co_return std::unexpected(error_set::new_traced<FileInfoError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  std::filesystem::path full = *root / std::string(path.text());
  auto stat_entry = [full] { return local_entry_at(full); };
  const LocalEntry entry = co_await base::run_blocking(std::move(stat_entry));
  if (!entry.readable) co_return uint64_t{0};
  if (!path.is_root() && filtered_out(*repository, path, entry.is_directory)) co_return uint64_t{0};
  if (entry.is_file) co_return entry.size;
  // Anything that is neither a regular file nor a directory, such as a socket, adds 0. The loop
  // check must come before entered, otherwise the directory would find itself in its own ancestry.
  if (!entry.is_directory || above.loops_back(entry.metadata, path.text())) co_return uint64_t{0};
  const WalkAncestry inside = above.entered(entry.metadata);
  auto list = [full] { return list_directory_entries(full); };
  const std::vector<std::string> names = co_await base::run_blocking(std::move(list));
  base::JoinSet<SizeResult64> tasks;
  for (const std::string& name : names) tasks.spawn(compute_local_size(repository, child_path(path, name), inside));
  auto summed = co_await sum_tasks(tasks);
  co_return summed;
}

asio::awaitable<SizeResult64> compute_filtered_size(RepositoryRef repository, StateRef state, RepoPath path, Node node,
                                                    NodeId id) {
  const bool is_file = (node.flags & node_flags::File) != 0;
  const bool is_link = (node.flags & node_flags::Link) != 0;
  // A node that is neither file nor link is presented to the filter as a directory, which lets
  // directory-only patterns apply to it.
  if (!path.is_root() && filtered_out(*repository, path, !is_file && !is_link)) co_return uint64_t{0};
  if (is_file) co_return node.size;
  StateRepositoryRef states = repository_states(repository);
  base::JoinSet<SizeResult64> tasks;
  ChildWalkCheck check = ChildWalkCheck::for_directory(id);
  for (NodeId child = node.child; child != 0 && child != kNoNode;) {
    auto reading = co_await read_node_in_state(state, *states, child);
    auto read = error_set::replace_error_with_message<FileInfoError>(std::move(reading), kInvalidNode,
                                                                     base::LogLevel::Error);
    if (!read) co_return std::unexpected(std::move(read.error()));
    // The parent check runs before the child is spawned, so a sibling chain that strays into
    // another directory's nodes fails the count instead of adding foreign sizes.
    if (auto in_chain = check_child_parent(*read, child, id, check); !in_chain) {
      auto failed =
          forward<FileInfoError>(std::move(in_chain), "Failed to calculate filtered size, invalid node hierarchy");
      co_return std::unexpected(std::move(failed).error());
    }
    auto naming = co_await node_name_clone(state, *states, child);
    auto name = error_set::replace_error_with_message<FileInfoError>(std::move(naming), kInvalidNode,
                                                                     base::LogLevel::Error);
    if (!name) co_return std::unexpected(std::move(name.error()));
    tasks.spawn(compute_filtered_size(repository, state, child_path(path, *name), *read, child));
    child = read->sibling;
  }
  auto summed = co_await sum_tasks(tasks);
  co_return summed;
}

}  // namespace vesk::revision
