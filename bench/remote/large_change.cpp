/*
 * Reads two named files in 4 MiB blocks and writes each block back at its own offset, so file
 * lengths stay the same and a second run would restore the original bytes.
 */
#include "large_change.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vesk::bench {

void change_large_files(const std::filesystem::path& root) {
  std::vector<uint8_t> block(size_t{1} << 22);
  for (const char* name : {"noise.bin", "prose.txt"}) {
    const int fd = ::open((root / name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) std::abort();
    off_t offset = 0;
    for (ssize_t n = ::pread(fd, block.data(), block.size(), offset); n > 0;
         n = ::pread(fd, block.data(), block.size(), offset)) {
      for (ssize_t i = 0; i < n; ++i) block[i] ^= 0x01;
      if (::pwrite(fd, block.data(), static_cast<size_t>(n), offset) != n) std::abort();
      // Advances by the bytes actually read, so a short read skips nothing.
      offset += n;
    }
    ::close(fd);
  }
}

}  // namespace vesk::bench
