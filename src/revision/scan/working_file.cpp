#include "revision/scan/working_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/fs/unique_fd.h"
#include "base/growvec/file_io.h"
#include "base/runtime/blocking.h"
#include "base/runtime/channel.h"
#include "base/runtime/spawn.h"
#include "revision/collect/content_stream.h"
#include "revision/collect/context_objects.h"
#include "revision/collect/repository_objects.h"
#include "revision/content/immutable_read.h"
#include "revision/content/remote_session_source.h"
#include "revision/content/storage_bridge.h"
#include "revision/content/store_call_options.h"
#include "revision/scan/mtime_records.h"
#include "revision/util/time.h"
#include "storage/concurrency/permits.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment.h"
#include "storage/write/hash_file.h"
#include "storage/write/load_file.h"

namespace vesk::revision {
namespace {

using error_set::StateError;

// Pieces of stored content in flight during a streamed comparison.
constexpr size_t kStreamPieces = 4;
// Bytes read from the working file at a time when it is compared with a buffer held in memory.
constexpr size_t kFileReadChunk = 8192;

base::UniqueFd open_for_reading(const std::filesystem::path& path) {
  return base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

bool is_regular_file(const struct stat& metadata) { return (metadata.st_mode & 0xF000) == 0x8000; }
bool is_file_node(const Node& node) { return (node.flags & node_flags::File) != 0; }

// True when the file holds exactly `stored`: same bytes, and nothing after them.
bool file_equals_bytes(const std::filesystem::path& path, std::span<const uint8_t> stored) {
  base::UniqueFd file = open_for_reading(path);
  if (file.get() < 0) return false;
  std::byte chunk[kFileReadChunk];
  size_t offset = 0;
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return offset == stored.size();
    const size_t n = static_cast<size_t>(got);
    if (n > stored.size() - offset) return false;
    if (std::memcmp(chunk, stored.data() + offset, n) != 0) return false;
    offset += n;
  }
}

// The content stored under `address`, from the server too when the local store lacks it; none when
// there is none or it cannot be read.
asio::awaitable<std::optional<storage::SharedBytes>> read_stored(base::AddressWithId address,
                                                                 RepositoryRef repository) {
  if (address.address == base::Address{}) co_return std::nullopt;
  storage::StoreOptions options = make_store_options(*repository);
  auto stored = co_await read_immutable_content(std::nullopt, std::move(options), repository, address);
  if (!stored) co_return std::nullopt;
  co_return std::move(*stored);
}

asio::awaitable<bool> compare_in_memory(base::AddressWithId address, std::filesystem::path full_path,
                                        RepositoryRef repository) {
  const std::optional<storage::SharedBytes> stored = co_await read_stored(address, std::move(repository));
  if (!stored) co_return false;
  co_return co_await base::run_blocking([&] { return file_equals_bytes(full_path, stored->span()); });
}

bool same_bytes(const std::optional<storage::SharedBytes>& stored, const storage::SharedBytes& read) {
  if (!stored) return false;
  const std::span<const uint8_t> expected = stored->span();
  return expected.size() == read.size() && std::equal(expected.begin(), expected.end(), read.span().begin());
}

// Fills `buffer` completely from `file`; false on a read failure or an early end.
bool read_piece(const base::UniqueFd& file, std::vector<std::byte>& buffer) {
  base::FdReader reader(file.get());
  return reader.read_exact(buffer).has_value();
}

bool at_end(const base::UniqueFd& file) {
  std::byte next;
  for (;;) {
    const ssize_t got = ::read(file.get(), &next, 1);
    if (got >= 0) return got == 0;
    if (errno != EINTR) return false;
  }
}

// Waits for the end of a stream that the comparison stopped reading: the channel is closed first,
// so that the read sends nothing more and ends at once.
asio::awaitable<void> abandon_stream(base::Receiver<storage::SharedBytes>& receiver) {
  receiver.close();
  for (;;) {
    std::optional<storage::SharedBytes> rest = co_await receiver.receive();
    if (!rest) co_return;
  }
}

// Compares the file with the stored content streamed piece by piece. Every path waits for the end
// of the read, so that nothing of it outlives the comparison.
asio::awaitable<bool> compare_streamed(base::AddressWithId address, std::filesystem::path full_path,
                                       RepositoryRef repository, storage::StoreOptions options,
                                       uint64_t size) {
  auto [sender, receiver] = base::bounded_channel<storage::SharedBytes>(kStreamPieces);
  auto objects = repository_objects(repository);
  auto producer = base::spawn(stream_immutable_content(std::move(options), std::move(objects),
                                                       std::move(sender), address));
  base::UniqueFd file = co_await base::run_blocking([&] { return open_for_reading(full_path); });
  bool same = file.get() >= 0;
  std::vector<std::byte> buffer;
  uint64_t compared = 0;
  while (same) {
    std::optional<storage::SharedBytes> piece = co_await receiver.receive();
    if (!piece) break;
    buffer.resize(piece->size());
    same = co_await base::run_blocking([&] {
      return read_piece(file, buffer) && std::memcmp(buffer.data(), piece->data(), piece->size()) == 0;
    });
    compared += piece->size();
  }
  auto produced = co_await producer.join();
  if (!same) {
    co_await abandon_stream(receiver);
    co_return false;
  }
  if (!produced.has_value() || !produced->has_value() || compared != size) co_return false;
  // The file must end where the stored content ends.
  co_return co_await base::run_blocking([&] { return at_end(file); });
}

// The decision of `store_working_file` by size or by the modification-time record; none when the
// file must be hashed.
asio::awaitable<std::optional<WorkingFileCheck>> decide_without_hashing(const RepositoryRef& repository,
                                                                        const Node& node, const RepoPath& path,
                                                                        const FileStamp& stamp,
                                                                        bool ignore_recorded_mtime) {
  if (stamp.size != node.size) co_return WorkingFileCheck{true, {}};
  if (ignore_recorded_mtime) co_return std::nullopt;
  const FileMtimeRecord recorded = co_await load_file_mtime(repository, path);
  if (record_vouches(recorded, stamp)) co_return WorkingFileCheck{false, {}};
  co_return std::nullopt;
}

// The outcome of an entry that is not a regular file paired with a file node, and of a regular file
// whose executable bit is not its node's; none for a regular file that its content decides.
std::optional<EntryCheck> check_by_type(const std::optional<Node>& side1, const struct stat& metadata) {
  if (!side1) return EntryCheck{EntryOutcome::Added, {}};
  if (!is_regular_file(metadata)) {
    return EntryCheck{is_file_node(*side1) ? EntryOutcome::NoLongerFile : EntryOutcome::Unchanged, {}};
  }
  if (!is_file_node(*side1)) return EntryCheck{EntryOutcome::BecameFile, {}};
  if (executable_bit_differs(*side1, metadata)) return EntryCheck{EntryOutcome::Modified, {}};
  return std::nullopt;
}

bool ignores_recorded_mtime(const Node& side1, const std::optional<Node>& side2) {
  return !side2 || side2->address.address != side1.address.address;
}

// Content of at most one fragment's size is always stored as one leaf named by the hash of its
// bytes, so a file of that size whose hash is not its node's address holds other content: no stored
// copy can say otherwise, and none is read. Only longer content, which writers may cut at other
// boundaries, can be the same bytes under another address and is compared byte by byte.
bool address_decides(uint64_t size) { return size <= storage::FRAGMENT_SIZE_THRESHOLD; }

// What the blocking job of `check_files_together` read of one file: whether it read the file whole,
// and then the address of its bytes.
struct ReadTogether {
  bool read = false;
  base::Address address{};
};

EntryCheck entry_check_of(const WorkingFileCheck& check) {
  return EntryCheck{check.modified ? EntryOutcome::Modified : EntryOutcome::Unchanged, check.address};
}

// Reads a file of at most `kCheckedTogetherFileSize` bytes whole and hashes it, on a blocking thread.
// The content goes into one buffer per thread, used again by every file the thread reads: a buffer
// of its own for each file touched fresh pages each time, a few page faults per file.
ReadTogether read_small_file(const std::filesystem::path& root, const RepoPath& path) {
  thread_local std::unique_ptr<uint8_t[]> buffer;
  if (buffer == nullptr) buffer = std::make_unique_for_overwrite<uint8_t[]>(kCheckedTogetherFileSize);
  const std::span<uint8_t> into(buffer.get(), kCheckedTogetherFileSize);
  ReadTogether read;
  const std::optional<size_t> size = storage::read_whole_into_now(join_repo_path(root, path).string(), into);
  if (!size) return read;
  read.read = true;
  read.address = storage::content_address(into.first(*size));
  return read;
}

}  // namespace

asio::awaitable<bool> working_file_matches_stored(base::AddressWithId address,
                                                  std::filesystem::path full_path,
                                                  RepositoryRef repository, uint64_t size) {
  if (address.address == base::Address{}) co_return false;
  if (size <= kWholeBufferCompareSize) {
    co_return co_await compare_in_memory(address, std::move(full_path), std::move(repository));
  }
  storage::StoreOptions options = make_store_options(*repository);
  co_return co_await compare_streamed(address, std::move(full_path), std::move(repository),
                                      std::move(options), size);
}

// The files checked together are decided by their addresses alone.
static_assert(kCheckedTogetherFileSize <= storage::FRAGMENT_SIZE_THRESHOLD);

bool checks_together(const RepositoryContext& repository, const Node& node, uint64_t size) {
  return size > 0 && size <= kCheckedTogetherFileSize && node.address.address != base::Address{} &&
         repository.working_tree_root().has_value();
}

asio::awaitable<std::vector<std::optional<EntryCheck>>> check_files_together(RepositoryRef repository,
                                                                             std::vector<FileToHash> files) {
  std::vector<std::optional<EntryCheck>> answers(files.size());
  const std::optional<std::filesystem::path>& root = repository->working_tree_root();
  if (!root || files.empty()) co_return answers;
  std::vector<ReadTogether> read(files.size());
  const int64_t read_started_ms = now_unix_millis();
  {
    storage::FilePermit permit = co_await storage::acquire_file_permit();
    co_await base::run_blocking([&] {
      for (size_t i = 0; i < files.size(); ++i) read[i] = read_small_file(*root, files[i].path);
    });
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const FileToHash& file = files[i];
    if (!read[i].read) continue;
    const bool same = read[i].address == file.node.address.address;
    if (same) co_await record_file_mtime(repository, file.path, file.stamp, read_started_ms);
    answers[i] = entry_check_of(WorkingFileCheck{!same, read[i].address});
  }
  co_return answers;
}

asio::awaitable<StateResult<WorkingFileCheck>> store_working_file(RepositoryRef repository, Node node,
                                                                  RepoPath path, FileStamp stamp,
                                                                  bool ignore_recorded_mtime) {
  std::optional<WorkingFileCheck> decided =
      co_await decide_without_hashing(repository, node, path, stamp, ignore_recorded_mtime);
  if (decided) co_return *decided;
  const std::optional<std::filesystem::path>& root = repository->working_tree_root();
  if (!root) {
    co_return std::unexpected(error_set::make_traced(
        StateError(error_set::InvalidArguments{"repository context has no working-tree path"})));
  }
  std::filesystem::path full_path = join_repo_path(*root, path);
  const uint64_t size = stamp.size;
  const int64_t read_started_ms = now_unix_millis();
  auto hashed = co_await storage::hash_file_keeping_content(
      repository->immutable_store(), repository->repository_id().bytes, full_path.string(),
      storage::PreviousVersion{node.size, node.address}, make_remote_session_source(repository));
  // A file that vanished or cannot be read since it was listed counts as unchanged for this scan.
  if (!hashed) co_return WorkingFileCheck{false, {}};
  const base::Address address = hashed->address;
  if (address == node.address.address) {
    co_await record_file_mtime(repository, path, stamp, read_started_ms);
    co_return WorkingFileCheck{false, address};
  }
  if (address_decides(size) || size > kMaxComparedFileSize) co_return WorkingFileCheck{true, address};
  // A file read whole to be hashed is compared as it was read: the same content the address
  // describes, without opening it again.
  bool same = false;
  if (hashed->whole) {
    const std::optional<storage::SharedBytes> stored = co_await read_stored(node.address, repository);
    same = same_bytes(stored, *hashed->whole);
  } else {
    same = co_await working_file_matches_stored(node.address, std::move(full_path), repository, size);
  }
  if (!same) co_return WorkingFileCheck{true, address};
  co_await record_file_mtime(repository, path, stamp, read_started_ms);
  co_return WorkingFileCheck{false, address};
}

asio::awaitable<std::optional<EntryCheck>> check_working_file_at_once(const std::optional<Node>& side1,
                                                                      const std::optional<Node>& side2,
                                                                      const RepositoryRef& repository,
                                                                      const struct stat& metadata,
                                                                      const RepoPath& path) {
  if (std::optional<EntryCheck> by_type = check_by_type(side1, metadata)) co_return by_type;
  const FileStamp stamp = file_stamp_of(metadata);
  std::optional<WorkingFileCheck> decided =
      co_await decide_without_hashing(repository, *side1, path, stamp, ignores_recorded_mtime(*side1, side2));
  if (!decided) co_return std::nullopt;
  co_return entry_check_of(*decided);
}

std::optional<EntryCheck> check_working_file_now(const RepositoryContext& repository, const Node& side1,
                                                 const std::optional<Node>& side2, const struct stat& metadata,
                                                 const RepoPath& path, const FileMtimeRecord& recorded) {
  if (std::optional<EntryCheck> by_type = check_by_type(side1, metadata)) return by_type;
  const FileStamp stamp = file_stamp_of(metadata);
  const uint64_t size = stamp.size;
  if (size != side1.size) return EntryCheck{EntryOutcome::Modified, {}};
  if (!ignores_recorded_mtime(side1, side2) && record_vouches(recorded, stamp)) {
    return EntryCheck{EntryOutcome::Unchanged, {}};
  }
  if (!checks_together(repository, side1, size)) return std::nullopt;
  const ReadTogether read = read_small_file(*repository.working_tree_root(), path);
  if (!read.read) return std::nullopt;
  return entry_check_of(WorkingFileCheck{read.address != side1.address.address, read.address});
}

asio::awaitable<StateResult<EntryCheck>> check_working_file(std::optional<Node> side1,
                                                            std::optional<Node> side2,
                                                            RepositoryRef repository,
                                                            struct stat metadata, RepoPath path) {
  if (std::optional<EntryCheck> by_type = check_by_type(side1, metadata)) co_return *by_type;
  const bool ignore_recorded_mtime = ignores_recorded_mtime(*side1, side2);
  const FileStamp stamp = file_stamp_of(metadata);
  auto checked = co_await store_working_file(std::move(repository), *side1, std::move(path), stamp,
                                             ignore_recorded_mtime);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  co_return entry_check_of(*checked);
}

}  // namespace vesk::revision
