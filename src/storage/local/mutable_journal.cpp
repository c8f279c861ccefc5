#include "storage/local/mutable_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "base/log/log.h"
#include "storage/local/replace_file.h"
#include "storage/local/store_log.h"

namespace vesk::storage {
namespace {

constexpr uint32_t kJournalMagic = 0x4c4e4a4d;  // "MJNL"
constexpr uint32_t kJournalVersion = 1;
constexpr size_t kJournalHeaderSize = 16;

struct JournalHeader {
  uint32_t magic = kJournalMagic;
  uint32_t version = kJournalVersion;
  uint64_t count = 0;
};
static_assert(sizeof(JournalHeader) == kJournalHeaderSize);

}  // namespace

void MutableJournal::note(const MutableEntry& entry) {
  std::lock_guard lock(mutex_);
  changes_[Key{entry.key, entry.partition}] = entry.value;
}

std::vector<MutableEntry> MutableJournal::pending() const {
  std::lock_guard lock(mutex_);
  std::vector<MutableEntry> out;
  out.reserve(changes_.size());
  for (const auto& [key, value] : changes_) out.push_back(MutableEntry{key.second, key.first, value});
  return out;
}

bool MutableJournal::settle(const std::vector<MutableEntry>& written) {
  std::lock_guard lock(mutex_);
  for (const MutableEntry& entry : written) {
    auto it = changes_.find(Key{entry.key, entry.partition});
    if (it != changes_.end() && it->second == entry.value) changes_.erase(it);
  }
  return changes_.empty();
}

std::filesystem::path journal_path(const std::filesystem::path& root) { return root / "journal"; }

StoreResult<void> write_journal(const std::filesystem::path& root, const std::vector<MutableEntry>& entries,
                                bool sync) {
  JournalHeader header;
  header.count = entries.size();
  const std::array<std::span<const uint8_t>, 2> pieces = {
      std::span(reinterpret_cast<const uint8_t*>(&header), sizeof header),
      std::span(reinterpret_cast<const uint8_t*>(entries.data()), entries.size() * sizeof(MutableEntry))};
  VESK_TRY_VOID(replace_file(journal_path(root), pieces, sync, "mutable_journal"));
  if (sync) {
    if (int err = sync_directory(root)) return std::unexpected(io_store_error("syncing mutable store directory", err));
  }
  return {};
}

std::optional<std::vector<MutableEntry>> read_journal(const std::filesystem::path& root) {
  const std::filesystem::path path = journal_path(root);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<MutableEntry> entries;
  struct stat st {};
  JournalHeader header;
  const bool sized = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= kJournalHeaderSize &&
                     read_exact(fd, reinterpret_cast<uint8_t*>(&header), sizeof header, 0) == 0;
  const uint64_t size = sized ? static_cast<uint64_t>(st.st_size) : 0;
  const bool whole = sized && header.magic == kJournalMagic && header.version == kJournalVersion &&
                     (size - kJournalHeaderSize) % sizeof(MutableEntry) == 0 &&
                     (size - kJournalHeaderSize) / sizeof(MutableEntry) == header.count;
  if (whole) {
    entries.resize(header.count);
    if (read_exact(fd, reinterpret_cast<uint8_t*>(entries.data()), entries.size() * sizeof(MutableEntry),
                   kJournalHeaderSize) != 0) {
      entries.clear();
    }
  } else {
    VESK_LOG_WARN(kMutableTarget, "Ignoring damaged mutable store journal {}", path.string());
  }
  ::close(fd);
  return entries;
}

StoreResult<void> remove_journal(const std::filesystem::path& root, bool sync) {
  const std::filesystem::path path = journal_path(root);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(io_store_error("removing " + path.string(), errno));
  }
  if (sync) {
    if (int err = sync_directory(root)) return std::unexpected(io_store_error("syncing mutable store directory", err));
  }
  return {};
}

}  // namespace vesk::storage
