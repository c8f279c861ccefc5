// The names of an open directory, read straight from its descriptor: no directory stream to set up
// and no path built per entry, which a listing of many small directories would feel. "." and ".."
// are left out. Blocking; for a blocking thread.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

namespace vesk::base {

// The bytes of directory records one read takes: a directory of a few hundred entries is read in one
// call and the call that finds its end. On the caller's stack, not in thread storage, where every
// thread would zero it at its first use of that storage.
inline constexpr size_t kDirectoryReadWords = 4096;

// Calls `visit(name)` for every entry of `dir_fd` until it returns false. The error number of a
// failed read, or 0 when every entry was read or `visit` stopped the walk.
template <class Visit>
int for_each_directory_name(int dir_fd, Visit&& visit) {
  std::array<uint64_t, kDirectoryReadWords> buffer;
  for (;;) {
    const ssize_t read = ::getdents64(dir_fd, buffer.data(), sizeof buffer);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return errno;
    if (read == 0) return 0;
    const char* records = reinterpret_cast<const char*>(buffer.data());
    for (ssize_t at = 0; at < read;) {
      const auto* entry = reinterpret_cast<const dirent64*>(records + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      if (!visit(name)) return 0;
    }
  }
}

}  // namespace vesk::base
