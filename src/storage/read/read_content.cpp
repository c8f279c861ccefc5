#include "storage/read/read_content.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <xxhash.h>

#include "base/random_name.h"
#include "base/runtime/blocking.h"
#include "base/runtime/runtime.h"
#include "storage/compress/compression_pool.h"
#include "storage/concurrency/permits.h"
#include "storage/concurrency/retry_backoff.h"
#include "storage/defragment/defragment_pipeline.h"
#include "storage/defragment/mapped_output_file.h"
#include "storage/defragment/read_range_to_buffer.h"

namespace vesk::storage {
namespace {

// A failed file step: the operating system's error, or the text of a blocking job that ended abnormally.
using FileFailure = error_set::SharedError;
template <class T>
using FileResult = std::expected<T, FileFailure>;

FileFailure os_failure(int err) {
  return error_set::make_shared_error<error_set::IoError>(std::error_code(err, std::system_category()));
}

// The storage error for a failed file step: its one frame carries `message` and records the store's
// error module, as every plain failure the store raises does.
TracedStorageError file_error(FileFailure failure, std::string_view message) {
  return error_set::trace_error_with_message<StorageError>(std::move(failure), message,
                                                           error_set::kStorageErrorPosition);
}

// Writes the whole of `bytes` into `path` (created or truncated), optionally flushed; what the file
// system then reports for the file.
FileResult<struct stat> write_whole_file(const std::string& path, std::span<const uint8_t> bytes, bool sync_writes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_failure(errno));
  auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(os_failure(err));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  if (sync_writes && ::fdatasync(fd) != 0) return fail(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno);
  ::close(fd);
  return info;
}

// A single fragment is written in place, whatever the caller asked for lists.
Task<StorageResult<FileWritten>> write_single_fragment(const StoreOptions& options, const std::string& target,
                                                       const ReadFragment& top) {
  RetryBackoff backoff = file_retry_backoff();
  for (;;) {
    auto job = [target, payload = top.payload, sync = options.sync_writes] {
      return write_whole_file(target, payload.span(), sync);
    };
    auto written = co_await run_blocking(std::move(job));
    FileResult<struct stat> outcome = written ? std::move(*written)
                                              : FileResult<struct stat>(std::unexpected(error_set::new_string_error(
                                                    fmt::format("spawn_blocking join error writing {}: task failed",
                                                                target))));
    if (outcome) co_return FileWritten{top.header, *outcome};
    auto may_retry = co_await backoff_wait(backoff);
    if (!may_retry) {
      co_return std::unexpected(file_error(std::move(outcome.error()), fmt::format("write to file: {}", target)));
    }
  }
}

// The output file of a list: mapped by default, written by positional writes with `direct_io`.
// The map is shared with every task that writes into it, so that it is unmapped only once the last
// one has let go, even when the read is aborted while they write.
struct OutputFile {
  std::shared_ptr<MappedOutputFile> mapped;
  std::shared_ptr<SharedOutputFile> file;

  DefragmentSink sink() const {
    if (!mapped) return DefragmentSink(file);
    MappedTarget target = mapped->target();
    target.owner = mapped;
    return DefragmentSink(std::move(target));
  }
  std::expected<void, std::error_code> sync() {
    if (mapped) return mapped->sync();
    if (::fsync(file->fd()) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return {};
  }
};

std::expected<OutputFile, std::error_code> open_output(const std::string& path, uint64_t size, bool direct_io) {
  if (direct_io) {
    auto fd = open_output_file(path, size);
    if (!fd) return std::unexpected(fd.error());
    return OutputFile{nullptr, std::make_shared<SharedOutputFile>(*fd)};
  }
  auto mapped = MappedOutputFile::create(path, size);
  if (!mapped) return std::unexpected(mapped.error());
  OutputFile out;
  out.mapped = std::make_shared<MappedOutputFile>(std::move(*mapped));
  return out;
}

// Opens `path` with the file retries; a failure names `target`, the file the caller asked for.
Task<StorageResult<OutputFile>> open_output_with_retry(const std::string& path, const std::string& target,
                                                       uint64_t size, bool direct_io) {
  RetryBackoff backoff = file_retry_backoff();
  for (;;) {
    auto job = [path, size, direct_io] { return open_output(path, size, direct_io); };
    auto opened = co_await run_blocking(std::move(job));
    if (opened && *opened) co_return std::move(**opened);
    FileFailure failure = opened ? error_set::make_shared_error<error_set::IoError>(opened->error())
                                 : error_set::new_string_error("task failed");
    auto may_retry = co_await backoff_wait(backoff);
    if (!may_retry) {
      co_return std::unexpected(file_error(std::move(failure), fmt::format("failed to open file: {}", target)));
    }
  }
}

// g++ 12 at -O3 falsely reports the copies inside std::string's operator+ below as writing past the
// largest object (-Wstringop-overflow) and, with that off, as a copy between overlapping objects
// (-Wrestrict): the range it derives for the copied length includes lengths no string can have. The
// code is right.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
// A new temporary file beside `target`, created exclusively (never an existing file, never through a
// link) under a name nobody can plant anything at beforehand: the temporary name of `target` with an
// unpredictable part before the suffix.
std::expected<std::string, std::error_code> create_temporary(const std::string& target, const std::string& suffix) {
  for (;;) {
    std::string path = temporary_path(target, "-" + base::unpredictable_name_part() + suffix);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::system_category()));
  }
}
#pragma GCC diagnostic pop

// The output file of a list: the target itself with `direct_write` (or when it names no file),
// otherwise a new temporary file; a failure names `target`.
Task<StorageResult<std::string>> output_path(const StoreOptions& options, const std::string& target,
                                             const std::string& suffix) {
  if (options.direct_write || temporary_path(target, suffix) == target) co_return target;
  RetryBackoff backoff = file_retry_backoff();
  for (;;) {
    auto created = co_await run_blocking([&target, &suffix] { return create_temporary(target, suffix); });
    if (created && *created) co_return std::move(**created);
    FileFailure failure = created ? error_set::make_shared_error<error_set::IoError>(created->error())
                                  : error_set::new_string_error("task failed");
    auto may_retry = co_await backoff_wait(backoff);
    if (!may_retry) {
      co_return std::unexpected(file_error(std::move(failure), fmt::format("failed to open file: {}", target)));
    }
  }
}

// Removes the temporary file of a write whose task is destroyed before it ends: its name is never used
// again, so from a runtime thread the removal is left to the blocking pool, and nobody waits for it.
class TemporaryCleanup {
 public:
  TemporaryCleanup(std::string path, bool armed) : path_(std::move(path)), armed_(armed) {}
  TemporaryCleanup(const TemporaryCleanup&) = delete;
  TemporaryCleanup& operator=(const TemporaryCleanup&) = delete;
  ~TemporaryCleanup() {
    if (!armed_) return;
    if (!base::on_runtime_thread()) {
      ::unlink(path_.c_str());
      return;
    }
    base::spawn_blocking([path = std::move(path_)] { ::unlink(path.c_str()); });
  }
  void release() { armed_ = false; }

 private:
  std::string path_;
  bool armed_;
};

Task<StorageResult<void>> rename_into_place(const std::string& from, const std::string& to) {
  std::string rename_text = fmt::format("rename {} -> {}", from, to);
  auto job = [from, to]() -> std::expected<void, std::error_code> {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return {};
  };
  auto renamed = co_await run_blocking(std::move(job));
  if (!renamed) co_return std::unexpected(file_error(error_set::new_string_error("task failed"), "rename task join"));
  if (!*renamed) {
    co_return std::unexpected(
        file_error(error_set::make_shared_error<error_set::IoError>(renamed->error()), rename_text));
  }
  co_return StorageResult<void>{};
}

// Writes the content into `output` and puts it in place as `target` (the same path when the content
// is written in place).
Task<StorageResult<FileWritten>> write_fragment_list_into(const StoreOptions& options, const StoreHandle& store,
                                                          const std::string& target, const std::string& output,
                                                          const PartitionId& partition, const AddressWithId& address,
                                                          const ReadFragment& top, const RemoteSource& remote) {
  VESK_CO_TRY(file, co_await open_output_with_retry(output, target, top.header.size_content, options.direct_io));
  DefragmentSource source{options, store, partition, address.id, remote};
  DefragmentRoot root{address, top.header, top.payload};
  VESK_CO_TRY_VOID(co_await defragment_into_sink(std::move(source), std::move(root), file.sink()));
  if (options.sync_writes) {
    auto job = [&file] { return file.sync(); };
    auto synced = co_await run_blocking(std::move(job));
    if (!synced || !*synced) {
      FileFailure failure = synced ? error_set::make_shared_error<error_set::IoError>(synced->error())
                                   : error_set::new_string_error("task failed");
      co_return std::unexpected(file_error(std::move(failure), "flush file"));
    }
  }
  file.file.reset();
  if (output != target) {
    VESK_CO_TRY_VOID(co_await rename_into_place(output, target));
  }
  co_return FileWritten{top.header, std::nullopt};
}

Task<StorageResult<FileWritten>> write_fragment_list(const StoreOptions& options, const StoreHandle& store,
                                                     const std::string& target, const std::string& suffix,
                                                     const PartitionId& partition, const AddressWithId& address,
                                                     const ReadFragment& top, const RemoteSource& remote) {
  VESK_CO_TRY(output, co_await output_path(options, target, suffix));
  // A failed write removes its temporary file before the failure is reported, so that nothing in the
  // caller's directory changes after the call has ended; the cleanup removes it only for a task
  // destroyed before it ends.
  TemporaryCleanup cleanup(output, output != target);
  auto written = co_await write_fragment_list_into(options, store, target, output, partition, address, top, remote);
  if (!written && output != target) {
    auto remove = [path = output] { return ::unlink(path.c_str()); };
    auto removed = co_await run_blocking(std::move(remove));
    (void)removed;
  }
  cleanup.release();
  co_return written;
}

TracedStorageError size_failure(std::string text) { return new_storage_internal_error(text); }

// The window [start, end) of a list, reassembled in a buffer of its own and copied in one go, so
// that a failed read leaves the destination untouched.
Task<StorageResult<void>> copy_list_range(StoreOptions options, const StoreHandle& store, const PartitionId& partition,
                                          const AddressWithId& address, const ReadFragment& list, uint64_t start,
                                          uint64_t end, std::span<uint8_t> destination, const RemoteSource& remote) {
  options.decompress = true;
  auto assembled = std::make_shared<ByteBuffer>(ByteBuffer::zeroed(destination.size()));
  DefragmentSource source{options, store, partition, address.id, remote};
  VESK_CO_TRY_VOID(co_await defragment_list_range(std::move(source), list.header, list.payload,
                                                  OutputSpan(assembled, assembled->span()), start, end, std::nullopt,
                                                  0));
  VESK_CO_TRY(reclaimed, reclaim_reassembled(std::move(assembled)));
  std::memcpy(destination.data(), reclaimed.data(), destination.size());
  co_return StorageResult<void>{};
}

}  // namespace

namespace {

constexpr size_t kFileNameMax = 255;
constexpr size_t kNameHashLength = 17;  // "-" and 16 hexadecimal digits

// The longest start of `name` of at most `limit` bytes that ends at a character boundary.
std::string_view utf8_prefix(std::string_view name, size_t limit) {
  if (name.size() <= limit) return name;
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// A temporary name within the file-name limit for a `file_name` too long to take the suffix: a
// start of the name, a hash of the whole name (so that long names sharing a start stay apart), the
// suffix.
std::string fitted_temporary_name(std::string_view file_name, const std::string& suffix) {
  const size_t room = kFileNameMax > suffix.size() + kNameHashLength ? kFileNameMax - suffix.size() - kNameHashLength : 0;
  return fmt::format("{}-{:016x}{}", utf8_prefix(file_name, room), XXH3_64bits(file_name.data(), file_name.size()),
                     suffix);
}

}  // namespace

std::string temporary_path(const std::string& target, const std::string& suffix) {
  std::filesystem::path path(target);
  if (!path.has_filename() || path.filename() == "." || path.filename() == "..") return target;
  std::string extension = path.extension().string();
  std::string name = path.stem().string() + "." + (extension.empty() ? std::string() : extension.substr(1)) + suffix;
  if (name.size() > kFileNameMax) name = fitted_temporary_name(path.filename().native(), suffix);
  return (path.parent_path() / name).string();
}

Task<StorageResult<void>> read_range_into_slice(StoreOptions options, StoreHandle store, PartitionId partition,
                                                AddressWithId address, std::optional<std::pair<uint64_t, uint64_t>> range,
                                                std::span<uint8_t> destination, RemoteSource remote) {
  StoreOptions stored_form = options;
  stored_form.decompress = false;
  auto top = co_await read_fragment_healing(stored_form, store, partition, address, remote);
  if (!top) co_return std::unexpected(std::move(top.error()));
  const uint64_t size = top->header.size_content;
  if (options.max_size && *options.max_size < size) {
    co_return std::unexpected(new_storage_oversized(
        fmt::format("fragment size_content {} exceeds caller-supplied max {}", size, *options.max_size)));
  }
  uint64_t start = range ? std::min(range->first, size) : 0;
  uint64_t end = range ? std::min(range->second, size) : size;
  if (end <= start) co_return StorageResult<void>{};
  if (destination.size() != end - start) {
    co_return std::unexpected(
        size_failure(fmt::format("unexpected size: slice {} vs range {}", destination.size(), end - start)));
  }
  if (top->header.is_list()) {
    co_return co_await copy_list_range(options, store, partition, address, *top, start, end, destination, remote);
  }
  SharedBytes content = top->payload;
  if (top->header.is_compressed()) {
    auto plain = co_await decompress_in_pool(top->header, top->payload);
    if (!plain) {
      co_return std::unexpected(error_set::add_context(from_codec_error(std::move(plain.error())), "decompress failed"));
    }
    content = std::move(plain->payload);
    if (content.size() < end) {
      co_return std::unexpected(size_failure(
          fmt::format("unexpected size: slice {} vs decompressed {}", destination.size(), content.size())));
    }
  } else if (content.size() < end) {
    co_return std::unexpected(
        size_failure(fmt::format("unexpected size: slice {} vs buffer {}", destination.size(), content.size())));
  }
  // A single fragment serves any range of its content.
  std::memcpy(destination.data(), content.data() + start, end - start);
  co_return StorageResult<void>{};
}

Task<StorageResult<FileWritten>> read_content_into_file(StoreOptions options, StoreHandle store,
                                                        std::string target_path, std::string temp_suffix,
                                                        PartitionId partition, AddressWithId address,
                                                        RemoteSource remote) {
  FilePermit permit = co_await acquire_file_permit();
  options.decompress = true;
  auto top = co_await read_fragment_healing(options, store, partition, address, remote);
  if (!top) co_return std::unexpected(std::move(top.error()));
  if (!top->header.is_list()) co_return co_await write_single_fragment(options, target_path, *top);
  co_return co_await write_fragment_list(options, store, target_path, temp_suffix, partition, address, *top, remote);
}

}  // namespace vesk::storage
