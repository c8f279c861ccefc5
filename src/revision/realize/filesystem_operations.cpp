#include "revision/realize/filesystem_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "error_set/messages/context.h"
#include "revision/content/immutable_read.h"
#include "revision/content/store_call_options.h"
#include "revision/util/blocking_steps.h"
#include "revision/util/fs.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kBackgroundTaskFailed = "background task failed";
constexpr std::string_view kNoWorkingTree = "repository context has no working-tree path";
constexpr int kCreateMode = 0666;
constexpr mode_t kExecuteBits = 0111;

error_set::Traced<error_set::RealizeError> provider_error(
    const IoError& error, std::source_location loc = std::source_location::current()) {
  return error_set::internal_from_owned_text<error_set::RealizeError>(error.text(), loc);
}

// Runs `step` on the blocking pool; an I/O failure or a step that did not complete becomes the
// provider error.
template <class F>
asio::awaitable<RealizeResult<typename std::invoke_result_t<F&>::value_type>> blocking_call(F step) {
  using T = typename std::invoke_result_t<F&>::value_type;
  auto outcome = co_await run_blocking_in_context(base::try_current_task_context(), std::move(step));
  if (!outcome) co_return std::unexpected(provider_error(IoError::other(std::string(kBackgroundTaskFailed))));
  if (!*outcome) co_return std::unexpected(provider_error(outcome->error()));
  if constexpr (std::is_void_v<T>) {
    co_return RealizeResult<void>{};
  } else {
    co_return RealizeResult<T>(std::move(**outcome));
  }
}

IoResult<void> create_directories_at(const std::filesystem::path& path) {
  std::error_code code;
  std::filesystem::create_directories(path, code);
  if (!code) return {};
  if (std::filesystem::is_directory(path)) return {};
  return std::unexpected(IoError{code, {}});
}

IoResult<void> create_empty_file_at(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kCreateMode);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  ::close(fd);
  return {};
}

IoResult<void> make_executable_at(const std::filesystem::path& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return std::unexpected(IoError::last_os_error());
  if (::chmod(path.c_str(), (metadata.st_mode & 07777) | kExecuteBits) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

// The absolute path of `path`; refused for a provider without a root, whose paths would otherwise
// land relative to the process's working directory.
RealizeResult<std::filesystem::path> absolute_path(const FilesystemProvider& provider, const RepoPath& path,
                                                   std::source_location loc = std::source_location::current()) {
  if (provider.root().empty()) {
    return std::unexpected(error_set::internal_from_text<error_set::RealizeError>(kNoWorkingTree, loc));
  }
  return provider_absolute_path(provider, path);
}

FileStatus status_of(const LocalFileInfo& info) {
  return FileStatus{info.size, info.mtime_ms, info.exists, info.is_file, info.is_dir, info.executable};
}

}  // namespace

asio::awaitable<RealizeResult<FileStatus>> file_status(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(full, absolute_path(provider, path));
  auto step = [full = std::move(full)] { return local_file_info_at(full); };
  auto info = co_await blocking_call(std::move(step));
  if (!info) co_return std::unexpected(std::move(info).error());
  co_return status_of(*info);
}

asio::awaitable<RealizeResult<void>> create_dir_all(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(full, absolute_path(provider, path));
  auto step = [full = std::move(full)] { return create_directories_at(full); };
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> create_empty_file(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(full, absolute_path(provider, path));
  auto step = [full = std::move(full)] { return create_empty_file_at(full); };
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> make_executable(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(full, absolute_path(provider, path));
  auto step = [full = std::move(full)] { return make_executable_at(full); };
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> remove_path(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(full, absolute_path(provider, path));
  auto step = [full = std::move(full)] { return remove_path_forced_blocking(full); };
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> remove_tree(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(full, absolute_path(provider, path));
  auto step = [full = std::move(full)] { return remove_entry_forced_blocking(full); };
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> write_from_store(const FilesystemProvider& provider, RepositoryRef repository,
                                                      RepoPath path, base::AddressWithId address, uint64_t) {
  storage::StoreOptions options = make_store_options(*repository);
  VESK_CO_TRY(full, absolute_path(provider, path));
  std::string target = full.native();
  auto written = co_await read_immutable_content_to_file(options, std::move(repository), std::move(target), address);
  co_return forward<error_set::RealizeError>(std::move(written), "Failed to read file");
}

}  // namespace vesk::revision
