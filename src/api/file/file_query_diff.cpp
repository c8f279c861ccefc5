// File diff: the caller's paths and the two revisions resolved, their states opened, and the
// engine's diff of the source against the target (or the working tree) reporting each file, or its
// three-way form showing what merging the target into the source would do.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/file/file_query_bodies.h"
#include "api/file/file_query_outcome.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/file/file_diff.h"
#include "revision/file/file_diff3.h"
#include "revision/path/resolve.h"
#include "revision/state/state_load.h"

namespace vesk::api {
namespace {

using error_set::FileInfoError;
template <class T>
using DiffResult = Result<T, FileInfoError>;

// Owns copies of the path and revision texts, so the coroutines that take it by value do not
// depend on the argument record for them.
struct DiffRequest {
  std::vector<std::string> paths;
  std::string source;  // empty: the current revision
  std::string target;  // empty: the working tree
  bool diff3 = false;
  revision::DiffTextOptions options;
  revision::RevisionLookup lookup;
};

DiffResult<std::vector<revision::RepoPath>> repository_paths(const revision::RepositoryContext& repository,
                                                            const std::vector<std::string>& paths) {
  std::vector<revision::RepoPath> converted;
  // Returns before the root is looked up, so a diff without paths does not fail here for a
  // repository that has no working tree.
  if (paths.empty()) return converted;
  auto root = revision::working_tree_path(repository);
  if (!root) {
    return std::unexpected(error_set::new_traced<FileInfoError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  for (const std::string& path : paths) {
    // The caller gives file system paths; the engine wants them relative to the repository. The
    // first path that cannot be converted fails the whole diff.
    auto one = revision::repo_path_from_fs_path(root->string(), path);
    VESK_TRY(repo_path, forward<FileInfoError>(std::move(one), "Invalid path"));
    converted.push_back(std::move(repo_path));
  }
  return converted;
}

asio::awaitable<DiffResult<base::Address>> resolved(const revision::RepositoryRef& repository,
                                                    const revision::RevisionLookup& lookup, const std::string& text) {
  auto found = co_await revision::resolve_revision(lookup, repository, text);
  // Whatever the reason for the failure, the caller gets RevisionNotFound with the text as it was
  // given; the resolver's own error is not passed on.
  if (!found) co_return std::unexpected(error_set::new_traced<FileInfoError>(error_set::RevisionNotFound{text}));
  co_return *found;
}

// Takes its arguments by reference, so the caller must keep them alive until the await ends. diff
// does so by awaiting at once with objects from its own frame.
asio::awaitable<DiffResult<base::Address>> source_address(const revision::RepositoryRef& repository,
                                                          const DiffRequest& request) {
  if (!request.source.empty()) {
    auto found = co_await resolved(repository, request.lookup, request.source);
    co_return found;
  }
  auto anchor = co_await revision::load_current_anchor(repository);
  VESK_CO_TRY(current, forward<FileInfoError>(std::move(anchor), "Failed deserializing revision state"));
  co_return current.address;
}

asio::awaitable<DiffResult<revision::StateRef>> open_state(const revision::RepositoryRef& repository,
                                                           base::Address address) {
  // A local of this coroutine, so it lasts through the await that uses `*states`.
  revision::StateRepositoryRef states = revision::repository_states(repository);
  auto opened = co_await revision::deserialize_state(address, *states);
  co_return forward<FileInfoError>(std::move(opened), "Failed deserializing revision state");
}

// Paths are converted before any revision is resolved, and both revisions are resolved before a
// state is opened, so bad input ends the call before the loading of states begins.
asio::awaitable<DiffResult<void>> diff(revision::RepositoryRef repository, DiffRequest request) {
  VESK_CO_TRY(paths, repository_paths(*repository, request.paths));
  auto source_found = co_await source_address(repository, request);
  VESK_CO_TRY(source, std::move(source_found));
  // Unset means the working tree. An optional keeps that case apart from every address a revision
  // can resolve to.
  std::optional<base::Address> target;
  if (!request.target.empty()) {
    auto target_found = co_await resolved(repository, request.lookup, request.target);
    VESK_CO_TRY(address, std::move(target_found));
    target = address;
  }
  auto source_opened = co_await open_state(repository, source);
  VESK_CO_TRY(source_state, std::move(source_opened));
  // Stays default-constructed when no target was given, which is how the engine call below
  // receives the working-tree case.
  revision::StateRef target_state;
  if (target) {
    auto target_opened = co_await open_state(repository, *target);
    VESK_CO_TRY(opened, std::move(target_opened));
    target_state = std::move(opened);
  }
  // Both branches return, so the paths, the repository and the states are moved only once. The
  // options are passed from `request`, which stays in this frame until the engine is done.
  if (request.diff3) {
    auto merging = revision::diff3_paths(std::move(paths), request.options, std::move(repository),
                                         std::move(source_state), std::move(target_state));
    co_return co_await std::move(merging);
  }
  auto diffing = revision::diff_paths(std::move(paths), request.options, std::move(repository),
                                      std::move(source_state), std::move(target_state));
  co_return co_await std::move(diffing);
}

// Takes both arguments by value, so they live in a coroutine frame while the diff is suspended,
// and turns the typed result into the call's outcome.
asio::awaitable<CallOutcome> diff_in(revision::RepositoryRef repository, DiffRequest request) {
  auto diffing = diff(std::move(repository), std::move(request));
  auto diffed = co_await std::move(diffing);
  co_return CallOutcome::from_result(diffed);
}

}  // namespace

asio::awaitable<CallOutcome> file_diff(OperationCall& call, const VeskFileDiffArgs& args) {
  DiffRequest request;
  request.paths = texts_of(args.paths);
  // An empty text is kept as it is; source_address and diff later read it as the current revision
  // or the working tree.
  request.source = text_of(args.source_revision);
  request.target = text_of(args.target_revision);
  request.diff3 = args.diff3 != 0;
  request.options.context_lines = args.context_lines;
  request.options.ignore_whitespace_eol = args.ignore_whitespace_eol != 0;
  request.options.ignore_whitespace_inline = args.ignore_whitespace_inline != 0;
  request.lookup = call_revision_lookup(call.context);
  // The closure is const when called, so each run gets a copy of the request and the captured one
  // stays whole.
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return diff_in(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
