/*
 * Writes one stored file to disk, found either by content address or by repository path and
 * revision. write_files_out first checks that the output may be touched, then hands over to
 * write_by_address or write_by_path, which settle the destination before any content is written.
 * The path route also picks a revision, finds the file node there, possibly across a link, and
 * adjusts the execute bits. The destination is checked on the blocking pool, and the written event
 * is sent only once the write has succeeded.
 */
#include "revision/file/file_write_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/content/call_switches.h"
#include "revision/content/immutable_read.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/path/repository_directory.h"
#include "revision/path/resolve.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_ref.h"
#include "revision/state/state_load.h"
#include "revision/util/blocking_steps.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::FileWriteError;

constexpr std::string_view kFsTarget = "vesk_revision::util::fs";
constexpr std::string_view kNoWorkingTree = "repository context has no working-tree path";
constexpr std::string_view kFailedToWriteFile = "Failed to write file";
constexpr mode_t kExecuteBits = 0111;

// The default argument is evaluated at the call site, so the recorded location is the line that
// called this helper.
template <class Kind>
error_set::Traced<FileWriteError> kind_error(Kind kind, std::source_location loc = std::source_location::current()) {
  return error_set::make_traced(FileWriteError(std::move(kind)), loc);
}

error_set::Traced<FileWriteError> io_failure(const IoError& error, std::string_view context,
                                             std::source_location loc = std::source_location::current()) {
  return error_set::trace_error_with_message<FileWriteError>(error_set::new_string_error(error.text()), context, loc);
}

FileWriteResult<std::filesystem::path> working_root(const RepositoryContext& repository) {
  if (!repository.working_tree_root()) {
    return std::unexpected(kind_error(error_set::InvalidArguments{std::string(kNoWorkingTree)}));
  }
  return *repository.working_tree_root();
}

// A relative output is joined to the process's current directory: with /work as that directory,
// out/a.txt becomes /work/out/a.txt. Existence is not checked here, and InvalidPath is returned if
// the current directory cannot be determined.
FileWriteResult<std::filesystem::path> absolute_output(const std::string& output) {
  std::filesystem::path path(output);
  if (path.is_absolute()) return path;
  std::error_code code;
  const std::filesystem::path current = std::filesystem::current_path(code);
  if (code) return std::unexpected(kind_error(error_set::InvalidPath{output}));
  return current / path;
}

// True when the output names the working tree's repository directory or a file inside it.
bool output_in_repository_directory(const std::filesystem::path& root, const std::string& output) {
  auto absolute = absolute_output(output);
  // Failing to build the absolute path answers false here; prepared_destination makes the same
  // call later and returns the error then.
  if (!absolute) return false;
  auto relative = repo_path_from_fs_path(root.native(), absolute->native());
  return relative && lies_in_repository_directory(*relative);
}

FileWriteResult<void> check_output_in_repository(const std::filesystem::path& root, const std::string& output,
                                                 const RepositoryContext& repository) {
  // The repository's own files are never overwritten, whatever access the call has.
  if (output_in_repository_directory(root, output)) return std::unexpected(kind_error(error_set::InvalidPath{output}));
  if (fs_path_in_repository(root.native(), output) && !repository.write_token()) {
    return std::unexpected(kind_error(error_set::WriteRequired{}));
  }
  return {};
}

// What is at the destination: nothing or something that may be replaced is fine; a directory,
// or a regular file without the force switch, is refused.
FileWriteResult<void> check_destination_blocking(const std::filesystem::path& destination, bool force) {
  struct stat metadata {};
  if (::stat(destination.c_str(), &metadata) != 0) {
    // ENOENT also covers a missing parent directory, so such an output passes this check. Other
    // failures, for instance a parent that may not be searched, are returned.
    if (errno == ENOENT) return {};
    return std::unexpected(io_failure(IoError::last_os_error(), "checking output destination"));
  }
  // stat looks through symbolic links, so a link to a directory is refused like the directory
  // itself. Force overrides only the regular-file case; a character device such as /dev/null
  // passes without it.
  if (S_ISDIR(metadata.st_mode) || (S_ISREG(metadata.st_mode) && !force)) {
    return std::unexpected(kind_error(error_set::InvalidPath{destination.native()}));
  }
  return {};
}

// Runs `step` on the blocking pool; a step that did not complete is a failed write.
template <class F>
asio::awaitable<FileWriteResult<std::invoke_result_t<F&>>> on_blocking_pool(F step) {
  auto outcome = co_await run_blocking_in_context(base::try_current_task_context(), std::move(step));
  if (!outcome) {
    co_return std::unexpected(io_failure(IoError::other("background task failed"), kFailedToWriteFile));
  }
  // A step may itself return a result, in which case its own error is still inside this value and
  // the caller has to check it separately.
  co_return std::move(*outcome);
}

asio::awaitable<FileWriteResult<std::filesystem::path>> prepared_destination(const std::string& output) {
  VESK_CO_TRY(destination, absolute_output(output));
  auto step = [destination, force = current_call_forces()] { return check_destination_blocking(destination, force); };
  VESK_CO_TRY(checked, co_await on_blocking_pool(std::move(step)));
  // VESK_CO_TRY has dealt with the pool's failure only; checked still holds the verdict on the
  // destination.
  if (!checked) co_return std::unexpected(std::move(checked).error());
  co_return destination;
}

// The event data carries a bare pointer into the string, so the shared owner is passed along with
// it. Moving the shared_ptr leaves the characters where they are, so data.path still points at
// them.
void send_written_event(const std::filesystem::path& destination) {
  auto text = std::make_shared<std::string>(destination.native());
  VeskFileWriteEventData data{};
  data.path = VeskCString{text->c_str(), text->size()};
  base::send_call_event_data(VESK_EVENT_FILE_WRITE, data, std::move(text));
}

asio::awaitable<FileWriteResult<void>> write_stored(const RepositoryRef& repository, base::AddressWithId address,
                                                    const std::filesystem::path& destination) {
  auto written = co_await read_immutable_content_to_file(make_store_options(*repository), repository,
                                                         destination.native(), address);
  if (!written) co_return std::unexpected(error_set::convert_into<FileWriteError>(std::move(written).error()));
  co_return FileWriteResult<void>{};
}

// The address is parsed before the destination is looked at, so a malformed address is the error
// reported when both are bad. Execute bits are not adjusted on this route, because there is no
// node record to take them from.
asio::awaitable<FileWriteResult<void>> write_by_address(RepositoryRef repository, const FileWriteRequest& request) {
  auto parsed = base::parse_address_with_id(request.address);
  if (!parsed) co_return std::unexpected(kind_error(error_set::InvalidAddress{request.address}));
  VESK_CO_TRY(destination, co_await prepared_destination(request.output));
  VESK_CO_TRY_VOID(co_await write_stored(repository, *parsed, destination));
  send_written_event(destination);
  co_return FileWriteResult<void>{};
}

asio::awaitable<FileWriteResult<base::Address>> chosen_revision(RepositoryRef repository,
                                                                const FileWriteRequest& request) {
  if (!request.revision.empty()) {
    auto resolving = resolve_revision(request.lookup, repository, request.revision);
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(kind_error(error_set::RevisionNotFound{request.revision}));
    co_return *resolved;
  }
  // The current anchor is loaded even when a staged one will win, so an unreadable current anchor
  // fails the call either way. A staged anchor that is absent or cannot be loaded falls back to
  // the current address.
  auto current = co_await load_current_anchor(repository);
  VESK_CO_TRY(anchor, forward<FileWriteError>(std::move(current), "Failed to deserialize current revision anchor"));
  auto staged = co_await load_staged_anchor(repository);
  if (staged && *staged) co_return **staged;
  co_return anchor.address;
}

// The file node at `path` of the state at `address`; `FileNotFound` for anything else.
asio::awaitable<FileWriteResult<Node>> file_node_at(RepositoryRef repository, base::Address address,
                                                    const RepoPath& path) {
  StateRepositoryRef states = repository_states(repository);
  auto loaded = co_await deserialize_state(address, *states);
  VESK_CO_TRY(state, forward<FileWriteError>(std::move(loaded), "Failed to deserialize state"));
  const auto not_found = [&] { return kind_error(error_set::FileNotFound{std::string(path.text())}); };
  auto found = co_await find_node_link(state, *states, path.text());
  if (!found || !is_chain_node(found->node)) co_return std::unexpected(not_found());
  StateRef holder = state;
  StateRepositoryRef holder_states = states;
  // A node number means something only together with its state. When the lookup crossed into
  // another repository, the holder pair must be swapped for the linked one before the record is
  // read, or an unrelated node would be returned.
  if (found->repository_id != repository->repository_id()) {
    const NodeRef ref{static_cast<int32_t>(found->node), found->repository_id, found->state_address};
    auto resolved = co_await resolve_node_ref(ref, states, state);
    if (!resolved) co_return std::unexpected(not_found());
    holder_states = std::move(resolved->first);
    holder = std::move(resolved->second);
  }
  auto record = co_await read_node_in_state(holder, *holder_states, found->node);
  if (!record || (record->flags & node_flags::File) == 0) co_return std::unexpected(not_found());
  co_return *record;
}

// O_TRUNC empties a file that is being replaced by force, and O_CREAT makes a new one with mode
// 0666 reduced by the umask.
IoResult<void> create_empty_at(const std::filesystem::path& destination) {
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  ::close(fd);
  return {};
}

// Matches the three execute bits to the node; a failure is only logged.
IoResult<void> match_executable(const std::filesystem::path& destination, bool executable) {
  struct stat metadata {};
  if (::stat(destination.c_str(), &metadata) != 0) return std::unexpected(IoError::last_os_error());
  // The owner's bit alone decides whether anything is done. Making 0644 executable gives 0644 |
  // 0111 = 0755; the way back clears the three bits and gives 0644 again.
  if (((metadata.st_mode & S_IXUSR) != 0) == executable) return {};
  const mode_t mode = (metadata.st_mode & 07777 & ~kExecuteBits) | (executable ? kExecuteBits : 0);
  if (::chmod(destination.c_str(), mode) != 0) {
    VESK_LOG_WARN(kFsTarget, "Failed to set executable mode {} for {}: {}", mode, destination.native(),
                  IoError::last_os_error().text());
  }
  return {};
}

asio::awaitable<FileWriteResult<void>> write_node_content(RepositoryRef repository, const Node& node,
                                                          const std::filesystem::path& destination) {
  // An empty file is created directly, without asking the store for content.
  if (node.size == 0) {
    auto step = [destination] { return create_empty_at(destination); };
    VESK_CO_TRY(created, co_await on_blocking_pool(std::move(step)));
    if (!created) co_return std::unexpected(io_failure(created.error(), kFailedToWriteFile));
  } else {
    VESK_CO_TRY_VOID(co_await write_stored(repository, node.address, destination));
  }
  // Runs after the content is in place, because match_executable needs an existing file to stat.
  // The lowest bit of node.mode says whether the file is to be executable.
  auto step = [destination, executable = (node.mode & 0x1) != 0] { return match_executable(destination, executable); };
  VESK_CO_TRY(matched, co_await on_blocking_pool(std::move(step)));
  if (!matched) co_return std::unexpected(io_failure(matched.error(), kFailedToWriteFile));
  co_return FileWriteResult<void>{};
}

// Errors surface in this order: path conversion, revision, destination, node. Nothing is written
// until the destination has passed its check and the node is known to be a file.
asio::awaitable<FileWriteResult<void>> write_by_path(RepositoryRef repository, const FileWriteRequest& request,
                                                     const std::filesystem::path& root) {
  auto converted = repo_path_from_fs_path(root.native(), request.path);
  if (!converted) co_return std::unexpected(error_set::convert_into<FileWriteError>(std::move(converted).error()));
  VESK_CO_TRY(address, co_await chosen_revision(repository, request));
  VESK_CO_TRY(destination, co_await prepared_destination(request.output));
  VESK_CO_TRY(node, co_await file_node_at(repository, address, *converted));
  VESK_CO_TRY_VOID(co_await write_node_content(repository, node, destination));
  send_written_event(destination);
  co_return FileWriteResult<void>{};
}

}  // namespace

// request and root live in this coroutine's frame and are passed on by reference, so the inner
// coroutines have to be awaited here and not detached. A working tree is required even when the
// output lies elsewhere.
asio::awaitable<FileWriteResult<void>> write_files_out(RepositoryRef repository, FileWriteRequest request) {
  VESK_CO_TRY(root, working_root(*repository));
  VESK_CO_TRY_VOID(check_output_in_repository(root, request.output, *repository));
  if (!request.address.empty()) co_return co_await write_by_address(std::move(repository), request);
  co_return co_await write_by_path(std::move(repository), request, root);
}

}  // namespace vesk::revision
