// Output files of a known length for reassembled content: a plain open file set to the length (for
// positional writes), or one whose blocks are also reserved on disk and mapped shared and writable,
// so that a full disk shows as an error here and never as a fault while the map is written. The
// openers block: run them on the blocking pool. A mapped file is owned by one task; its bytes may be
// written from several threads at disjoint places.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include "storage/defragment/defragment_sink.h"

namespace vesk::storage {

// Opens `path` for reading and writing (created with mode 0o666 before the umask, not truncated,
// close-on-exec) and sets its length to `length`; returns the open descriptor.
std::expected<int, std::error_code> open_output_file(const std::string& path, uint64_t length);

class MappedOutputFile {
 public:
  // `open_output_file`, then the whole length reserved and mapped.
  static std::expected<MappedOutputFile, std::error_code> create(const std::string& path, uint64_t length);
  // Takes over `fd`, an output file opened for reading and writing and already `length` bytes long:
  // the whole length reserved and mapped. The descriptor is closed on failure.
  static std::expected<MappedOutputFile, std::error_code> over_descriptor(int fd, uint64_t length);

  MappedOutputFile(MappedOutputFile&& other) noexcept;
  MappedOutputFile& operator=(MappedOutputFile&&) = delete;
  MappedOutputFile(const MappedOutputFile&) = delete;
  ~MappedOutputFile();

  MappedTarget target() const { return MappedTarget{map_, length_}; }
  // Writes the mapped bytes back and flushes the file's data and metadata (blocking).
  std::expected<void, std::error_code> sync();

 private:
  MappedOutputFile(int fd, uint8_t* map, uint64_t length) : fd_(fd), map_(map), length_(length) {}

  int fd_ = -1;
  uint8_t* map_ = nullptr;
  uint64_t length_ = 0;
};

}  // namespace vesk::storage
