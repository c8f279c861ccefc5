#include "storage/write/load_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "base/fs/unique_fd.h"
#include "base/runtime/blocking.h"
#include "base/runtime/blocking_each.h"

namespace vesk::storage {
namespace {

// Bytes one blocking job reads; larger files are read by several jobs at once.
constexpr size_t kPieceBytes = size_t{8} << 20;

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

struct OpenedFile {
  std::shared_ptr<base::UniqueFd> fd;
  size_t size = 0;
};

// Opens the file to read it, leaving its access time as it is where the file's owner allows that:
// the library's reads are not the user's, and an access-time update on the first read after a
// change writes the file's inode, for every file a commit reads.
int open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

std::expected<OpenedFile, std::error_code> open_file(const std::string& path) {
  auto fd = std::make_shared<base::UniqueFd>(open_for_reading(path));
  if (fd->get() < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(last_error());
  return OpenedFile{std::move(fd), static_cast<size_t>(info.st_size)};
}

// Reads [offset, offset + length) of the file into `into`; an early end of file is an I/O error.
std::error_code read_range(int fd, uint8_t* into, size_t offset, size_t length) {
  for (size_t filled = 0; filled < length;) {
    ssize_t n = ::pread(fd, into + filled, length - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    filled += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

struct FileLoad::State {
  OpenedFile file;
};

namespace {

struct OpenedAndRead {
  OpenedFile file;
  std::optional<SharedBytes> whole;
  std::error_code read_failure;
  std::optional<struct stat> after_read;
};

std::expected<OpenedAndRead, std::error_code> open_and_read(const std::string& path, uint64_t whole_limit,
                                                            bool stat_after_read = false) {
  auto opened = open_file(path);
  if (!opened) return std::unexpected(opened.error());
  OpenedAndRead out{std::move(*opened), std::nullopt, {}, std::nullopt};
  const size_t size = out.file.size;
  if (size == 0 || size > whole_limit) return out;
  ByteBuffer buffer(size);
  buffer.set_size(size);
  out.read_failure = read_range(out.file.fd->get(), buffer.data(), 0, size);
  if (out.read_failure) return out;
  out.whole = SharedBytes::freeze(std::move(buffer));
  // The metadata of the file just read, through its descriptor: a path replaced since then would
  // give another file's, which would then stand for this content.
  if (stat_after_read) {
    struct stat metadata {};
    if (::fstat(out.file.fd->get(), &metadata) == 0) out.after_read = metadata;
  }
  return out;
}

}  // namespace

std::optional<size_t> read_whole_into_now(const std::string& path, std::span<uint8_t> into) {
  const base::UniqueFd fd(open_for_reading(path));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::nullopt;
  const auto size = static_cast<size_t>(info.st_size);
  if (size == 0 || size > into.size()) return std::nullopt;
  if (read_range(fd.get(), into.data(), 0, size)) return std::nullopt;
  return size;
}

WholeFileRead read_whole_with_metadata_now(const std::string& path, uint64_t whole_limit) {
  auto opened = open_and_read(path, whole_limit, true);
  if (!opened || !opened->whole) return {};
  return WholeFileRead{std::move(opened->whole), opened->after_read};
}

Task<std::expected<FileLoad::OpenedWhole, std::error_code>> FileLoad::open_reading_whole(std::string path,
                                                                                         uint64_t whole_limit,
                                                                                         bool stat_after_read) {
  auto job = [&path, whole_limit, stat_after_read] { return open_and_read(path, whole_limit, stat_after_read); };
  auto opened = co_await run_blocking(std::move(job));
  if (!opened) co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  if (!*opened) co_return std::unexpected(opened->error());
  OpenedAndRead& read = **opened;
  FileLoad load(std::make_shared<State>(State{std::move(read.file)}));
  co_return OpenedWhole{std::move(load), std::move(read.whole), read.read_failure, read.after_read};
}

namespace {

Task<std::error_code> read_piece(std::shared_ptr<base::UniqueFd> fd, uint8_t* into, size_t file_offset, size_t length) {
  auto job = [&fd, into, file_offset, length] { return read_range(fd->get(), into, file_offset, length); };
  auto read = co_await run_blocking(std::move(job));
  co_return read ? *read : std::make_error_code(std::errc::operation_canceled);
}

}  // namespace

Task<std::expected<FileLoad, std::error_code>> FileLoad::open(std::string path) {
  auto opened = co_await run_blocking([&path] { return open_file(path); });
  if (!opened) co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  if (!*opened) co_return std::unexpected(opened->error());
  co_return FileLoad(std::make_shared<State>(State{std::move(**opened)}));
}

uint64_t FileLoad::size() const { return state_->file.size; }

Task<std::error_code> FileLoad::read_into(uint64_t offset, std::span<uint8_t> into) const {
  if (into.size() <= kPieceBytes) co_return co_await read_piece(state_->file.fd, into.data(), offset, into.size());
  // The pieces are read at once, in one wait that an abort cannot cut short: none outlives `into`.
  std::vector<std::error_code> failures((into.size() + kPieceBytes - 1) / kPieceBytes);
  std::vector<std::function<void()>> pieces;
  for (uint64_t done = 0; done < into.size(); done += kPieceBytes) {
    const uint64_t piece = std::min<uint64_t>(kPieceBytes, into.size() - done);
    std::error_code* failure = &failures[done / kPieceBytes];
    pieces.push_back([fd = state_->file.fd, at = into.data() + done, from = offset + done, piece, failure] {
      *failure = read_range(fd->get(), at, from, piece);
    });
  }
  co_await base::run_blocking_each(std::move(pieces));
  for (const std::error_code& failure : failures) {
    if (failure) co_return failure;
  }
  co_return std::error_code();
}

size_t FileLoad::read_at_hand(uint64_t offset, std::span<uint8_t> into) const {
  size_t filled = 0;
  while (filled < into.size()) {
    iovec vector{into.data() + filled, into.size() - filled};
    ssize_t n = ::preadv2(state_->file.fd->get(), &vector, 1, static_cast<off_t>(offset + filled), RWF_NOWAIT);
    if (n < 0 && errno == EINTR) continue;
    // Nothing cached, no support for reading without waiting, an error or the end of the file:
    // the waiting read reads the rest and reports what is wrong.
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  return filled;
}

namespace {

Task<std::error_code> read_recording(FileLoad load, std::shared_ptr<std::error_code> failed, uint64_t offset,
                                     std::span<uint8_t> into) {
  std::error_code failure = co_await load.read_into(offset, into);
  if (failure && failed && !*failed) *failed = failure;
  co_return failure;
}

}  // namespace

ContentReader FileLoad::reader(std::shared_ptr<std::error_code> failed) const {
  return ContentReader{size(),
                       [load = *this, failed](uint64_t offset, std::span<uint8_t> into) {
                         return read_recording(load, failed, offset, into);
                       },
                       [load = *this](uint64_t offset, std::span<uint8_t> into) { return load.read_at_hand(offset, into); }};
}

Task<std::expected<SharedBytes, std::error_code>> read_all(const ContentReader& reader) {
  auto buffer = std::make_shared<ByteBuffer>(static_cast<size_t>(reader.length));
  buffer->set_size(static_cast<size_t>(reader.length));
  std::error_code failure = co_await reader.read(0, buffer->span());
  if (failure) co_return std::unexpected(failure);
  co_return SharedBytes::freeze(std::move(*buffer));
}

Task<std::expected<SharedBytes, std::error_code>> spawn_blocking_path_task(std::string path) {
  auto load = co_await FileLoad::open(std::move(path));
  if (!load) co_return std::unexpected(load.error());
  const ContentReader reader = load->reader();
  co_return co_await read_all(reader);
}

}  // namespace vesk::storage
