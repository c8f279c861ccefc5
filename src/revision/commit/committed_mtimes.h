// The modification-time records a commit makes for the files it stores, so that the first scan
// after the commit finds every unchanged file vouched for and hashes none. The file tasks note a
// record per stored file, into the part of the store's groups its key falls in; once the new revision
// is the working copy's, the commit hands them to the store a few parts at a time, so that the
// store's list of a batch never holds more than those. Noting is safe from any number of tasks at
// once.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include <asio/awaitable.hpp>

#include "revision/repository/repository_context.h"
#include "revision/scan/mtime_records.h"

namespace vesk::revision {

class CommittedMtimes {
 public:
  // Notes the record of the file at `repository_path`, whose content of `stored_size` bytes was
  // stored from a read that began at `read_started_ms`, when `after` (its metadata read once the
  // content was stored) shows that the file cannot have changed since that read began: same size,
  // and times safely before the read (`old_enough_to_record`). Any other file is left without a
  // record.
  void note(const base::Id16& instance_id, std::string_view repository_path, const struct stat& after,
            uint64_t stored_size, int64_t read_started_ms);

  // The parts the records are kept in: part `p` holds the records whose key falls in the store's
  // groups `p * kGroupsPerPart` to `(p + 1) * kGroupsPerPart - 1`, as many groups as the store writes
  // in one step of a large batch.
  static constexpr unsigned kGroupsPerPart = 32;
  static constexpr unsigned kParts = 256 / kGroupsPerPart;

  // Hands over (and forgets) the noted records of part `part`, the earliest first.
  FileMtimeEntries take_part(unsigned part);
  // The number of records noted and not handed over.
  size_t size();

 private:
  std::mutex lock_;
  // Each grows without copying what it holds, which a commit of a million files would feel.
  std::array<FileMtimeEntries, kParts> parts_;
};

using CommittedMtimesRef = std::shared_ptr<CommittedMtimes>;

// Writes the noted records into the repository's mutable store, a batch of neighbouring parts at a
// time; nothing without a write token.
asio::awaitable<void> write_committed_mtimes(RepositoryRef repository, CommittedMtimes& mtimes);

}  // namespace vesk::revision
