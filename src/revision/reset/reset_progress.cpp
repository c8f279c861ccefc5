/*
 * Holds the small helpers that the tasks of a reset share: they turn counters and single paths
 * into events, queue file jobs while keeping the queue count in step, and build the error for a
 * repository without a working tree.
 */
#include "revision/reset/reset_progress.h"

#include <utility>

#include "base/call_event.h"
#include "revision/errors/internal_errors.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kNoWorkingTree = "repository context has no working-tree path";

// Relaxed loads suffice because each counter is reported on its own and orders no other data.
uint64_t load(const std::atomic<uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }

}  // namespace

void send_reset_counters(uint32_t event_type, const ResetProgress& progress) {
  VeskFileResetProgressEventData data{};
  data.reset_directories = load(progress.reset_directories);
  data.deleted_directories = load(progress.deleted_directories);
  data.reset_files = load(progress.reset_files);
  data.deleted_files = load(progress.deleted_files);
  base::send_call_event_data(event_type, data);
}

void send_reset_path_event(std::string_view path, ResetPathAction action, std::optional<std::string_view> from_path) {
  struct Texts {
    std::string path;
    std::optional<std::string> from;
  };
  // The event carries bare pointers, so the texts are copied into a shared block that is handed
  // over with it and keeps them valid after the caller's views are gone.
  auto texts = std::make_shared<Texts>(Texts{std::string(path), from_path ? std::optional<std::string>(*from_path)
                                                                          : std::nullopt});
  VeskFileResetFileEventData data{};
  data.path = VeskCString{texts->path.c_str(), texts->path.size()};
  data.action = static_cast<uint32_t>(action);
  // Set from the copy; without an earlier path the field keeps its zero value.
  if (texts->from) data.from_path = VeskCString{texts->from->c_str(), texts->from->size()};
  base::send_call_event_data(VESK_EVENT_FILE_RESET_PATH, data, std::move(texts));
}

asio::awaitable<FileResetResult<void>> send_file_job(FileResetSender& files, ResetProgress& progress, FileResetJob job) {
  // Counted before sending: a task could otherwise take the job and lower the count first,
  // wrapping the unsigned value below 0. A failed send takes the count back.
  progress.queued_jobs.fetch_add(1, std::memory_order_relaxed);
  const bool sent = co_await files.send(std::move(job));
  if (sent) co_return FileResetResult<void>{};
  progress.queued_jobs.fetch_sub(1, std::memory_order_relaxed);
  co_return std::unexpected(internal_error_from_text<error_set::FileResetError>("File consumer dropped"));
}

error_set::Traced<error_set::FileResetError> no_working_tree_error(std::source_location loc) {
  return error_set::make_traced(error_set::FileResetError(error_set::InvalidArguments{std::string(kNoWorkingTree)}),
                                loc);
}

// Returns a copy of the path, so callers can move it into tasks.
FileResetResult<std::filesystem::path> reset_working_root(const RepositoryContext& repository) {
  if (!repository.working_tree_root()) return std::unexpected(no_working_tree_error());
  return *repository.working_tree_root();
}

}  // namespace vesk::revision
