// The names of an open directory, read straight from its descriptor: no directory stream to set up
// and no path built per entry, which a listing of many small directories would feel. "." and ".."
// are left out. Blocking; for a blocking thread.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace vesk::base {

// The bytes of directory records one read takes: a directory of a few hundred entries is read in one
// call and the call that finds its end. On the caller's stack, not in thread storage, where every
// thread would zero it at its first use of that storage.
inline constexpr size_t kDirectoryReadWords = 4096;

namespace detail {

inline bool is_dot_or_dot_dot(std::string_view name) { return name == "." || name == ".."; }

// The names other than "." and ".." among the `size` bytes of directory records at `records`.
inline size_t directory_names_in(const char* records, ssize_t size) {
  size_t names = 0;
  for (ssize_t at = 0; at < size;) {
    const auto* entry = reinterpret_cast<const dirent64*>(records + at);
    at += entry->d_reclen;
    if (!is_dot_or_dot_dot(entry->d_name)) ++names;
  }
  return names;
}

}  // namespace detail

// Calls `visit(name)` for every entry of `dir_fd` until it returns false, and before the names of
// each read `expect(count)` with how many of them that read gave, so that a caller collecting them
// can make room once: a directory that one read takes whole is then known in full before its first
// name. The error number of a failed read, or 0 when every entry was read or `visit` stopped the walk.
template <class Expect, class Visit>
int for_each_directory_name(int dir_fd, Expect&& expect, Visit&& visit) {
  std::array<uint64_t, kDirectoryReadWords> buffer;
  for (;;) {
    const ssize_t read = ::getdents64(dir_fd, buffer.data(), sizeof buffer);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return errno;
    if (read == 0) return 0;
    const char* records = reinterpret_cast<const char*>(buffer.data());
    expect(detail::directory_names_in(records, read));
    for (ssize_t at = 0; at < read;) {
      const auto* entry = reinterpret_cast<const dirent64*>(records + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (detail::is_dot_or_dot_dot(name)) continue;
      if (!visit(name)) return 0;
    }
  }
}

// The same for a caller that has no use for the counts.
template <class Visit>
int for_each_directory_name(int dir_fd, Visit&& visit) {
  return for_each_directory_name(dir_fd, [](size_t) {}, std::forward<Visit>(visit));
}

}  // namespace vesk::base
