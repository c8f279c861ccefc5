#include "storage/pack/packstore.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

#include "storage/local/fault_injection.h"
#include "storage/local/file_at.h"
#include "storage/local/group_write_back.h"
#include "storage/local/replace_file.h"
#include "base/log/log.h"
#include "base/fs/directory_names.h"
#include "base/fs/unique_fd.h"
#include "base/runtime/blocking.h"
#include "storage/local/store_log.h"

namespace vesk::storage {

namespace {
constexpr size_t kNotOpen = std::numeric_limits<size_t>::max();
}  // namespace

struct Packstore::PackFile {
  std::shared_mutex mutex;
  std::vector<uint8_t> buffer;  // the content of a file kept in memory
  uint64_t size = 0;
  uint32_t id = 0;
  std::string path;  // empty for a file kept in memory
  // The open descriptor, -1 while the file is closed. Set and cleared only under the open files'
  // lock, and cleared only by a holder of the file's exclusive lock, so that whoever holds the
  // file's lock in either mode may use the descriptor it reads.
  std::atomic<int> fd{-1};
  size_t open_slot = kNotOpen;  // the file's place among the open files, under their lock
  bool writing_out = false;     // a sweep writes the file out before closing it, under their lock
  std::atomic<bool> used{false};  // used since the sweep that closes files to make room last passed it
  // The failure of closing the file with data not yet on stable storage, for the next durable sync.
  std::atomic<int> close_error{0};
  std::atomic<bool> dirty{false};
  uint64_t writeback_from = 0;  // appended bytes before this are on their way to the disk

  PackFile(uint32_t number, std::string where, uint64_t length) : size(length), id(number), path(std::move(where)) {}
  ~PackFile();
  bool on_disk() const { return !path.empty(); }
};

// The open descriptors of the pack files of every pack store of the process, at most
// `store_descriptor_bounds().pack_files` of them while some of them can be closed. To make room for
// one more, a clock sweep closes the first file met that nobody uses now (its lock can be taken at
// once), that was not used since the sweep last passed it and that holds nothing unsynced. When
// every such file holds appends not yet synced, the first of them has its data written to the disk
// before it is closed, outside the lock of the open files, and the failure of that write is kept for
// the file's next durable sync. When every open file is in use, the new one opens beyond the bound;
// the files in use at once are bounded by the threads that use them.
class Packstore::OpenFiles {
 public:
  // Never destroyed: pack files may close after static destruction has begun.
  static OpenFiles& instance() {
    static OpenFiles* const files = new OpenFiles();
    return *files;
  }

  // The descriptor of `file`, whose lock the caller holds, opening it with `flags` when it is
  // closed (by `name` below the open directory `dir` when given, else by its path), with room made
  // within `bound` open files (the limit as it stands when 0); -errno when that fails.
  int acquire(PackFile& file, int flags, size_t bound, int dir = AT_FDCWD, const char* name = nullptr) {
    int fd = file.fd.load(std::memory_order_acquire);
    if (fd >= 0) {
      if (!file.used.load(std::memory_order_relaxed)) file.used.store(true, std::memory_order_relaxed);
      return fd;
    }
    std::unique_lock guard(mutex_);
    make_room(guard, bound != 0 ? bound : store_descriptor_bounds().pack_files);
    // Another holder of the file's shared lock may have opened it while the room was made.
    fd = file.fd.load(std::memory_order_relaxed);
    if (fd >= 0) return fd;
    fd = ::openat(dir, name != nullptr ? name : file.path.c_str(), flags, 0666);
    if (fd < 0) return -errno;
    file.used.store(true, std::memory_order_relaxed);
    file.open_slot = open_.size();
    open_.push_back(&file);
    file.fd.store(fd, std::memory_order_release);
    return fd;
  }

  // Closes a file that goes away, once a sweep writing its data out is done with it.
  void forget(PackFile& file) {
    std::unique_lock guard(mutex_);
    written_out_.wait(guard, [&file] { return !file.writing_out; });
    if (file.open_slot != kNotOpen) close_locked(file);
  }

 private:
  // An open file the sweep holds the lock of.
  struct Held {
    PackFile* file = nullptr;
    std::unique_lock<std::shared_mutex> lock;
  };

  void make_room(std::unique_lock<std::mutex>& guard, size_t bound) {
    while (open_.size() >= bound) {
      Held unsynced = close_clean_locked(bound);
      if (open_.size() < bound || unsynced.file == nullptr) return;
      close_written_out(std::move(unsynced), guard);
    }
  }

  // Closes clean files the sweep finds unused until there is room, and returns the first unused one
  // it passed that holds unsynced appends, its lock held, while there is still no room.
  Held close_clean_locked(size_t bound) {
    Held unsynced;
    // Two rounds at most: the first may only clear the marks of files used since the last sweep.
    for (size_t looked = 0; open_.size() >= bound && looked < 2 * open_.size(); ++looked) {
      if (hand_ >= open_.size()) hand_ = 0;
      PackFile& candidate = *open_[hand_];
      if (&candidate == unsynced.file || candidate.used.exchange(false, std::memory_order_relaxed)) {
        ++hand_;
        continue;
      }
      // Never waited for: its holder may be waiting for this lock.
      std::unique_lock unused(candidate.mutex, std::try_to_lock);
      if (!unused.owns_lock()) {
        ++hand_;
        continue;
      }
      if (candidate.dirty.load()) {
        if (unsynced.file == nullptr) unsynced = Held{&candidate, std::move(unused)};
        ++hand_;
        continue;
      }
      close_locked(candidate);  // the last open file takes its place, under the hand
    }
    if (open_.size() < bound) return Held{};
    return unsynced;
  }

  // Writes the data of `held` to the disk without the lock of the open files, then closes it. The
  // file stays dirty: its next durable sync opens it again, and reports a failure of this write.
  void close_written_out(Held held, std::unique_lock<std::mutex>& guard) {
    PackFile& file = *held.file;
    file.writing_out = true;
    const int fd = file.fd.load(std::memory_order_relaxed);
    guard.unlock();
    const int error = fault_at("pack", "write_out") ? EIO : write_out(fd);
    if (error != 0) file.close_error.store(error);
    guard.lock();
    file.writing_out = false;
    close_locked(file);
    held.lock.unlock();
    written_out_.notify_all();
  }

  // A file closed with data not yet on stable storage stays dirty, so that the next durable sync
  // opens it again for its sync; a failed close is kept for that sync to report.
  void close_locked(PackFile& file) {
    const int fd = file.fd.exchange(-1, std::memory_order_relaxed);
    if (::close(fd) != 0) {
      file.close_error.store(errno);
      file.dirty.store(true);
    }
    PackFile* last = open_.back();
    open_[file.open_slot] = last;
    last->open_slot = file.open_slot;
    open_.pop_back();
    file.open_slot = kNotOpen;
  }

  std::mutex mutex_;
  std::condition_variable written_out_;  // a sweep is done writing a file out
  std::vector<PackFile*> open_;
  size_t hand_ = 0;
};

Packstore::PackFile::~PackFile() {
  if (on_disk()) OpenFiles::instance().forget(*this);
}

size_t StoreDescriptorBounds::most() const { return pack_files + 2 * kFlushJobs * staged_per_batch; }

StoreDescriptorBounds store_descriptor_bounds() {
  rlimit limit{};
  const bool limited = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  const uint64_t soft = limited ? static_cast<uint64_t>(limit.rlim_cur) : std::numeric_limits<uint64_t>::max();
  return StoreDescriptorBounds{
      .pack_files = static_cast<size_t>(std::clamp<uint64_t>(soft / 16, 16, 4096)),
      .staged_per_batch = static_cast<size_t>(std::clamp<uint64_t>(soft / 128, 2, FileReplacements::kOpenLimit)),
  };
}

namespace {

constexpr uint64_t kMemoryGrowth = 0x400000;
// Appended bytes are handed to the disk in steps of this size, without waiting, so that a durable
// sync finds little left to write.
constexpr uint64_t kWritebackStep = 0x100000;

// Whether a writeback step is on its way, for every pack file of the process. One at a time: a step
// waits inside the file system while the disk's queue is full, so that steps of their own would fill
// the blocking pool with waiting threads while the disk is busy anyway, and the reads of the files
// being stored, which run there too, would wait behind them. A file whose step finds another on its
// way keeps its bytes for a later step, which then hands over all of them.
std::atomic<bool> writeback_under_way{false};

bool claim_writeback() { return !writeback_under_way.exchange(true, std::memory_order_acq_rel); }

void release_writeback() { writeback_under_way.store(false, std::memory_order_release); }

// The descriptor of a writeback step, its own so that the step may outlive the pack file's, and the
// claim of the step: both are let go when the step is done or dropped.
struct WritebackStep {
  int fd;
  explicit WritebackStep(int handle) : fd(handle) {}
  WritebackStep(const WritebackStep&) = delete;
  WritebackStep& operator=(const WritebackStep&) = delete;
  ~WritebackStep() {
    ::close(fd);
    release_writeback();
  }
};

// A copy of a pack file's descriptor, for a step that goes on after the file's lock is released
// (the file may be closed to make room meanwhile); -1 when none can be made.
int copy_descriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Starts writing [from, from + length) of the file to the disk, for the caller that claimed the step.
// The file system queues that work inside the call, which takes longer than the appends of a whole
// step, so it runs on the blocking pool with `copy`, a descriptor of its own that it closes, and the
// appending thread goes on; a file closed or emptied in the meantime is left as it is. Only a hint:
// whatever fails here, a later sync reports.
void start_writeback(int copy, uint64_t from, uint64_t length) {
  auto step = std::make_shared<WritebackStep>(copy);
#ifdef SYNC_FILE_RANGE_WRITE
  base::spawn_blocking([step, from, length] {
    (void)::sync_file_range(step->fd, static_cast<off_t>(from), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  });
#else
  (void)from, (void)length;
#endif
}

// A pack file name: decimal digits with an optional leading '+', fitting in u32, not 0.
std::optional<uint32_t> parse_pack_number(std::string_view name) {
  std::string_view digits = name;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size() || value == 0) return std::nullopt;
  return value;
}

// A pack file a directory listing found: its number, and its size when it is listed under the very
// name the store gives that number (not "+1", say).
struct ListedPackFile {
  uint32_t number;
  std::optional<uint64_t> size;
};

// The file of `number` among `found` (sorted by number, a number's own name first); none when unlisted.
const ListedPackFile* listed_as(const std::vector<ListedPackFile>& found, uint32_t number) {
  auto at = std::lower_bound(found.begin(), found.end(), number,
                             [](const ListedPackFile& file, uint32_t wanted) { return file.number < wanted; });
  return at != found.end() && at->number == number ? &*at : nullptr;
}

// The size of entry `name` of the open directory `dir_fd` when it is a regular file, or a link to one.
std::optional<uint64_t> regular_pack_file_size(int dir_fd, std::string_view name) {
  struct stat st {};
  if (::fstatat(dir_fd, std::string(name).c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// The pack directory, open for its listing (through `at` when it names it below an open directory);
// made first when it cannot be opened (a directory just made lists nothing).
StoreResult<base::UniqueFd> open_pack_directory(const std::filesystem::path& dir, const FileAt& at) {
  base::UniqueFd listing(at.open(O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() >= 0) return listing;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(
        io_store_error(fmt::format("Failed to create packstore directory {}", dir.string()), ec.value()));
  }
  base::UniqueFd made(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (made.get() < 0) {
    return std::unexpected(io_store_error(fmt::format("Failed to read packstore directory {}", dir.string()), errno));
  }
  return made;
}

}  // namespace

Packstore::Packstore(std::optional<std::filesystem::path> directory, uint64_t writable_count,
                     std::shared_ptr<MaintenanceTracker> tracker)
    : directory_(std::move(directory)), writable_count_(std::max<uint64_t>(writable_count, 1)),
      tracker_(std::move(tracker)) {}

Packstore::~Packstore() = default;

void Packstore::list_through(std::shared_ptr<const base::UniqueFd> index_directory, std::string below) {
  index_directory_ = std::move(index_directory);
  below_index_ = std::move(below);
}

void Packstore::bound_open_files(size_t pack_files) { open_bound_ = pack_files; }

FileAt Packstore::directory_at() const {
  if (index_directory_ && index_directory_->get() >= 0) {
    return FileAt{index_directory_->get(), below_index_, directory_->native()};
  }
  return FileAt::of(*directory_);
}

std::filesystem::path Packstore::file_path(uint32_t number) const {
  return *directory_ / std::to_string(number);
}

StoreResult<void> Packstore::open() {
  std::unique_lock files(files_mutex_);
  std::unique_lock writable(writable_mutex_);
  if (!files_.empty() || !writable_.empty()) return {};
  uint64_t total = 0;
  if (directory_) {
    if (auto scanned = scan_locked(total); !scanned) {
      files_.clear();
      writable_.clear();
      return scanned;
    }
  }
  // The scanned files stand in for those the reads opened, whose bytes are counted already.
  unscanned_.clear();
  const uint64_t counted = std::exchange(unscanned_bytes_, 0);
  (void)ensure_writable_locked();
  if (tracker_) tracker_->add_pack_bytes(total > counted ? total - counted : 0);
  return {};
}

// One listing of the directory, read from its descriptor, names the pack files; each listed file is
// then opened without being looked up again.
StoreResult<void> Packstore::scan_locked(uint64_t& total) {
  const std::filesystem::path& dir = *directory_;
  VESK_TRY(listing, open_pack_directory(dir, directory_at()));
  std::vector<ListedPackFile> found;
  const int failure = base::for_each_directory_name(listing.get(), [&](std::string_view name) {
    auto number = parse_pack_number(name);
    if (!number) return true;
    auto size = regular_pack_file_size(listing.get(), name);
    if (!size) return true;
    const bool own_name = name == std::to_string(*number);
    found.push_back({*number, own_name ? size : std::nullopt});
    return true;
  });
  if (failure != 0) {
    return std::unexpected(io_store_error(fmt::format("Failed to read packstore directory {}", dir.string()), failure));
  }
  // By number, and of one number the file under its own name first.
  auto by_number = [](const ListedPackFile& a, const ListedPackFile& b) {
    return a.number < b.number || (a.number == b.number && a.size > b.size);
  };
  std::sort(found.begin(), found.end(), by_number);
  uint32_t previous = 0;
  for (const ListedPackFile& listed : found) {
    const uint32_t number = listed.number;
    if (number - previous > kMaxNumberGap) {
      return std::unexpected(store_error(fmt::format(
          "Corrupt packstore directory {}: packfile {} lies far above packfile {}", dir.string(), number, previous)));
    }
    previous = number;
  }
  for (uint32_t number = 1; number <= previous; ++number) {
    std::filesystem::path path = file_path(number);
    // A number missing from the run is made as an empty file.
    const ListedPackFile* listed = listed_as(found, number);
    int flags = O_RDWR | O_CLOEXEC | (listed != nullptr ? 0 : O_CREAT | O_TRUNC);
    auto file = std::make_unique<PackFile>(number, path.string(), 0);
    std::unique_lock file_lock(file->mutex);
    // A file listed under its own name is opened below the listed directory and has the size the
    // listing looked up (the store's lock keeps every other writer out); any other is opened by its
    // path and its end sought.
    const std::optional<uint64_t> own_size = listed != nullptr ? listed->size : std::nullopt;
    const std::string name = std::to_string(number);
    const int fd = own_size ? OpenFiles::instance().acquire(*file, flags, open_bound_, listing.get(), name.c_str())
                            : OpenFiles::instance().acquire(*file, flags, open_bound_);
    if (fd < 0) {
      return std::unexpected(io_store_error(fmt::format("Failed opening packstore file {}", path.string()), -fd));
    }
    if (own_size) {
      file->size = *own_size;
    } else {
      off_t end = ::lseek(fd, 0, SEEK_END);
      if (end < 0) {
        return std::unexpected(io_store_error(fmt::format("Failed seeking to packstore file end {}", path.string()), errno));
      }
      file->size = static_cast<uint64_t>(end);
    }
    file_lock.unlock();
    if (file->size < kFullSize) writable_.push_back(number);
    total += file->size;
    files_.push_back(std::move(file));
  }
  return {};
}

StoreResult<void> Packstore::ensure_writable_locked() {
  while (writable_.size() < writable_count_) {
    auto number = static_cast<uint32_t>(files_.size() + 1);
    auto file = std::make_unique<PackFile>(number, directory_ ? file_path(number).string() : std::string(), 0);
    if (directory_) {
      std::unique_lock file_lock(file->mutex);
      const int fd = OpenFiles::instance().acquire(*file, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, open_bound_);
      if (fd < 0) return std::unexpected(io_store_error(fmt::format("Failed opening packstore file {}", file->path), -fd));
    }
    files_.push_back(std::move(file));
    writable_.push_back(number);
  }
  return {};
}

StoreResult<void> Packstore::ensure_open() {
  {
    std::shared_lock files(files_mutex_);
    if (!files_.empty()) return {};
  }
  return open();
}

StoreResult<int> Packstore::descriptor_locked(PackFile& file) {
  const int fd = OpenFiles::instance().acquire(file, O_RDWR | O_CLOEXEC, open_bound_);
  if (fd < 0) return std::unexpected(io_store_error(fmt::format("Failed opening packstore file {}", file.path), -fd));
  return fd;
}

StoreResult<Packstore::PackFile*> Packstore::file_locked(uint32_t number) {
  if (number == 0 || number > files_.size()) return std::unexpected(store_error("Invalid packfile"));
  return files_[number - 1].get();
}

void Packstore::retire(uint32_t number) {
  std::unique_lock files(files_mutex_);
  std::unique_lock writable(writable_mutex_);
  auto it = std::find(writable_.begin(), writable_.end(), number);
  if (it != writable_.end()) {
    *it = writable_.back();
    writable_.pop_back();
  }
  (void)ensure_writable_locked();
}

StoreResult<PackLocation> Packstore::append(std::span<const uint8_t> payload) {
  if (payload.empty()) return std::unexpected(store_error("Failed to store invalid zero sized buffer"));
  if (auto opened = ensure_open(); !opened) return std::unexpected(std::move(opened.error()));
  std::shared_lock files(files_mutex_);
  PackFile* file = nullptr;
  std::unique_lock<std::shared_mutex> file_lock;
  {
    std::shared_lock writable(writable_mutex_);
    if (writable_.empty()) return std::unexpected(store_error("No more packfiles"));
    size_t count = writable_.size();
    size_t start = (payload.size() + reinterpret_cast<uintptr_t>(payload.data())) % count;
    for (size_t k = 0; k < count && !file_lock.owns_lock(); ++k) {
      file = files_[writable_[(start + k) % count] - 1].get();
      file_lock = std::unique_lock(file->mutex, std::try_to_lock);
    }
    if (!file_lock.owns_lock()) {
      file = files_[writable_[start] - 1].get();
      file_lock = std::unique_lock(file->mutex);
    }
  }
  const uint64_t offset = file->size;
  int fd = -1;
  if (file->on_disk()) {
    VESK_TRY(opened, descriptor_locked(*file));
    fd = opened;
    file->dirty.store(true);
    if (int err = write_all(fd, payload.data(), payload.size(), offset)) {
      return std::unexpected(io_store_error("Failed writing to packstore file", err));
    }
  } else {
    file->dirty.store(true);
    if (file->buffer.capacity() - file->buffer.size() < payload.size()) {
      file->buffer.reserve(file->buffer.size() + std::max<uint64_t>(payload.size(), kMemoryGrowth));
    }
    file->buffer.insert(file->buffer.end(), payload.begin(), payload.end());
  }
  file->size += payload.size();
  const bool full = file->size >= kFullSize;
  const uint32_t number = file->id;
  // A file emptied since (by compaction) starts its steps again from where this payload went.
  const uint64_t writeback_from = std::min(file->writeback_from, offset);
  const bool hand_over = fd >= 0 && file->size - writeback_from >= kWritebackStep && claim_writeback();
  const int copy = hand_over ? copy_descriptor(fd) : -1;
  if (hand_over && copy < 0) release_writeback();
  file->writeback_from = copy >= 0 ? file->size : writeback_from;
  const uint64_t appended_to = file->size;
  file_lock.unlock();
  if (copy >= 0) start_writeback(copy, writeback_from, appended_to - writeback_from);
  files.unlock();
  if (full) retire(number);
  return PackLocation{number, static_cast<uint32_t>(offset)};
}

// The files a read opens before any scan are opened as the scan opens a file listed under its own
// name: through the open index directory, read and write, the size looked up once. What is not
// there that way (missing, not a regular file, named otherwise) is left to the scan to find or report.
bool Packstore::open_unscanned(uint32_t number) {
  {
    std::shared_lock files(files_mutex_);
    if (!files_.empty()) return false;
    if (unscanned_locked(number) != nullptr) return true;
  }
  std::unique_lock files(files_mutex_);
  if (!files_.empty()) return false;
  if (unscanned_locked(number) != nullptr) return true;
  auto file = std::make_unique<PackFile>(number, file_path(number).string(), 0);
  std::unique_lock file_lock(file->mutex);
  const FileAt directory = directory_at();
  const std::string name = fmt::format("{}/{}", directory.name, number);
  const int fd = OpenFiles::instance().acquire(*file, O_RDWR | O_CLOEXEC, open_bound_, directory.directory, name.c_str());
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  file->size = static_cast<uint64_t>(st.st_size);
  file_lock.unlock();
  // Counted toward the pack budget as the scan would count it, once.
  unscanned_bytes_ += file->size;
  if (tracker_) tracker_->add_pack_bytes(file->size);
  unscanned_.push_back(std::move(file));
  return true;
}

Packstore::PackFile* Packstore::unscanned_locked(uint32_t number) const {
  for (const auto& file : unscanned_) {
    if (file->id == number) return file.get();
  }
  return nullptr;
}

StoreResult<std::vector<uint8_t>> Packstore::read(uint32_t number, uint32_t offset, uint32_t size) {
  if (size == 0) return std::vector<uint8_t>{};
  if (number == 0) return std::unexpected(store_error("Invalid packfile"));
  if (directory_ && open_unscanned(number)) {
    std::shared_lock files(files_mutex_);
    // A scan in the meantime let the file go: the scanned one is read below.
    if (PackFile* file = unscanned_locked(number)) return read_from(*file, number, offset, size);
  }
  if (auto opened = ensure_open(); !opened) return std::unexpected(std::move(opened.error()));
  std::shared_lock files(files_mutex_);
  VESK_TRY(file, file_locked(number));
  return read_from(*file, number, offset, size);
}

// The caller holds the files' lock.
StoreResult<std::vector<uint8_t>> Packstore::read_from(PackFile& file, uint32_t number, uint32_t offset,
                                                       uint32_t size) {
  std::shared_lock file_lock(file.mutex);
  if (file.id != number) return std::unexpected(store_error("Packfile ID mismatch index"));
  // The size comes from an index record: checked against the file before anything is allocated.
  if (uint64_t(offset) + size > file.size) {
    return std::unexpected(store_error(!file.on_disk() ? "Failed reading from packstore buffer, boundary violation"
                                                       : "Failed reading from packstore file, boundary violation"));
  }
  if (!file.on_disk()) return std::vector<uint8_t>(file.buffer.begin() + offset, file.buffer.begin() + offset + size);
  VESK_TRY(fd, descriptor_locked(file));
  std::vector<uint8_t> bytes(size);
  if (int err = read_exact(fd, bytes.data(), size, offset)) {
    return std::unexpected(io_store_error("Failed reading from packstore file", err));
  }
  return bytes;
}

StoreResult<void> Packstore::overwrite(uint32_t number, uint32_t offset, std::span<const uint8_t> bytes) {
  if (auto opened = ensure_open(); !opened) return opened;
  std::shared_lock files(files_mutex_);
  VESK_TRY(file, file_locked(number));
  std::unique_lock file_lock(file->mutex);
  if (file->id != number) return std::unexpected(store_error("Packfile ID mismatch index"));
  if (uint64_t(offset) + bytes.size() > file->size) {
    return std::unexpected(store_error("Failed writing to packstore file, boundary violation"));
  }
  if (!file->on_disk()) {
    file->dirty.store(true);
    std::copy(bytes.begin(), bytes.end(), file->buffer.begin() + offset);
    return {};
  }
  VESK_TRY(fd, descriptor_locked(*file));
  file->dirty.store(true);
  if (int err = write_all(fd, bytes.data(), bytes.size(), offset)) {
    return std::unexpected(io_store_error("Failed writing to packstore file", err));
  }
  (void)::fdatasync(fd);
  return {};
}

StoreResult<uint64_t> Packstore::total_size() {
  if (auto opened = ensure_open(); !opened) return std::unexpected(std::move(opened.error()));
  std::shared_lock files(files_mutex_);
  uint64_t total = 0;
  for (auto& file : files_) {
    std::shared_lock file_lock(file->mutex);
    total += file->size;
  }
  return total;
}

namespace {

// Brings the data of an open pack file to stable storage, through a copy of its descriptor after its
// lock is released (so that appends go on meanwhile), or through its own under the lock when no copy
// can be made. Also reports a failed close of the file since its last sync (`close_error`, taken):
// what that close did not write may be lost. 0 or the errno.
int sync_open_file(std::shared_lock<std::shared_mutex>& file_lock, int fd, std::atomic<int>& close_error) {
  const int closed = close_error.exchange(0);
  int error = 0;
  if (const int copy = copy_descriptor(fd); copy < 0) {
    error = ::fdatasync(fd) == 0 ? 0 : errno;
  } else {
    file_lock.unlock();
    error = ::fdatasync(copy) == 0 ? 0 : errno;
    ::close(copy);
  }
  return error != 0 ? error : closed;
}

}  // namespace

// A file whose sync failed stays dirty, so that the next durable sync tries it again. A file closed
// to make room is opened again for its sync.
StoreResult<void> Packstore::sync_one(PackFile& file, bool durable) {
  std::shared_lock file_lock(file.mutex);
  if (!file.dirty.exchange(false) || !durable || !file.on_disk()) return {};
  auto fd = descriptor_locked(file);
  if (!fd) {
    file.dirty.store(true);
    return std::unexpected(std::move(fd.error()));
  }
  const int error = sync_open_file(file_lock, *fd, file.close_error);
  if (error == 0) return {};
  file.dirty.store(true);
  return std::unexpected(io_store_error("Failed syncing packstore file", error));
}

StoreResult<void> Packstore::sync_all(bool durable) {
  std::shared_lock files(files_mutex_);
  StoreResult<void> first;
  for (auto& file : files_) {
    auto synced = sync_one(*file, durable);
    if (!synced && first) first = std::move(synced);
  }
  return first;
}

StoreResult<void> Packstore::sync_file(uint32_t number, bool durable) {
  if (number == 0) return std::unexpected(store_error("Invalid packfile"));
  if (auto opened = ensure_open(); !opened) return opened;
  std::shared_lock files(files_mutex_);
  VESK_TRY(file, file_locked(number));
  if (file->id != number) return std::unexpected(store_error("Packfile ID mismatch index"));
  return sync_one(*file, durable);
}

// ---- compaction ----
StoreResult<void> Packstore::sync_file_data(uint32_t number) {
  if (number == 0) return std::unexpected(store_error("Invalid packfile"));
  if (auto opened = ensure_open(); !opened) return opened;
  std::shared_lock files(files_mutex_);
  VESK_TRY(file, file_locked(number));
  if (file->id != number) return std::unexpected(store_error("Packfile ID mismatch index"));
  if (!file->on_disk()) return {};
  std::shared_lock file_lock(file->mutex);
  VESK_TRY(fd, descriptor_locked(*file));
  file->dirty.store(false);
  int err = fault_at("pack", "sync") ? EIO : sync_open_file(file_lock, fd, file->close_error);
  if (err != 0) {
    file->dirty.store(true);
    return std::unexpected(io_store_error("Failed syncing packstore file", err));
  }
  return {};
}
// ---- end of compaction ----

StoreResult<uint64_t> Packstore::seal(uint32_t number) {
  if (!directory_) return std::unexpected(store_error("No more packfiles"));
  if (auto opened = ensure_open(); !opened) return std::unexpected(std::move(opened.error()));
  {
    // Only a file that exists is retired.
    std::shared_lock files(files_mutex_);
    if (auto found = file_locked(number); !found) return std::unexpected(std::move(found.error()));
  }
  // Retired first, so that the size read below is final: an append that chose the file before it
  // was retired has ended once the list of files could be taken.
  retire(number);
  std::shared_lock files(files_mutex_);
  VESK_TRY(file, file_locked(number));
  std::shared_lock file_lock(file->mutex);
  return file->size;
}

// A failure leaves the file as it was: sealed, with its size. A sync that fails after the truncation
// is passed over: a file that comes back whole after a crash holds only payloads copied away.
StoreResult<void> Packstore::empty_file_locked(PackFile& file) {
  VESK_TRY(fd, descriptor_locked(file));
  const int error = fault_at("pack", "truncate") ? EIO : ::ftruncate(fd, 0) == 0 ? 0 : errno;
  if (error != 0) {
    return std::unexpected(io_store_error(fmt::format("Failed truncating packstore file {}", file.path), error));
  }
  (void)::fsync(fd);
  return {};
}

StoreResult<void> Packstore::truncate(uint32_t number) {
  if (!directory_) return std::unexpected(store_error("No more packfiles"));
  if (number == 0) return std::unexpected(store_error("Invalid packfile"));
  if (auto opened = ensure_open(); !opened) return opened;
  {
    std::shared_lock writable(writable_mutex_);
    if (std::find(writable_.begin(), writable_.end(), number) != writable_.end()) {
      VESK_LOG_WARN(kPackTarget, "Tried truncating a writeable packfile {}", number);
      return std::unexpected(store_error("Cannot truncate a writeable packfile"));
    }
  }
  std::unique_lock files(files_mutex_);
  VESK_TRY(file, file_locked(number));
  if (number == files_.size() && files_.size() > writable_count_) {
    std::filesystem::path path = file_path(number);
    files_.pop_back();
    VESK_LOG_DEBUG(kPackTarget, "Discard compacted and truncated packfile {}", path.string());
    ::unlink(path.c_str());
    return {};
  }
  {
    std::unique_lock file_lock(file->mutex);
    if (file->on_disk()) {
      auto emptied = empty_file_locked(*file);
      if (!emptied) {
        VESK_LOG_WARN(kPackTarget, "Failed truncating compacted packfile {}: {}", number, describe(emptied.error()));
        return emptied;
      }
    }
    file->dirty.store(false);
    file->close_error.store(0);
    file->size = 0;
    file->buffer.clear();
  }
  VESK_LOG_DEBUG(kPackTarget, "Truncated compacted packfile {} to zero", number);
  std::unique_lock writable(writable_mutex_);
  if (std::find(writable_.begin(), writable_.end(), number) == writable_.end()) writable_.push_back(number);
  return {};
}

}  // namespace vesk::storage
