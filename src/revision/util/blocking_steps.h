// File-system steps that block (renames, whole-file writes, copies into mapped files) run on the
// runtime's blocking pool as parts of the operation that started them: each step captures the
// caller's task context when it is created and installs it on the pool thread for exactly its own
// duration, so its log records and events reach that operation's caller. Arguments are moved into
// the step; its result comes back by value. A step that ends by an exception did not complete: the
// awaiting caller gets a `JoinError` and reports it in its own words. Safe from any task.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/blocking.h"
#include "base/runtime/spawn.h"
#include "base/runtime/task_context.h"
#include "base/types/typed_bytes.h"
#include "revision/util/io_error.h"

namespace vesk::revision {

// The result of a blocking step, or why the step did not complete.
template <class T>
using StepResult = std::expected<T, base::JoinError>;

namespace detail {
base::JoinError step_failure(std::exception_ptr error);
}  // namespace detail

// Runs `step` on the blocking pool with `context` (possibly empty) installed in the task-local
// slot while it runs; the slot's previous content is back afterwards and the handle released.
template <class F>
asio::awaitable<StepResult<std::invoke_result_t<F&>>> run_blocking_in_context(base::TaskContext context, F step) {
  using R = std::invoke_result_t<F&>;
  auto scoped = [context = std::move(context), step = std::move(step)]() mutable -> R {
    base::TaskContextScope scope(std::move(context));
    return step();
  };
  std::exception_ptr failure;
  if constexpr (std::is_void_v<R>) {
    try {
      co_await base::run_blocking(std::move(scoped));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_return std::unexpected(detail::step_failure(failure));
    co_return StepResult<void>{};
  } else {
    std::optional<R> out;
    try {
      out.emplace(co_await base::run_blocking(std::move(scoped)));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_return std::unexpected(detail::step_failure(failure));
    co_return StepResult<R>(std::move(*out));
  }
}

// `rename_path_robust` of `from` onto `to`.
asio::awaitable<StepResult<IoResult<void>>> rename_path_robust_step(std::filesystem::path from,
                                                                    std::filesystem::path to);

// The same; a failure becomes the text "Unable to rename file system path <from> to <to>: <reason>".
asio::awaitable<StepResult<std::expected<void, std::string>>> rename_with_message(std::filesystem::path from,
                                                                                 std::filesystem::path to);

// Settles a name whose case changed while both spellings are listed in `directory`: the entry
// `old_name` is renamed onto `new_name` (directories merged). Nothing happens unless both names are
// listed exactly as given. A failure is the text of `rename_with_message`.
asio::awaitable<StepResult<std::expected<void, std::string>>> unify_case_variant(std::filesystem::path directory,
                                                                                std::string old_name,
                                                                                std::string new_name);

// The operating system's rename and nothing more (a file written under a temporary name put in
// place).
asio::awaitable<StepResult<IoResult<void>>> rename_plain(std::filesystem::path from, std::filesystem::path to);

// Creates or truncates `path` (mode 0666 less the umask), writes all of `bytes`, synchronises the
// data to disk when `sync` is set, and returns the open file's metadata. The descriptor is closed
// and the buffer released in every case; the first failing call is reported.
asio::awaitable<StepResult<IoResult<struct stat>>> write_file_with_metadata(std::filesystem::path path,
                                                                           std::vector<uint8_t> bytes, bool sync);

// Creates or truncates `path` (mode 0666 less the umask) and writes the 16 bytes of `value`.
asio::awaitable<StepResult<IoResult<void>>> write_small_file(std::filesystem::path path, base::Id16 value);

// Copies `bytes` to the start of `destination`, which the caller has checked is large enough, then
// releases the buffer.
asio::awaitable<StepResult<void>> copy_into_mapped_region(std::vector<uint8_t> bytes,
                                                          std::span<uint8_t> destination);

}  // namespace vesk::revision
