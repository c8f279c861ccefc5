// An output file of a known length, created (or cut to that length), its blocks reserved on disk
// and then mapped shared and writable, so that a full disk shows as an error here and never as a
// fault while the map is written. Owned by one task; the map's bytes may be written from several
// threads at disjoint places.
#pragma once

#include <cstdint>
#include <string>

#include "storage/defragment/defragment_sink.h"
#include "storage/fragment/storage_error.h"

namespace vesk::storage {

class MappedOutputFile {
 public:
  // Blocking: run it on the blocking pool.
  static StorageResult<MappedOutputFile> create(const std::string& path, uint64_t length);

  MappedOutputFile(MappedOutputFile&& other) noexcept;
  MappedOutputFile& operator=(MappedOutputFile&&) = delete;
  MappedOutputFile(const MappedOutputFile&) = delete;
  ~MappedOutputFile();

  MappedTarget target() const { return MappedTarget{map_, length_}; }
  // Writes the mapped bytes back and syncs the file (blocking).
  StorageResult<void> sync();

 private:
  MappedOutputFile(int fd, uint8_t* map, uint64_t length) : fd_(fd), map_(map), length_(length) {}

  int fd_ = -1;
  uint8_t* map_ = nullptr;
  uint64_t length_ = 0;
};

}  // namespace vesk::storage
