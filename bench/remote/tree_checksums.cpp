/*
 * Walks a directory tree, hashes each regular file it meets and compares two such lists.
 * tree_checksums() fills a map from relative path to checksum text, and first_difference() reports
 * a path rather than a yes or no. A root that is no directory still gives a list, with one entry
 * naming that root, so two missing trees at different roots compare as different.
 */
#include "tree_checksums.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <vector>

namespace vesk::bench {
namespace {

namespace fs = std::filesystem;

std::string file_checksum(const fs::path& path) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_128bits_reset(state);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> block(size_t{1} << 20);
  // One 1 MiB block serves the whole file, so memory use does not grow with its size. A failed
  // open starts with n = -1 and skips the loop.
  for (ssize_t n = fd < 0 ? -1 : ::read(fd, block.data(), block.size()); n > 0; n = ::read(fd, block.data(), block.size())) {
    XXH3_128bits_update(state, block.data(), static_cast<size_t>(n));
  }
  if (fd >= 0) ::close(fd);
  const XXH128_hash_t hash = XXH3_128bits_digest(state);
  XXH3_freeState(state);
  return fd < 0 ? "unreadable" : std::to_string(hash.high64) + ":" + std::to_string(hash.low64);
}

}  // namespace

ChecksumList tree_checksums(const fs::path& root) {
  ChecksumList list;
  std::error_code missing;
  if (!fs::is_directory(root, missing)) return {{"(no tree at " + root.string() + ")", ""}};
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto name = it->path().filename();
    if (it->is_directory() && (name == ".vesk" || name == ".git")) {
      // Keeps the iterator from descending; `continue` alone would pass over just the directory's
      // own entry.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) list[fs::relative(it->path(), root).string()] = file_checksum(it->path());
  }
  return list;
}

// Differences seen from `a` win: with paths {m, z} in `a`, {b, m} in `b` and equal sums for m, the
// result is "z", although "b" sorts first.
std::string first_difference(const ChecksumList& a, const ChecksumList& b) {
  for (const auto& [path, sum] : a) {
    auto found = b.find(path);
    if (found == b.end() || found->second != sum) return path;
  }
  for (const auto& [path, sum] : b) {
    if (!a.contains(path)) return path;
  }
  return {};
}

}  // namespace vesk::bench
