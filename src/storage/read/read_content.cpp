#include "storage/read/read_content.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "storage/compress/compression_pool.h"
#include "storage/concurrency/permits.h"
#include "storage/concurrency/retry_backoff.h"

namespace vesk::storage {
namespace {

TracedStorageError size_failure(std::string text) { return new_storage_internal_error(text); }

Task<StorageResult<void>> copy_list_range(const StoreOptions& options, const StoreHandle& store,
                                          const PartitionId& partition, const AddressWithId& address,
                                          const ReadFragment& list, uint64_t start, uint64_t end,
                                          std::span<uint8_t> destination, const RemoteSource& remote) {
  ByteBuffer assembled = ByteBuffer::zeroed(destination.size());
  ListWalk walk{options, store, partition, remote, address.id};
  walk.options.decompress = true;
  uint8_t* base = assembled.data();
  LeafSink sink = [base, start](LeafPiece piece) -> Task<StorageResult<void>> {
    std::memcpy(base + (piece.offset - start), piece.bytes.data(), piece.bytes.size());
    co_return StorageResult<void>{};
  };
  auto walked = co_await walk_list_range(walk, list.header, list.payload, start, end, sink);
  if (!walked) co_return walked;
  std::memcpy(destination.data(), assembled.data(), destination.size());
  co_return StorageResult<void>{};
}

struct OsError {
  int code = 0;
  std::string message() const { return std::strerror(code); }
};

// Opens `path` for writing (created, mode 0o666 before the umask), writes `bytes` at `offset` and
// closes it; `truncate_to` sets its length first.
class OutputFile {
 public:
  static std::expected<OutputFile, OsError> open(const std::string& path, bool truncate) {
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return std::unexpected(OsError{errno});
    return OutputFile(fd);
  }
  OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<void, OsError> set_length(uint64_t length) {
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return std::unexpected(OsError{errno});
    return {};
  }
  std::expected<void, OsError> write_at(uint64_t offset, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(OsError{n < 0 ? errno : EIO});
      done += static_cast<size_t>(n);
    }
    return {};
  }
  std::expected<void, OsError> sync(bool data_only) {
    if ((data_only ? ::fdatasync(fd_) : ::fsync(fd_)) != 0) return std::unexpected(OsError{errno});
    return {};
  }
  std::expected<struct stat, OsError> metadata() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::unexpected(OsError{errno});
    return info;
  }

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_;
};

std::expected<struct stat, OsError> write_whole_file(const std::string& path, std::span<const uint8_t> bytes,
                                                     bool sync_writes) {
  auto file = OutputFile::open(path, true);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write_at(0, bytes); !written) return std::unexpected(written.error());
  if (sync_writes) {
    if (auto synced = file->sync(true); !synced) return std::unexpected(synced.error());
  }
  return file->metadata();
}

std::expected<void, OsError> rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(OsError{errno});
  return {};
}

Task<StorageResult<FileWritten>> write_single_fragment(const StoreOptions& options, const std::string& target,
                                                       const std::string& suffix, const ReadFragment& top) {
  const std::string output = options.direct_write ? target : temporary_path(target, suffix);
  RetryBackoff backoff = file_retry_backoff();
  for (;;) {
    auto job = [output, payload = top.payload, sync = options.sync_writes] {
      return write_whole_file(output, payload.span(), sync);
    };
    auto written = co_await run_blocking(std::move(job));
    std::expected<struct stat, OsError> outcome =
        written ? std::move(*written) : std::expected<struct stat, OsError>(std::unexpected(OsError{EIO}));
    if (outcome && output != target) {
      auto rename_job = [output, target] { return rename_file(output, target); };
      auto renamed = co_await run_blocking(std::move(rename_job));
      if (!renamed || !*renamed) {
        int code = renamed ? renamed->error().code : EIO;
        co_return std::unexpected(storage_internal_with_context(std::strerror(code),
                                                                fmt::format("rename {} -> {}", output, target)));
      }
    }
    if (outcome) co_return FileWritten{top.header, *outcome};
    if (!co_await backoff_wait(backoff)) {
      co_return std::unexpected(storage_internal_with_context(outcome.error().message(),
                                                              fmt::format("write to file: {}", target)));
    }
  }
}

Task<StorageResult<FileWritten>> write_fragment_list(const StoreOptions& options, const StoreHandle& store,
                                                     const std::string& target, const std::string& suffix,
                                                     const PartitionId& partition, const AddressWithId& address,
                                                     const ReadFragment& top, const RemoteSource& remote) {
  const std::string output = options.direct_write ? target : temporary_path(target, suffix);
  const uint64_t size = top.header.size_content;
  RetryBackoff backoff = file_retry_backoff();
  std::optional<OutputFile> file;
  for (;;) {
    auto open_job = [output, size]() -> std::expected<OutputFile, OsError> {
      auto opened = OutputFile::open(output, false);
      if (!opened) return opened;
      if (auto sized = opened->set_length(size); !sized) return std::unexpected(sized.error());
      return opened;
    };
    auto opened = co_await run_blocking(std::move(open_job));
    if (opened && *opened) {
      file.emplace(std::move(**opened));
      break;
    }
    OsError failure = opened ? opened->error() : OsError{EIO};
    if (!co_await backoff_wait(backoff)) {
      co_return std::unexpected(storage_internal_with_context(failure.message(), fmt::format("failed to open file: {}", target)));
    }
  }
  ListWalk walk{options, store, partition, remote, address.id};
  OutputFile* out = &*file;
  LeafSink sink = [out](LeafPiece piece) -> Task<StorageResult<void>> {
    auto job = [out, piece] { return out->write_at(piece.offset, piece.bytes.span()); };
    auto written = co_await run_blocking(std::move(job));
    if (!written || !*written) {
      int code = written ? written->error().code : EIO;
      co_return std::unexpected(storage_internal_with_context(std::strerror(code), "write file"));
    }
    co_return StorageResult<void>{};
  };
  auto walked = co_await walk_list_range(walk, top.header, top.payload, 0, size, sink);
  if (!walked) co_return std::unexpected(std::move(walked.error()));
  if (options.sync_writes) {
    auto sync_job = [out] { return out->sync(false); };
    auto synced = co_await run_blocking(std::move(sync_job));
    if (!synced || !*synced) {
      int code = synced ? synced->error().code : EIO;
      co_return std::unexpected(storage_internal_with_context(std::strerror(code), "flush file"));
    }
  }
  file.reset();
  if (output != target) {
    std::string rename_text = fmt::format("rename {} -> {}", output, target);
    auto rename_job = [output, target] { return rename_file(output, target); };
    auto renamed = co_await run_blocking(std::move(rename_job));
    if (!renamed) co_return std::unexpected(storage_internal_with_context("task failed", "rename task join"));
    if (!*renamed) co_return std::unexpected(storage_internal_with_context(renamed->error().message(), rename_text));
  }
  co_return FileWritten{top.header, std::nullopt};
}

}  // namespace

std::string temporary_path(const std::string& target, const std::string& suffix) {
  std::filesystem::path path(target);
  if (!path.has_filename() || path.filename() == "." || path.filename() == "..") return target;
  std::string extension = path.extension().string();
  std::string name = path.stem().string() + "." + (extension.empty() ? std::string() : extension.substr(1)) + suffix;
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
    co_return std::unexpected(size_failure(fmt::format("unexpected size: slice {} vs range {}", destination.size(), end - start)));
  }
  if (top->header.is_list()) {
    co_return co_await copy_list_range(options, store, partition, address, *top, start, end, destination, remote);
  }
  SharedBytes content = top->payload;
  if (top->header.is_compressed()) {
    auto plain = co_await decompress_in_pool(top->header, top->payload);
    if (!plain)
      co_return std::unexpected(
          error_set::add_context(from_codec_error(std::move(plain.error())), "decompress failed"));
    content = std::move(plain->payload);
  }
  if (content.size() < end) {
    co_return std::unexpected(size_failure(fmt::format("unexpected size: slice {} vs buffer {}", destination.size(), content.size())));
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
  if (!top->header.is_list()) co_return co_await write_single_fragment(options, target_path, temp_suffix, *top);
  co_return co_await write_fragment_list(options, store, target_path, temp_suffix, partition, address, *top, remote);
}

}  // namespace vesk::storage
