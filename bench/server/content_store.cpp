/*
 * Keeps fragments in a map by their full key, with a second index from partition and hash to a
 * full key. A payload sits in its entry or, when a scratch file is open, in a range of that file
 * which the entry names by offset and length. One lock guards the maps and the file's end, while
 * file reads and writes run outside it. Mutable values have a map of their own under the same
 * lock.
 */
#include "content_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace vesk::loopback {

ContentStore::ContentStore(const std::filesystem::path& scratch) {
  if (scratch.empty()) return;
  std::filesystem::create_directories(scratch);
  const auto file = scratch / "payloads";
  // O_TRUNC matches end_, which starts at 0: the offsets live in memory alone, so a file from an
  // earlier run could not be read back.
  scratch_fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (scratch_fd_ < 0) throw std::runtime_error("cannot open " + file.string());
}

ContentStore::~ContentStore() {
  if (scratch_fd_ >= 0) ::close(scratch_fd_);
}

void ContentStore::hold(const ContentKey& key, HeldContent content) {
  Entry entry{std::move(content.fragment), {}, 0, content.payload.size()};
  if (scratch_fd_ < 0) {
    entry.payload = std::move(content.payload);
  } else {
    {
      std::lock_guard guard(lock_);
      // Reserving the range under the lock lets the slow write run without it. Payloads of 100 and
      // 50 bytes get offsets 0 and 100 and leave end_ at 150, so concurrent puts never overlap.
      entry.offset = end_;
      end_ += entry.length;
    }
    size_t written = 0;
    while (written < content.payload.size()) {
      const ssize_t n = ::pwrite(scratch_fd_, content.payload.data() + written, content.payload.size() - written,
                                 static_cast<off_t>(entry.offset + written));
      if (n <= 0) throw std::runtime_error("cannot write the scratch file");
      written += static_cast<size_t>(n);
    }
  }
  std::lock_guard guard(lock_);
  // The maps change only after the payload is written, so a reader that finds the entry can read
  // all of it. A repeated key replaces its entry, while the hash index keeps the first key put.
  by_hash_.try_emplace(std::get<0>(key) + std::get<1>(key), key);
  entries_.insert_or_assign(key, std::move(entry));
}

std::optional<HeldContent> ContentStore::read(const Entry& entry) const {
  HeldContent content{entry.fragment, entry.payload};
  if (scratch_fd_ < 0) return content;
  content.payload.resize(entry.length);
  size_t done = 0;
  while (done < entry.length) {
    const ssize_t n = ::pread(scratch_fd_, content.payload.data() + done, entry.length - done,
                              static_cast<off_t>(entry.offset + done));
    // A return of 0 means the file ends before the entry does, which counts as a failed read.
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return content;
}

std::optional<HeldContent> ContentStore::held(const ContentKey& key) const {
  Entry entry;
  {
    std::lock_guard guard(lock_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    entry = found->second;
  }
  return read(entry);
}

bool ContentStore::holds(const ContentKey& key) const {
  std::lock_guard guard(lock_);
  return entries_.contains(key);
}

std::optional<HeldContent> ContentStore::held_hash(const std::string& partition, const std::string& hash) const {
  ContentKey key;
  {
    std::lock_guard guard(lock_);
    auto found = by_hash_.find(partition + hash);
    if (found == by_hash_.end()) return std::nullopt;
    // held() takes lock_ itself, and the mutex is not recursive, so the key is copied out and the
    // guard released first. Entries are never removed, so the key still resolves.
    key = found->second;
  }
  return held(key);
}

size_t ContentStore::count() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

std::optional<std::string> ContentStore::mutable_value(const ContentKey& key) const {
  std::lock_guard guard(lock_);
  auto found = mutable_values_.find(key);
  if (found == mutable_values_.end()) return std::nullopt;
  return found->second;
}

void ContentStore::set_mutable_value(const ContentKey& key, std::string value) {
  std::lock_guard guard(lock_);
  mutable_values_[key] = std::move(value);
}

std::string ContentStore::swap_mutable_value(const ContentKey& key, const std::string& expected, std::string value) {
  std::lock_guard guard(lock_);
  std::string& current = mutable_values_[key];
  if (current.empty()) current.assign(expected.size(), '\0');  // a key never stored holds zeros
  // The comparison and the store share one lock hold, so of two callers expecting the same old
  // value and bringing different new ones, only one succeeds.
  if (current == expected) current = std::move(value);
  return current;
}

}  // namespace vesk::loopback
