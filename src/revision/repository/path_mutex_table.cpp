/*
 * Hands out one shared async mutex per normalised path: the path is reduced to a component key,
 * the key is hashed with a seed fixed for the process, and the table is searched under a shared
 * lock before an exclusive one is taken to insert.
 */
#include "revision/repository/path_mutex_table.h"

#include <sys/random.h>

#include <cstdint>
#include <mutex>

#include <xxhash.h>

namespace vesk::revision {
namespace {

uint64_t process_hash_seed() {
  uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) != sizeof seed) seed = reinterpret_cast<uintptr_t>(&seed);
  return seed;
}

}  // namespace

std::string path_component_key(const std::filesystem::path& path) {
  std::string key = path.root_name().native();
  if (path.has_root_directory()) key += '/';
  bool first = true;
  // Works on the text alone and never touches the disk: "/a//b/./c/" gives "/a/b/c", while
  // "a/../b" keeps its "..".
  for (const auto& component : path.relative_path()) {
    const std::string& name = component.native();
    if (name.empty() || name == ".") continue;
    if (!first) key += '/';
    key += name;
    first = false;
  }
  return key;
}

size_t SeededKeyHash::operator()(const std::string& key) const {
  static const uint64_t seed = process_hash_seed();
  return static_cast<size_t>(XXH3_64bits_withSeed(key.data(), key.size(), seed));
}

std::shared_ptr<base::AsyncMutex> PathMutexTable::mutex_for(const std::filesystem::path& path) {
  std::string key = path_component_key(path);
  {
    std::shared_lock reading(lock_);
    auto found = mutexes_.find(key);
    if (found != mutexes_.end()) return found->second;
  }
  // Another thread may have inserted the key between the two locks, so the search is repeated;
  // otherwise two callers could hold different mutexes for one path.
  std::unique_lock writing(lock_);
  auto found = mutexes_.find(key);
  if (found == mutexes_.end()) {
    found = mutexes_.emplace(std::move(key), std::make_shared<base::AsyncMutex>()).first;
  }
  return found->second;
}

}  // namespace vesk::revision
