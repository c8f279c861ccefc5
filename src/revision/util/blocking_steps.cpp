/*
 * Each public coroutine packs its arguments into a closure around synchronous file-system work,
 * and run_in_callers_context takes that closure to the blocking pool and brings its result back.
 * Results of the file-system steps have two layers: the outer one holds a JoinError when the
 * closure threw, the inner one the failure of the work itself, so a caller must check both. The
 * memory copy has only the outer layer. Steps share no state with one another, so a caller that
 * needs an order must await one before starting the next.
 */
#include "revision/util/blocking_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "base/log/log.h"
#include "revision/util/fs.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kStageTarget = "vesk_revision::stage";
constexpr int kCreateMode = 0666;

std::string rename_failure_text(const std::filesystem::path& from, const std::filesystem::path& to,
                                const IoError& error) {
  return "Unable to rename file system path " + from.native() + " to " + to.native() + ": " + error.text();
}

std::expected<void, std::string> rename_reporting(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto renamed = rename_path_robust(from, to);
  if (!renamed) return std::unexpected(rename_failure_text(from, to, renamed.error()));
  return {};
}

// write may accept fewer bytes than offered, so the loop resumes at the first unwritten one: of 10
// bytes with 4 accepted, the next call offers the 6 from offset 4. Empty input makes no call and
// succeeds.
IoResult<void> write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal arrived before anything was written; `done` is unchanged, so the same range is
    // offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last_os_error());
    // Without this a write that keeps accepting nothing would loop for ever.
    if (n == 0) return std::unexpected(IoError::other("failed to write whole buffer"));
    done += static_cast<size_t>(n);
  }
  return {};
}

// Closes `fd`; a failing close is reported only when nothing failed before it.
template <class T>
IoResult<T> close_after(int fd, IoResult<T> outcome) {
  // The close comes first in the condition so that it happens whatever the outcome. An earlier
  // error was already captured in `outcome`, so a change of errno by close cannot replace it.
  if (::close(fd) != 0 && outcome) return std::unexpected(IoError::last_os_error());
  return outcome;
}

IoResult<struct stat> write_and_describe(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                         bool sync) {
  // Never through a link: the file written is the working tree's own.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kCreateMode);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  // The work sits in a lambda called on the spot so that each early return inside it still reaches
  // close_after and the descriptor is not leaked.
  auto outcome = [&]() -> IoResult<struct stat> {
    if (auto written = write_all(fd, bytes); !written) return std::unexpected(written.error());
    // Flushes the contents and the metadata needed to read them back, such as the size, but not
    // necessarily the timestamps.
    if (sync && ::fdatasync(fd) != 0) return std::unexpected(IoError::last_os_error());
    struct stat metadata {};
    // Taken after the write, so size and times describe the new contents, and through the
    // descriptor, so it is this file even if the path has meanwhile been given to another.
    if (::fstat(fd, &metadata) != 0) return std::unexpected(IoError::last_os_error());
    return metadata;
  }();
  return close_after(fd, std::move(outcome));
}

// Unlike write_and_describe, this follows a symbolic link in the last place, and it neither syncs
// nor reads metadata.
IoResult<void> write_bytes_only(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kCreateMode);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return close_after(fd, write_all(fd, bytes));
}

}  // namespace

namespace detail {

// An exception_ptr cannot be inspected directly, so it is thrown again to reach its text. An
// exception not derived from std::exception leaves the message as JoinError initialises it; the
// kind is Failed either way.
base::JoinError step_failure(std::exception_ptr error) {
  base::JoinError failure;
  failure.kind = base::JoinError::Kind::Failed;
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& thrown) {
    failure.message = thrown.what();
  } catch (...) {
  }
  return failure;
}

}  // namespace detail

// Every step is built as a named value before it is awaited: the compiler mishandles objects
// created inside the awaited expression of a coroutine.
template <class F>
asio::awaitable<StepResult<std::invoke_result_t<F&>>> run_in_callers_context(F step) {
  // Read here, before the move to the pool, while the caller's context is still the current one.
  base::TaskContext context = base::try_current_task_context();
  auto result = co_await run_blocking_in_context(std::move(context), std::move(step));
  co_return result;
}

asio::awaitable<StepResult<IoResult<void>>> rename_path_robust_step(std::filesystem::path from,
                                                                    std::filesystem::path to) {
  auto step = [from = std::move(from), to = std::move(to)] { return rename_path_robust(from, to); };
  auto result = co_await run_in_callers_context(std::move(step));
  co_return result;
}

asio::awaitable<StepResult<std::expected<void, std::string>>> rename_with_message(std::filesystem::path from,
                                                                                 std::filesystem::path to) {
  auto step = [from = std::move(from), to = std::move(to)] { return rename_reporting(from, to); };
  auto result = co_await run_in_callers_context(std::move(step));
  co_return result;
}

asio::awaitable<StepResult<std::expected<void, std::string>>> unify_case_variant(std::filesystem::path directory,
                                                                                std::string old_name,
                                                                                std::string new_name) {
  auto step = [directory = std::move(directory), old_name = std::move(old_name),
               new_name = std::move(new_name)]() -> std::expected<void, std::string> {
    const std::filesystem::path old_path = directory / old_name;
    const std::filesystem::path new_path = directory / new_name;
    // With both "Readme" and "README" listed, the first is renamed onto the second. If just one is
    // listed, there is nothing to unify and the step succeeds without touching the disk.
    if (!dir_contains_name(directory, old_name) || !dir_contains_name(directory, new_name)) return {};
    VESK_LOG_DEBUG(kStageTarget, "Case rename: old path {} still exists alongside {}, unifying file system",
                   old_path.native(), new_path.native());
    return rename_reporting(old_path, new_path);
  };
  auto result = co_await run_in_callers_context(std::move(step));
  co_return result;
}

asio::awaitable<StepResult<IoResult<void>>> rename_plain(std::filesystem::path from, std::filesystem::path to) {
  auto step = [from = std::move(from), to = std::move(to)]() -> IoResult<void> {
    // rename(2) replaces an existing target file atomically, but fails when the two paths are on
    // different file systems; no copy is attempted then.
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::last_os_error());
    return {};
  };
  auto result = co_await run_in_callers_context(std::move(step));
  co_return result;
}

asio::awaitable<StepResult<IoResult<struct stat>>> write_file_with_metadata(std::filesystem::path path,
                                                                           std::vector<uint8_t> bytes, bool sync) {
  auto step = [path = std::move(path), bytes = std::move(bytes), sync]() mutable {
    auto outcome = write_and_describe(path, bytes, sync);
    // Swapping with an empty vector gives the memory back at once, on the pool thread, where
    // clear() would keep the capacity. The closure has to be mutable for this.
    std::vector<uint8_t>().swap(bytes);
    return outcome;
  };
  auto result = co_await run_in_callers_context(std::move(step));
  co_return result;
}

asio::awaitable<StepResult<IoResult<void>>> write_small_file(std::filesystem::path path, base::Id16 value) {
  // The closure owns its copy of `value`, so the span over its bytes stays valid for the whole
  // write.
  auto step = [path = std::move(path), value] { return write_bytes_only(path, value.bytes); };
  auto result = co_await run_in_callers_context(std::move(step));
  co_return result;
}

asio::awaitable<StepResult<void>> copy_into_mapped_region(std::vector<uint8_t> bytes,
                                                          std::span<uint8_t> destination) {
  // `destination` is only borrowed: the mapping behind it must stay in place until the step has
  // finished.
  auto step = [bytes = std::move(bytes), destination]() mutable {
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(destination.data(), bytes.data(), bytes.size());
    std::vector<uint8_t>().swap(bytes);
  };
  auto result = co_await run_in_callers_context(std::move(step));
  co_return result;
}

}  // namespace vesk::revision
