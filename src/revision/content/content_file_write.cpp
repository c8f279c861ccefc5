#include "revision/content/content_file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "revision/util/fs.h"
#include "storage/concurrency/permits.h"
#include "storage/concurrency/retry_backoff.h"
#include "storage/defragment/defragment_pipeline.h"
#include "storage/defragment/mapped_output_file.h"
#include "storage/read/read_content.h"

namespace vesk::revision {
namespace {

using storage::StorageResult;
using storage::Task;

constexpr int kCreateMode = 0666;

// The descriptor of a newly opened output file, or the error number of the failed step.
struct Opened {
  int fd = -1;
  int error = 0;
};

int write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Opens the output file: the target itself (never through a link) or a temporary file created anew
// after a leftover of an earlier run is removed. `length`, when given, becomes the file's length.
Opened open_output(const std::string& path, bool fresh, std::optional<uint64_t> length) {
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (fresh) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Opened{-1, errno};
    flags |= O_EXCL;
  } else if (!length) {
    flags |= O_TRUNC;
  }
  int fd = ::open(path.c_str(), flags, kCreateMode);
  if (fd < 0) return Opened{-1, errno};
  if (length && ::ftruncate(fd, static_cast<off_t>(*length)) != 0) {
    int error = errno;
    ::close(fd);
    return Opened{-1, error};
  }
  return Opened{fd, 0};
}

// Sets the open file's execute bits from `finish` when its owner bit disagrees (a failure is only
// logged); nothing without a mode to set.
int finish_descriptor(int fd, const std::string& target, const ContentFileFinish& finish) {
  if (!finish.executable) return 0;
  struct stat metadata {};
  if (::fstat(fd, &metadata) != 0) return errno;
  if (((metadata.st_mode & S_IXUSR) != 0) != *finish.executable) {
    set_descriptor_executable_mode(fd, target, metadata, *finish.executable);
  }
  return 0;
}

// The metadata of the file in place, read after the last step that changes it (its mode, the rename,
// both of which move its change time) when the finish sets a mode; left zero when it cannot be read.
// Whatever took the file's place since is read as itself, never through a link.
void read_end(const std::string& target, const ContentFileFinish& finish, ContentFileEnd& end) {
  struct stat metadata {};
  if (finish.executable && ::lstat(target.c_str(), &metadata) == 0) end.stamp = file_stamp_of(metadata);
}

// The outcome of a file step: the error number of the step that failed, and whether that was the
// rename into place.
struct StepOutcome {
  int error = 0;
  bool renaming = false;
  ContentFileEnd end;
};

int rename_or_errno(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The whole of a one-fragment file in one blocking job: written, given its mode, and renamed into
// place when `output` is a temporary file.
StepOutcome write_leaf_file(const std::string& output, bool fresh, const std::string& target,
                            std::span<const uint8_t> bytes, bool sync, const ContentFileFinish& finish) {
  Opened opened = open_output(output, fresh, std::nullopt);
  if (opened.fd < 0) return StepOutcome{opened.error, false, {}};
  StepOutcome outcome;
  outcome.error = write_all(opened.fd, bytes);
  if (outcome.error == 0 && sync && ::fdatasync(opened.fd) != 0) outcome.error = errno;
  if (outcome.error == 0) outcome.error = finish_descriptor(opened.fd, target, finish);
  if (::close(opened.fd) != 0 && outcome.error == 0) outcome.error = errno;
  if (outcome.error == 0 && fresh) {
    outcome.error = rename_or_errno(output, target);
    outcome.renaming = outcome.error != 0;
  }
  if (outcome.error == 0) read_end(target, finish, outcome.end);
  return outcome;
}

// A list's file once its content is in place: renamed over the target when it is a temporary file,
// then given its mode and read for its metadata.
StepOutcome place_list_file(const std::string& output, bool fresh, const std::string& target,
                            const ContentFileFinish& finish) {
  StepOutcome outcome;
  if (fresh) {
    outcome.error = rename_or_errno(output, target);
    outcome.renaming = outcome.error != 0;
  }
  if (outcome.error != 0 || !finish.executable) return outcome;
  struct stat metadata {};
  if (::stat(target.c_str(), &metadata) != 0) return StepOutcome{errno, false, {}};
  if (((metadata.st_mode & S_IXUSR) != 0) != *finish.executable) {
    set_executable_mode_blocking(target, metadata, *finish.executable);
  }
  read_end(target, finish, outcome.end);
  return outcome;
}

// A link where the target is written directly is refused for good; other failures may pass.
bool worth_retrying(int error) { return error != ELOOP; }

storage::TracedStorageError os_failure(int error, std::string context) {
  return storage::storage_io_failure(std::error_code(error, std::generic_category()), context);
}

storage::TracedStorageError step_failure(const StepOutcome& outcome, const std::string& output,
                                        const std::string& target) {
  if (outcome.renaming) return os_failure(outcome.error, fmt::format("rename {} -> {}", output, target));
  return os_failure(outcome.error, fmt::format("write to file: {}", target));
}

Task<StorageResult<ContentFileEnd>> write_leaf(const storage::StoreOptions& options, const std::string& output,
                                               bool fresh, const std::string& target, storage::SharedBytes content,
                                               ContentFileFinish finish) {
  storage::RetryBackoff backoff = storage::file_retry_backoff();
  for (;;) {
    auto job = [output, fresh, target, content, sync = options.sync_writes, finish] {
      return write_leaf_file(output, fresh, target, content.span(), sync, finish);
    };
    auto written = co_await storage::run_blocking(std::move(job));
    StepOutcome outcome = written ? *written : StepOutcome{EIO, false, {}};
    if (outcome.error == 0) co_return outcome.end;
    bool again = !outcome.renaming && worth_retrying(outcome.error);
    if (again) again = co_await storage::backoff_wait(backoff);
    if (!again) co_return std::unexpected(step_failure(outcome, output, target));
  }
}

// The output of a list's reassembly over its open file: a shared writable map of the whole file,
// filled from several threads at once, or the file itself for positional writes. Only a fresh
// temporary file, whose name no other process knows, is mapped: a file written in place may be cut
// short by another process, and a store into a mapping past its end would end the host.
// The map is shared with every task that writes into it, so that it is unmapped only once the last
// one has let go. The pages of a map count toward the process's memory until it is unmapped, so a
// file above `kMappedListLimit` is written by positional writes, which hold only the pieces in flight.
constexpr uint64_t kMappedListLimit = uint64_t{64} << 20;

struct ListOutput {
  std::shared_ptr<storage::MappedOutputFile> mapped;
  std::shared_ptr<storage::SharedOutputFile> file;

  storage::DefragmentSink sink() const {
    if (!mapped) return storage::DefragmentSink(file);
    storage::MappedTarget target = mapped->target();
    target.owner = mapped;
    return storage::DefragmentSink(std::move(target));
  }
  int sync() const {
    if (!mapped) return ::fsync(file->fd()) == 0 ? 0 : errno;
    auto synced = mapped->sync();
    return synced ? 0 : synced.error().value();
  }
};

struct OpenedList {
  ListOutput output;
  int error = 0;
};

OpenedList open_list_file(const std::string& path, bool fresh, uint64_t length, bool direct_io) {
  Opened opened = open_output(path, fresh, length);
  if (opened.fd < 0) return OpenedList{{}, opened.error};
  if (direct_io || !fresh || length > kMappedListLimit) {
    return OpenedList{{nullptr, std::make_shared<storage::SharedOutputFile>(opened.fd)}, 0};
  }
  auto mapped = storage::MappedOutputFile::over_descriptor(opened.fd, length);
  if (!mapped) return OpenedList{{}, mapped.error().value()};
  return OpenedList{{std::make_shared<storage::MappedOutputFile>(std::move(*mapped)), nullptr}, 0};
}

Task<StorageResult<ListOutput>> open_list_output(const std::string& output, bool fresh, const std::string& target,
                                                 uint64_t length, bool direct_io) {
  storage::RetryBackoff backoff = storage::file_retry_backoff();
  for (;;) {
    auto job = [output, fresh, length, direct_io] { return open_list_file(output, fresh, length, direct_io); };
    auto opened = co_await storage::run_blocking(std::move(job));
    OpenedList result = opened ? std::move(*opened) : OpenedList{{}, EIO};
    if (result.error == 0) co_return std::move(result.output);
    bool again = worth_retrying(result.error);
    if (again) again = co_await storage::backoff_wait(backoff);
    if (!again) co_return std::unexpected(os_failure(result.error, fmt::format("failed to open file: {}", target)));
  }
}

Task<StorageResult<void>> write_list(const storage::StoreOptions& options, const storage::StoreHandle& store,
                                     const storage::PartitionId& partition, const storage::AddressWithId& address,
                                     const storage::ReadFragment& top, const std::string& output, bool fresh,
                                     const std::string& target, const storage::RemoteSource& remote) {
  VESK_CO_TRY(file, co_await open_list_output(output, fresh, target, top.header.size_content, options.direct_io));
  storage::DefragmentSource source{options, store, partition, address.id, remote};
  storage::DefragmentRoot root{address, top.header, top.payload};
  VESK_CO_TRY_VOID(co_await storage::defragment_into_sink(source, root, file.sink()));
  if (options.sync_writes) {
    auto job = [file] { return file.sync(); };
    auto synced = co_await storage::run_blocking(std::move(job));
    int error = synced ? *synced : EIO;
    if (error != 0) co_return std::unexpected(os_failure(error, "flush file"));
  }
  co_return StorageResult<void>{};
}

Task<StorageResult<ContentFileEnd>> place_list(std::string output, bool fresh, std::string target,
                                               ContentFileFinish finish) {
  auto job = [output, fresh, target, finish] { return place_list_file(output, fresh, target, finish); };
  auto placed = co_await storage::run_blocking(std::move(job));
  if (!placed) co_return std::unexpected(storage::storage_internal_with_context("task failed", "rename task join"));
  if (placed->error != 0) co_return std::unexpected(step_failure(*placed, output, target));
  co_return placed->end;
}

// Where the content goes (`output`) and where it ends up (`target`, the same path when written in
// place).
struct OutputPlace {
  std::string output;
  bool fresh = false;
  std::string target;
};

Task<StorageResult<ContentFileEnd>> write_top_fragment(const storage::StoreOptions& options,
                                                       const storage::StoreHandle& store,
                                                       const storage::PartitionId& partition,
                                                       const storage::AddressWithId& address,
                                                       const storage::ReadFragment& top, const OutputPlace& place,
                                                       const storage::RemoteSource& remote, ContentFileFinish finish) {
  if (!top.header.is_list()) {
    co_return co_await write_leaf(options, place.output, place.fresh, place.target, top.payload, finish);
  }
  VESK_CO_TRY_VOID(co_await write_list(options, store, partition, address, top, place.output, place.fresh,
                                       place.target, remote));
  co_return co_await place_list(place.output, place.fresh, place.target, finish);
}

// The temporary file of a write that failed, which no later write would take away.
Task<void> remove_temporary(std::string output) {
  auto job = [output = std::move(output)] { return ::unlink(output.c_str()); };
  co_await storage::run_blocking(std::move(job));
}

}  // namespace

Task<StorageResult<ContentFileEnd>> write_finished_content_file(storage::StoreOptions options,
                                                                storage::StoreHandle store,
                                                                storage::PartitionId partition,
                                                                storage::AddressWithId address, std::string target,
                                                                storage::RemoteSource remote,
                                                                ContentFileFinish finish) {
  storage::FilePermit permit = co_await storage::acquire_file_permit();
  options.decompress = true;
  VESK_CO_TRY(top, co_await storage::read_fragment_healing(options, store, partition, address, remote));
  const bool fresh = !options.direct_write;
  OutputPlace place{fresh ? storage::temporary_path(target, kContentTempSuffix) : target, fresh, target};
  auto written = co_await write_top_fragment(options, store, partition, address, top, place, remote, finish);
  if (!written && fresh) co_await remove_temporary(std::move(place.output));
  co_return written;
}

Task<StorageResult<void>> write_content_file(storage::StoreOptions options, storage::StoreHandle store,
                                             storage::PartitionId partition, storage::AddressWithId address,
                                             std::string target, storage::RemoteSource remote) {
  auto written = co_await write_finished_content_file(std::move(options), std::move(store), std::move(partition),
                                                      address, std::move(target), std::move(remote),
                                                      ContentFileFinish{});
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return StorageResult<void>{};
}

}  // namespace vesk::revision
