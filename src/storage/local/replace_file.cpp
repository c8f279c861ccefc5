#include "storage/local/replace_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "storage/local/fault_injection.h"
#include "base/log/log.h"
#include "storage/local/store_log.h"
#include "storage/pack/packstore.h"

namespace vesk::storage {
namespace {

void remove_temporary(const std::filesystem::path& temp) {
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    VESK_LOG_WARN(kImmutableTarget, "Failed to remove temporary file {}: {}", temp.string(), std::strerror(errno));
  }
}

std::string_view or_general(std::string_view given, std::string_view general) {
  return given.empty() ? general : given;
}

StoreError in_context(StoreError error, std::string_view context) {
  return context.empty() ? std::move(error) : with_context(std::move(error), context);
}

// The first piece from `first` on that still has bytes after `within` of it, with `within` adjusted.
size_t next_unwritten(ByteSpans pieces, size_t first, size_t& within) {
  while (first < pieces.size() && within == pieces[first].size()) {
    ++first;
    within = 0;
  }
  return first;
}

// Writes the pieces back to back from offset 0, as few system calls as the kernel allows; a failure
// carries the message of the piece it stopped in.
StoreResult<void> write_pieces(int fd, ByteSpans pieces, std::span<const std::string_view> messages) {
  constexpr size_t kMaxVectors = 8;
  uint64_t offset = 0;
  size_t within = 0;
  for (size_t first = next_unwritten(pieces, 0, within); first < pieces.size();
       first = next_unwritten(pieces, first, within)) {
    std::array<iovec, kMaxVectors> vectors{};
    int count = 0;
    for (size_t i = first; i < pieces.size() && count < static_cast<int>(kMaxVectors); ++i) {
      const size_t skip = i == first ? within : 0;
      vectors[count++] = {const_cast<uint8_t*>(pieces[i].data()) + skip, pieces[i].size() - skip};
    }
    const ssize_t n = ::pwritev(fd, vectors.data(), count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      return std::unexpected(io_store_error(or_general(first < messages.size() ? messages[first] : "", "writing file"), err));
    }
    offset += static_cast<uint64_t>(n);
    for (auto left = static_cast<size_t>(n); left > 0;) {
      const size_t step = std::min(left, pieces[first].size() - within);
      within += step;
      left -= step;
      if (left > 0) first = next_unwritten(pieces, first, within);
    }
  }
  return {};
}

// Starts writing the file's data to the disk without waiting, so that the sync that follows finds
// it under way; only a hint, whose failure the sync reports.
void start_writeback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

}  // namespace

struct FileReplacements::Staged {
  std::filesystem::path path;
  std::filesystem::path temp;
  int fd = -1;
  // Synced before the rename: always with `sync`; without, when it replaces a file, or a crash could
  // leave an empty file in place of the durable one it replaces.
  bool needs_sync = false;
  bool renamed = false;
  std::optional<StoreError> failure{};  // of the sync or the close
};

int read_exact(int fd, uint8_t* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

int read_parts_exact(int fd, std::span<iovec> parts, uint64_t offset) {
  size_t first = 0;
  while (first < parts.size()) {
    const ssize_t n = ::preadv(fd, parts.data() + first, static_cast<int>(parts.size() - first),
                               static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    offset += static_cast<uint64_t>(n);
    for (size_t left = static_cast<size_t>(n); left > 0 && first < parts.size();) {
      iovec& part = parts[first];
      const size_t taken = std::min(left, part.iov_len);
      part.iov_base = static_cast<uint8_t*>(part.iov_base) + taken;
      part.iov_len -= taken;
      left -= taken;
      if (part.iov_len == 0) ++first;
    }
    while (first < parts.size() && parts[first].iov_len == 0) ++first;
  }
  return 0;
}

int write_all(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

int write_out(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  constexpr unsigned kWriteAndWait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  while (::sync_file_range(fd, 0, 0, kWriteAndWait) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
#else
  return ::fdatasync(fd) == 0 ? 0 : errno;
#endif
}

int sync_directory(const std::filesystem::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

FileReplacements::FileReplacements(bool sync, std::string_view what, const ReplaceStepMessages& messages,
                                   std::shared_ptr<SyncGate> gate)
    : sync_(sync), what_(what), messages_(messages), open_limit_(store_descriptor_bounds().staged_per_batch),
      gate_(std::move(gate)) {
  if (gate_) gate_->join();
}

FileReplacements::~FileReplacements() {
  if (gate_) gate_->arrive(false);
  for (Staged& staged : staged_) {
    if (staged.fd >= 0) ::close(staged.fd);
    if (!staged.renamed) remove_temporary(staged.temp);
  }
}

StoreResult<size_t> FileReplacements::stage(const std::filesystem::path& path, ByteSpans pieces) {
  Staged staged{.path = path, .temp = path};
  staged.temp += ".tmp";
  if (path.parent_path() != made_directory_) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    made_directory_ = path.parent_path();
  }
  if (staged_.size() - open_from_ >= open_limit_) close_open();
  staged.fd = ::open(staged.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (staged.fd < 0) {
    const int err = errno;
    const std::string general = fmt::format("opening {}", staged.temp.string());
    return std::unexpected(in_context(io_store_error(or_general(messages_.opening, general), err), messages_.context));
  }
  auto written = write_pieces(staged.fd, pieces, messages_.pieces);
  if (written && fault_at(what_, "written")) written = std::unexpected(io_store_error("writing file", EIO));
  if (!written) {
    ::close(staged.fd);
    remove_temporary(staged.temp);
    return std::unexpected(in_context(std::move(written.error()), messages_.context));
  }
  staged.needs_sync = sync_ || ::access(path.c_str(), F_OK) == 0;
  if (staged.needs_sync) start_writeback(staged.fd);
  staged_.push_back(std::move(staged));
  return staged_.size() - 1;
}

// Closes the staged files still open before their syncs, each that needs one written out to the
// disk first (the failure of that write could be lost with the closed file); `sync_staged` opens
// them again for their syncs, which then share one journal commit. A failure stays with its file
// until `finish`.
void FileReplacements::close_open() {
  const std::string_view syncing = or_general(messages_.syncing, "syncing file");
  for (size_t i = open_from_; i < staged_.size(); ++i) {
    Staged& staged = staged_[i];
    if (staged.needs_sync && !staged.failure) {
      const int error = fault_at(what_, "write_out") ? EIO : write_out(staged.fd);
      if (error != 0) staged.failure = io_store_error(syncing, error);
    }
    if (::close(staged.fd) != 0 && !staged.failure) staged.failure = io_store_error("closing file", errno);
    staged.fd = -1;
  }
  open_from_ = staged_.size();
}

// Syncs every staged file that needs it, through its open descriptor or, for one closed at the
// open limit, a new one, and closes it; a failure stays with its file until the renames.
void FileReplacements::sync_staged() {
  const std::string_view syncing = or_general(messages_.syncing, "syncing file");
  for (Staged& staged : staged_) {
    if (staged.needs_sync && !staged.failure) {
      const int fd = staged.fd >= 0 ? staged.fd : ::open(staged.temp.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || (sync_ ? ::fsync(fd) : ::fdatasync(fd)) != 0) staged.failure = io_store_error(syncing, errno);
      if (fd >= 0 && fd != staged.fd) ::close(fd);
    }
    if (staged.fd >= 0 && ::close(staged.fd) != 0 && !staged.failure) {
      staged.failure = io_store_error("closing file", errno);
    }
    staged.fd = -1;
  }
  open_from_ = staged_.size();
}

void FileReplacements::pass_gate() {
  if (!gate_) return;
  const bool will_sync = std::any_of(staged_.begin(), staged_.end(), [](const Staged& staged) {
    return staged.needs_sync && !staged.failure;
  });
  gate_->arrive(will_sync);
  gate_.reset();
}

std::vector<StoreResult<void>> FileReplacements::finish() {
  pass_gate();
  sync_staged();
  std::vector<StoreResult<void>> outcomes;
  outcomes.reserve(staged_.size());
  for (Staged& staged : staged_) {
    if (!staged.failure && fault_at(what_, "before_rename")) {
      staged.failure = io_store_error(or_general(messages_.renaming, "renaming file"), EIO);
    }
    if (!staged.failure && ::rename(staged.temp.c_str(), staged.path.c_str()) != 0) {
      const int err = errno;
      const std::string general = fmt::format("renaming {}", staged.temp.string());
      staged.failure = io_store_error(or_general(messages_.renaming, general), err);
    }
    if (staged.failure) {
      remove_temporary(staged.temp);
      outcomes.push_back(std::unexpected(in_context(std::move(*staged.failure), messages_.context)));
      continue;
    }
    staged.renamed = true;
    fault_at(what_, "renamed");
    outcomes.emplace_back();
  }
  staged_.clear();
  open_from_ = 0;
  return outcomes;
}

void FileReplacements::withdraw(size_t from, size_t to) {
  for (size_t i = from; i < to && i < staged_.size(); ++i) {
    staged_[i].needs_sync = false;
    if (!staged_[i].failure) staged_[i].failure = store_error("withdrawn from the batch of file replacements");
  }
}

StoreError FileReplacements::failure(StoreError error) const { return in_context(std::move(error), messages_.context); }

StoreResult<void> replace_file(const std::filesystem::path& path, ByteSpans pieces, bool sync,
                               std::string_view what, const ReplaceStepMessages& messages) {
  FileReplacements replacement(sync, what, messages);
  VESK_TRY_VOID(replacement.stage(path, pieces));
  return std::move(replacement.finish().front());
}

}  // namespace vesk::storage
